// How a case's end becomes its outcome.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/capture/case_output.hpp"
#include "harness/faults/failure.hpp"
#include "harness/options/options.hpp"
#include "harness/reports/outcome.hpp"
#include "pell/harness/test_case.hpp"

namespace pell::harness::detail {

/// How the test function of a case ended.
struct CaseEnd {
  bool failed = false;                   ///< a failure left the function, or it returned one
  FailurePayload payload{};              ///< what the failure carried
  std::optional<std::string> skipped{};  ///< PELL_SKIP's reason: the case ends ignored
};

/// Calls the case's function, catching any failure that leaves it. A failure it returns
/// counts as a caught failure with that text. A benchmark function is handed `bencher`,
/// or, without one, runs its body once as a test.
CaseEnd call_case(const TestCase& test, Bencher* bencher = nullptr);

/// The outcome by the descriptor's should_panic.
TestOutcome classify(const TestDescriptor& desc, const CaseEnd& end);

/// With --ensure-time, an ok case that ran at least its critical time failed by time limit.
TestOutcome apply_time_limit(TestOutcome outcome, const TestDescriptor& desc,
                             const std::optional<TimeLimits>& limits,
                             const std::optional<Duration>& exec_time);

/// A thread that ended by a failure after handing over ok makes the case fail.
void apply_late_failure(TestOutcome& outcome, bool thread_failed);

}  // namespace pell::harness::detail
