// The reports a rescued run writes through its journal: the journal holds an event before
// any writer sees it, a case is marked once its report is written, benchmarks stay out,
// and a journal that fills up is let go while the report carries on.
#include "harness/rescue/journaled_reports.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "harness/reports/outcome.hpp"
#include "harness/reports/report_writer.hpp"
#include "harness/rescue/journal.hpp"

namespace {

using pell::harness::FinishedTest;
using pell::harness::ReportTee;
using pell::harness::ReportWriter;
using pell::harness::RunTally;
using pell::harness::TestDescriptor;
using pell::harness::TestOutcome;
using pell::harness::detail::IoFailure;
using pell::harness::detail::Journal;
using pell::harness::detail::JournaledReports;
using pell::harness::detail::RunDecisions;

// Checks the order in which a run's events reach the journal, the report writers and the tally.
// Most tests attach a Witness to a tee, pass events through JournaledReports, and then compare
// what the Witness saw during each call with what the journal holds afterwards. The order under
// test is append, write, then mark: a crash before the write leaves the event in the journal, and
// a crash before the mark leaves the case to be reported again. The tests keep ownership of the
// journal and lend it as a raw pointer, so it can still be inspected once the reports have let go
// of it.
constexpr std::size_t kSmall = std::size_t{1} << 20;

// Records, at each event, how many events the journal held when the writer was called
// and whether the journal had been marked by then.
class Witness final : public ReportWriter {
 public:
  explicit Witness(const Journal* journal) : journal_(journal) {}

  // One entry is added per writer call, so the length of these vectors also tells how many events
  // reached the writer.
  std::vector<std::size_t> journaled;
  std::vector<bool> marked;
  // Returned from every call. The default is no error; a test sets it to make the tee's write
  // fail.
  std::error_code fail_with{};

  std::error_code test_starting(const TestDescriptor&) override { return note(); }
  std::error_code test_running_long(const TestDescriptor&) override { return note(); }
  std::error_code test_finished(const FinishedTest&) override { return note(); }

