// The log file's writer: a plain line per listed and per finished case.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "harness/reports/report_output.hpp"
#include "harness/reports/report_writer.hpp"

namespace {

using pell::harness::TestDescriptor;
using pell::harness::TestOutcome;

// Every row gets its own writer and buffer, so the expected text is the complete output of one
// test_finished call, with no begin_run needed first. A failure message or ignore reason follows
// the outcome word after a colon, then comes the name, and a time in angle brackets ends the line
// only when the row supplies one: 4321 microseconds round to 0.004s.
TEST(LogReport, RunLineIsOutcomeWordNameAndTime) {
  TestDescriptor desc;
  desc.name = "epsilon_sends";
  // The reason goes into a copy, so the rows built from desc still show a bare outcome word.
  TestDescriptor ignored_with_reason = desc;
  ignored_with_reason.ignore_message = "slow";
  pell::harness::BenchSamples bench;
  bench.median_ns = 1234.5;
  bench.deviation_ns = 10;
  const struct {
    pell::harness::FinishedTest test;
    std::string line;
  } rows[] = {
      {{desc, TestOutcome::ok()}, "ok epsilon_sends\n"},
      {{desc, TestOutcome::ok(), std::chrono::microseconds(4321)}, "ok epsilon_sends <0.004s>\n"},
      {{desc, TestOutcome::failed()}, "failed epsilon_sends\n"},
      {{desc, TestOutcome::failed_with("why")}, "failed: why epsilon_sends\n"},
      {{desc, TestOutcome::ignored()}, "ignored epsilon_sends\n"},
      {{ignored_with_reason, TestOutcome::ignored()}, "ignored: slow epsilon_sends\n"},
      {{desc, TestOutcome::time_failed(), std::chrono::milliseconds(1500)},
       "failed (time limit exceeded) epsilon_sends <1.500s>\n"},
      {{desc, TestOutcome::benchmark(bench)}, "      1,234.50 ns/iter (+/- 10.00) epsilon_sends\n"},
  };
  for (const auto& row : rows) {
    pell::harness::MemoryOutput out;
    // The writer returns an error code, and a false value means that nothing failed.
    EXPECT_FALSE(pell::harness::make_log_writer(out)->test_finished(row.test));
    EXPECT_EQ(out.text, row.line);
  }
}

// Takes one writer through a listing and then a run in which no case finishes. Only the two
// list_entry calls may leave text, the kind word as passed in and then the name.
TEST(LogReport, ListingLineIsKindAndNameAndRunEventsBesideFinishedWriteNothing) {
  TestDescriptor desc;
  desc.name = "epsilon_sends";
  pell::harness::MemoryOutput out;
  const auto log = pell::harness::make_log_writer(out);
  EXPECT_FALSE(log->begin_listing());
  EXPECT_FALSE(log->list_entry(desc, "test"));
  EXPECT_FALSE(log->list_entry(desc, "benchmark"));
  EXPECT_FALSE(log->end_listing(1, 1, 0));
  EXPECT_FALSE(log->begin_run(1, 7));
  EXPECT_FALSE(log->test_starting(desc));
  EXPECT_FALSE(log->test_running_long(desc));
  EXPECT_FALSE(log->end_run(pell::harness::RunTally{}));
  EXPECT_EQ(out.text, "test epsilon_sends\nbenchmark epsilon_sends\n");
}

}  // namespace
