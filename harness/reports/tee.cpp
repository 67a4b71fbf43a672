// Several writers fed the same events: the report, the log file, a test runner's copy.
#include <string>
#include <utility>

#include "harness/reports/report_writer.hpp"

namespace pell::harness {

// Passes each event to the added writers in order, through one shared loop, each(), to which the
// event methods hand a lambda making the matching call. Listing events pass true and skip the
// writers added without listings; run events pass false and reach them all. The loop stops at the
// first error and keeps that writer's label, which check_report then puts into the exception it
// throws.
void ReportTee::add(ReportWriter& writer, std::string label, bool listings) {
  entries_.push_back(Entry{&writer, std::move(label), listings});
}

template <class Event>
std::error_code ReportTee::each(bool listing, Event event) {
  for (const Entry& entry : entries_) {
    if (listing && !entry.listings) continue;
    // Writers after the failing one don't receive this event. The label is stored before returning
    // because the error code alone does not tell which writer it came from.
    if (std::error_code error = event(*entry.writer)) {
      failed_label_ = entry.label;
      return error;
    }
  }
  return {};
}

std::error_code ReportTee::begin_listing() {
  return each(true, [](ReportWriter& w) { return w.begin_listing(); });
}
std::error_code ReportTee::list_entry(const TestDescriptor& desc, std::string_view kind_word) {
  return each(true, [&](ReportWriter& w) { return w.list_entry(desc, kind_word); });
}
std::error_code ReportTee::end_listing(std::size_t tests, std::size_t benchmarks,
                                       std::size_t ignored) {
  return each(true, [&](ReportWriter& w) { return w.end_listing(tests, benchmarks, ignored); });
}
std::error_code ReportTee::begin_run(std::size_t total, std::optional<std::uint64_t> seed) {
  return each(false, [&](ReportWriter& w) { return w.begin_run(total, seed); });
}
std::error_code ReportTee::test_starting(const TestDescriptor& desc) {
  return each(false, [&](ReportWriter& w) { return w.test_starting(desc); });
}
std::error_code ReportTee::test_running_long(const TestDescriptor& desc) {
  return each(false, [&](ReportWriter& w) { return w.test_running_long(desc); });
}
std::error_code ReportTee::test_finished(const FinishedTest& test) {
  return each(false, [&](ReportWriter& w) { return w.test_finished(test); });
}
void ReportTee::test_shown_before(const FinishedTest& test) {
  // This event returns no error, so it needs neither each() nor a label.
  for (const Entry& entry : entries_) entry.writer->test_shown_before(test);
}
std::error_code ReportTee::end_run(const RunTally& tally) {
  return each(false, [&](ReportWriter& w) { return w.end_run(tally); });
}

namespace detail {

// Call this with the result of the latest event: the label read here is the one stored by the last
// failure.
void check_report(std::error_code error, const ReportTee& reports) {
  if (error) throw IoFailure{error, reports.failed_label()};
}

}  // namespace detail

}  // namespace pell::harness