 private:
  // Reads the journal from inside the writer's call, so the entries show its state at that moment
  // and not at the end of the test. With no journal, the entry is a count of 0 and no mark.
  std::error_code note() {
    std::size_t count = 0;
    if (journal_ != nullptr) {
      std::string why;
      const auto events = journal_->events(why);
      EXPECT_TRUE(events) << why;
      if (events) count = events->size();
    }
    journaled.push_back(count);
    marked.push_back(journal_ != nullptr && journal_->replay_mark().has_value());
    return fail_with;
  }
  const Journal* journal_;
};

FinishedTest finished(TestOutcome outcome, std::string output) {
  return FinishedTest{TestDescriptor{"case"}, std::move(outcome), std::nullopt, std::move(output)};
}

std::unique_ptr<Journal> small_journal() {
  auto journal = Journal::create(RunDecisions{}, kSmall);
  EXPECT_NE(journal, nullptr);
  return journal;
}

TEST(JournaledReports, TheJournalHoldsEachEventBeforeAnyWriterSeesIt) {
  auto journal = small_journal();
  ASSERT_NE(journal, nullptr);
  Witness witness(journal.get());
  ReportTee tee;
  tee.add(witness, "writing the report");
  JournaledReports reports(tee, journal.get(), false);
  RunTally tally;

  const TestDescriptor desc{"case"};
  // The index 0 is what makes these events go to the journal; the benchmark test passes no index
  // instead.
  reports.starting(0, desc, 99);
  reports.running_long(0, desc);
  reports.finished(0, finished(TestOutcome::failed(), "out"), tally);

  // Each count already includes the event being reported: the journal holds 1 event when the start
  // is written, not 0. Writing before appending would give 0, 1, 2.
  EXPECT_EQ(witness.journaled, (std::vector<std::size_t>{1, 2, 3}));
  // The mark follows the write: a rescue in the middle of it writes the case again.
  EXPECT_EQ(witness.marked, (std::vector<bool>{false, false, false}));
  const auto mark = journal->replay_mark();
  ASSERT_TRUE(mark);
  // Nothing is appended after the finish, so a mark taken once its write is done covers everything
  // committed.
  EXPECT_EQ(mark->committed, journal->header().committed.load());
  EXPECT_EQ(tally.failed, 1u);
}

TEST(JournaledReports, EachFinishedCaseIsMarkedAfterItsReport) {
  auto journal = small_journal();
  ASSERT_NE(journal, nullptr);
  Witness witness(journal.get());
  ReportTee tee;
  tee.add(witness, "writing the report");
  JournaledReports reports(tee, journal.get(), false);
  RunTally tally;

  reports.starting(0, TestDescriptor{"a"});
  EXPECT_FALSE(journal->replay_mark()) << "a start alone shows no case whole";
  reports.finished(0, finished(TestOutcome::ok(), ""), tally);
  const auto first = journal->replay_mark();
  ASSERT_TRUE(first);

  reports.starting(1, TestDescriptor{"b"});
  // The second start has moved the committed count on, but the mark stays where the first case
  // ended. A replay from it would still see case 1 as unfinished.
  EXPECT_EQ(journal->replay_mark()->committed, first->committed);
  reports.finished(1, finished(TestOutcome::ok(), ""), tally);
  EXPECT_GT(journal->replay_mark()->committed, first->committed);
  EXPECT_EQ(journal->replay_mark()->committed, journal->header().committed.load());
}

TEST(JournaledReports, AFailedWriteLeavesTheCaseJournaledButUnmarked) {
  auto journal = small_journal();
  ASSERT_NE(journal, nullptr);
  Witness witness(journal.get());
  // The Witness fails on its first call, after the finish has been appended and before any mark
  // could be made.
  witness.fail_with = std::make_error_code(std::errc::no_space_on_device);
  ReportTee tee;
  tee.add(witness, "writing the log");
  JournaledReports reports(tee, journal.get(), false);
  RunTally tally;

  try {
    reports.finished(0, finished(TestOutcome::failed(), ""), tally);
    FAIL() << "the write error was swallowed";
  } catch (const IoFailure& failure) {
    // The exception carries both the writer's error code and the phrase given to tee.add, so a
    // message can say which destination failed.
    EXPECT_EQ(failure.error, std::errc::no_space_on_device);
    EXPECT_EQ(failure.doing, "writing the log");
  }
  // A mark here would claim that the failed write had reached the report, and a replay would then
  // leave the case out.
  EXPECT_FALSE(journal->replay_mark());
  std::string why;
  EXPECT_EQ(journal->events(why)->size(), 1u);
}

TEST(JournaledReports, BenchmarksAreNeverJournaled) {
  auto journal = small_journal();
  ASSERT_NE(journal, nullptr);
  Witness witness(journal.get());
  ReportTee tee;
  tee.add(witness, "writing the report");
  JournaledReports reports(tee, journal.get(), false);
  RunTally tally;

  reports.starting(std::nullopt, TestDescriptor{"bench"});
  reports.finished(std::nullopt, finished(TestOutcome::benchmark({}), ""), tally);

  // Both benchmark events still reach the writer, as two entries show, and the journal is empty at
  // each of them.
  EXPECT_EQ(witness.journaled, (std::vector<std::size_t>{0, 0}));
  EXPECT_EQ(journal->header().committed.load(), 0u);
  EXPECT_FALSE(journal->replay_mark());
  EXPECT_EQ(tally.measured, 1u);
}

TEST(JournaledReports, AFullJournalIsDroppedAndTheWritersGoOn) {
  auto journal = small_journal();
  ASSERT_NE(journal, nullptr);
  Witness witness(journal.get());
  ReportTee tee;
  tee.add(witness, "writing the report");
  JournaledReports reports(tee, journal.get(), false);
  RunTally tally;

  // Half the journal's size, so the first finish fits and the second does not once the header and
  // the record heads are counted.
  const std::string big(kSmall / 2, 'o');
  reports.finished(0, finished(TestOutcome::failed(), big), tally);
  // Taken between the two finishes, this is the value that the committed count and the mark must
  // both still have at the end.
  const auto committed = journal->header().committed.load();
  reports.finished(1, finished(TestOutcome::failed(), big), tally);
  EXPECT_TRUE(journal->full());
  // Later events, even ones that would fit, reach only the writers.
  reports.starting(2, TestDescriptor{"small"});
  reports.running_long(2, TestDescriptor{"small"});
  reports.finished(2, finished(TestOutcome::ok(), "x"), tally);

  // Two large finishes, then a start, a long-running notice and a small finish: the writer misses
  // none of the five.
  EXPECT_EQ(witness.journaled.size(), 5u);
  EXPECT_EQ(journal->header().committed.load(), committed);
  std::string why;
  EXPECT_EQ(journal->events(why)->size(), 1u);
  // Case 0 was the last one journaled, so the mark stays at its end. Moving it for later cases
  // would vouch for events the journal does not hold.
  EXPECT_EQ(journal->replay_mark()->committed, committed);
  EXPECT_EQ(tally.failed, 2u);
  EXPECT_EQ(tally.passed, 1u);
  ASSERT_EQ(tally.failures.size(), 2u);
  // The second output never got into the journal, and the FinishedTest that brought it is gone by
  // now, so the tally must hold the full 524,288 bytes by other means.
  EXPECT_EQ(tally.failures[1].second.view().size(), big.size());
}

TEST(JournaledReports, APassingCasesOutputInTheTallyIsTheJournalsCopyWhenKept) {
  struct Case {
    bool keep_output;
    bool views_journal;
  };
  for (const Case c : {Case{true, true}, Case{false, false}}) {
    SCOPED_TRACE(c.keep_output ? "kept" : "not kept");
    auto journal = small_journal();
    ASSERT_NE(journal, nullptr);
    // The tee has no writers here; the tally is filled regardless.
    ReportTee tee;
    JournaledReports reports(tee, journal.get(), c.keep_output);
    // Declared after the journal and so destroyed before it. That order matters when the tally
    // holds a view into the journal's mapping.
    RunTally tally;
    reports.finished(0, finished(TestOutcome::ok(), "printed\n"), tally);

    ASSERT_EQ(tally.successes.size(), 1u);
    const std::string_view text = tally.successes[0].second.view();
    EXPECT_EQ(text, "printed\n");
    const char* const base = journal->mapping().base;
    // The text is the same in both cases, so only its address tells them apart: it lies inside the
    // mapping when the output was kept, and outside it otherwise.
    const bool in_journal = text.data() >= base && text.data() < base + journal->mapping().capacity;
    EXPECT_EQ(in_journal, c.views_journal);
  }
}

TEST(JournaledReports, WithoutAJournalEveryEventGoesToTheWriters) {
  Witness witness(nullptr);
  ReportTee tee;
  tee.add(witness, "writing the report");
  // Asking to keep output has no journal to copy into here, so the tally has to get the text "out"
  // without one.
  JournaledReports reports(tee, nullptr, true);
  RunTally tally;
  reports.starting(0, TestDescriptor{"a"});
  reports.running_long(0, TestDescriptor{"a"});
  reports.finished(0, finished(TestOutcome::ok(), "out"), tally);
  EXPECT_EQ(witness.journaled.size(), 3u);
  ASSERT_EQ(tally.successes.size(), 1u);
  EXPECT_EQ(tally.successes[0].second, "out");
}

}  // namespace
