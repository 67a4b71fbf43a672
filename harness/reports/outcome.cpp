// How a finished case enters the tally of a run.
#include "harness/reports/outcome.hpp"

#include <utility>

namespace pell::harness::detail {

// Moves the output out of test, so the caller must be done reading it. The tally's total is not
// changed here.
void tally_update(RunTally& tally, FinishedTest&& test, std::optional<std::string_view> lasting) {
  switch (test.outcome.kind) {
    case TestOutcome::Kind::Ok:
      ++tally.passed;
      if (!tally.keep_successes) break;
      // Only the length is compared. A lasting copy of another size cannot be the whole output, so
      // the tally then keeps its own.
      if (lasting && lasting->size() == test.output.size()) {
        tally.successes.emplace_back(test.desc, CaseText::borrowed(*lasting));
      } else {
        tally.successes.emplace_back(test.desc, std::move(test.output));
      }
      break;
    case TestOutcome::Kind::Failed:
      ++tally.failed;
      tally.failures.emplace_back(test.desc, std::move(test.output));
      break;
    case TestOutcome::Kind::FailedWithMessage:
      ++tally.failed;
      // The lists keep no outcome, so the message must join the output or it would be lost.
      test.output += "note: ";
      test.output += test.outcome.message;
      tally.failures.emplace_back(test.desc, std::move(test.output));
      break;
    case TestOutcome::Kind::Ignored:
      ++tally.ignored;
      tally.ignored_cases.emplace_back(test.desc, std::move(test.output));
      break;
    case TestOutcome::Kind::Bench:
      ++tally.measured;
      break;
    // Adds to the common failed count but goes in a list of its own, so failures alone may hold
    // fewer cases than failed.
    case TestOutcome::Kind::TimeFailed:
      ++tally.failed;
      tally.time_failures.emplace_back(test.desc, std::move(test.output));
      break;
  }
}

}  // namespace pell::harness::detail
