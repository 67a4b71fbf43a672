// How a finished case enters the tally of a run.
#include "harness/reports/outcome.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace {

using pell::harness::TestDescriptor;
using pell::harness::TestOutcome;

// All six outcomes enter one tally. A case over its time limit raises failed just as the two
// ordinary failures do, giving 3, but its record goes to time_failures, so failures holds only 2.
// The benchmark counts as measured and not as passed.
TEST(TallyUpdate, CountsAndFilesEachOutcome) {
  pell::harness::RunTally tally;
  const auto finish = [&](std::string_view name, TestOutcome outcome, std::string output) {
    TestDescriptor desc;
    desc.name = name;
    pell::harness::detail::tally_update(
        tally, pell::harness::FinishedTest{desc, std::move(outcome), std::nullopt, output});
  };
  finish("ok", TestOutcome::ok(), "out");
  finish("failed", TestOutcome::failed(), "boom\n");
  finish("message", TestOutcome::failed_with("why"), "printed\n");
  finish("ignored", TestOutcome::ignored(), "");
  finish("bench", TestOutcome::benchmark({}), "");
  finish("slow", TestOutcome::time_failed(), "slow out");

  EXPECT_EQ(tally.passed, 1u);
  EXPECT_EQ(tally.failed, 3u);
  EXPECT_EQ(tally.ignored, 1u);
  EXPECT_EQ(tally.measured, 1u);
  // The size checks are fatal because the lines after them index into the list.
  ASSERT_EQ(tally.successes.size(), 1u);
  EXPECT_EQ(tally.successes[0].second, "out");
  // Records keep the order in which cases finished, so index 1 is the case named message.
  ASSERT_EQ(tally.failures.size(), 2u);
  EXPECT_EQ(tally.failures[0].second, "boom\n");
  EXPECT_EQ(tally.failures[1].first.name, "message");
  // A failure message is appended to the captured output as a note without a line feed of its own.
  EXPECT_EQ(tally.failures[1].second, "printed\nnote: why");
  ASSERT_EQ(tally.time_failures.size(), 1u);
  EXPECT_EQ(tally.time_failures[0].second, "slow out");
  ASSERT_EQ(tally.ignored_cases.size(), 1u);
}

}  // namespace
