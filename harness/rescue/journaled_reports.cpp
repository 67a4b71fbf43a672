// Reports that go through the journal first.
#include "harness/rescue/journaled_reports.hpp"

#include <string_view>
#include <utility>

#include "harness/rescue/rescue.hpp"

namespace pell::harness::detail {

void JournaledReports::lose_journal() {
  // Rescue ends along with the journal: a later image would resume from records that lack the
  // refused event.
  disarm_rescue();
  journal_ = nullptr;
}

void JournaledReports::starting(std::optional<std::size_t> index, const TestDescriptor& desc,
                                std::optional<std::int64_t> started_ns) {
  // A missing journal or index skips the append and so never counts as a refused one.
  if (journal_ != nullptr && index &&
      !journal_->append_started(static_cast<std::uint32_t>(*index), started_ns))
    lose_journal();
  check_report(reports_.test_starting(desc), reports_);
}

void JournaledReports::running_long(std::size_t index, const TestDescriptor& desc) {
  if (journal_ != nullptr && !journal_->append_running_long(static_cast<std::uint32_t>(index)))
    lose_journal();
  check_report(reports_.test_running_long(desc), reports_);
}

void JournaledReports::finished(std::optional<std::size_t> index, FinishedTest test,
                                RunTally& tally) {
  std::string_view kept;
  // False for three reasons: no journal, no index, or a refused append.
  const bool journaled =
      journal_ != nullptr && index &&
      journal_->append_finished(static_cast<std::uint32_t>(*index), test, keep_output_, &kept);
  // Only the refused append costs the run its rescue; a benchmark leaves the journal in use.
  if (journal_ != nullptr && index && !journaled) lose_journal();
  // Must come before `test` is moved into the tally.
  check_report(reports_.test_finished(test), reports_);
  if (!journaled) {
    tally_update(tally, std::move(test));
    return;
  }
  // Marked only once the report call is through, or a rescue in between would leave this case out
  // of the report. `journal_` is non-null here because `journaled` is true.
  journal_->mark_shown();
  // The journal's copy lives as long as the process: the tally needs no other.
  tally_update(tally, std::move(test), kept);
}

}  // namespace pell::harness::detail
