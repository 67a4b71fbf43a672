// Classification of finished cases: how a case's end becomes its outcome.
#include "harness/run/classify.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "harness/capture/case_output.hpp"
#include "pell/harness/check.hpp"
#include "pell/text/utf8.hpp"

namespace {

using pell::harness::ShouldPanic;
using pell::harness::TestCase;
using pell::harness::TestDescriptor;
using pell::harness::TestOutcome;
using pell::harness::TestResult;
using pell::harness::detail::CaseEnd;
using Kind = TestOutcome::Kind;

// Follows a case from its run to its final outcome. call_case runs the function and yields a
// CaseEnd, which says whether it failed and with what payload; classify weighs that against the
// descriptor's should-panic setting; apply_time_limit and apply_late_failure can then turn an ok
// outcome into a failure. The tests check each step alone, mostly with tables whose rows carry a
// label that is printed on a mismatch. Helpers build cases and descriptors, and run cases with
// their output captured.
struct NotAnException {};

// Takes a plain function pointer, so the lambdas in the tables must capture nothing.
TestCase case_with(TestResult (*fn)()) {
  TestCase test;
  test.desc.name = "some_case";
  test.test_fn = fn;
  return test;
}

// Failure reports go to the captured output; keep them out of the test log.
CaseEnd call_quietly(const TestCase& test, std::string* output = nullptr) {
  pell::harness::detail::install_capture();
  std::string captured;
  CaseEnd end;
  {
    // The thread bears the case's name during the run, which is how a report comes to start with
    // thread 'some_case'.
    pell::harness::detail::ThreadNameScope name(test.desc.name);
    pell::harness::detail::CaptureScope capture(&captured);
    end = pell::harness::detail::call_case(test);
  }
  // Moved out only after the scope above has ended and stopped writing to the string.
  if (output != nullptr) *output = std::move(captured);
  return end;
}

TEST(CallCase, TellsTextPayloadsFromOthers) {
  const struct {
    const char* what;
    // Lambdas that only throw spell out their return type; deduced, it would be void and the
    // lambda would not convert to this pointer.
    TestResult (*fn)();
    // Expected end as failed, then is_text and value. Text payloads carry the message itself;
    // others carry the readable type name, so throw 7 gives {true, {false, "int"}}.
    CaseEnd expected;
  } rows[] = {
      {"returns success", [] { return TestResult::success(); }, {false, {true, ""}}},
      {"returns a failure", [] { return TestResult::failure("code 3"); }, {true, {true, "code 3"}}},
      {"failed check",
       []() -> TestResult { pell::harness::panic("checked"); },
       {true, {true, "checked"}}},
      {"std::exception",
       []() -> TestResult { throw std::runtime_error("runtime"); },
       {true, {true, "runtime"}}},
      {"std::string",
       []() -> TestResult { throw std::string("thrown text"); },
       {true, {true, "thrown text"}}},
      {"const char*", []() -> TestResult { throw "literal"; }, {true, {true, "literal"}}},
      {"int", []() -> TestResult { throw 7; }, {true, {false, "int"}}},
      {"own type",
       []() -> TestResult { throw NotAnException{}; },
       {true, {false, "(anonymous namespace)::NotAnException"}}},
  };
  for (const auto& row : rows) {
    const CaseEnd end = call_quietly(case_with(row.fn));
    EXPECT_EQ(end.failed, row.expected.failed) << row.what;
    EXPECT_EQ(end.payload.is_text, row.expected.payload.is_text) << row.what;
    EXPECT_EQ(end.payload.value, row.expected.payload.value) << row.what;
  }
}

// A failure that no check reported gets its report on the case's standard error, at the
// case's own position, so every format shows why the case failed.
TEST(CallCase, EveryFailureLeavesItsReasonInTheCapturedOutput) {
  const struct {
    const char* what;
    TestResult (*fn)();
    std::string message;  // empty: no report at all
  } rows[] = {
      {"returns success", [] { return TestResult::success(); }, ""},
      {"failure without message", [] { return TestResult::failure(""); }, ""},
      {"failure with message", [] { return TestResult::failure("code 3"); }, "code 3"},
      {"std::exception", []() -> TestResult { throw std::runtime_error("quiet failure"); },
       "quiet failure"},
      {"std::string", []() -> TestResult { throw std::string("thrown text"); }, "thrown text"},
      {"const char*", []() -> TestResult { throw "literal"; }, "literal"},
      {"own type", []() -> TestResult { throw NotAnException{}; },
       "uncaught exception of type (anonymous namespace)::NotAnException"},
  };
  for (const auto& row : rows) {
    TestCase test = case_with(row.fn);
    // The report must point at the descriptor's position, 12:7, since an exception thrown by the
    // body brings no position of its own.
    test.desc.source_path = "tests/suite.cpp";
    test.desc.start_line = 12;
    test.desc.start_col = 7;
    std::string output;
    call_quietly(test, &output);
    // Success and a failure with an empty message must both leave the output wholly empty, not
    // just lacking a reason.
    if (row.message.empty()) {
      EXPECT_EQ(output, "") << row.what;
      continue;
    }
    // Two searches, one on each side of the parentheses, leave what stands between them unchecked.
    EXPECT_NE(output.find("\nthread 'some_case' ("), std::string::npos) << row.what << output;
    EXPECT_NE(output.find(") panicked at tests/suite.cpp:12:7:\n" + row.message + "\n"),
              std::string::npos)
        << row.what << output;
  }
}

TEST(CallCase, BenchmarkOutsideBenchModeRunsItsBodyOnce) {
  // Static, so both nested lambdas can reach it without capturing it.
  static int calls = 0;
  TestCase bench;
  bench.desc.name = "some_bench";
  bench.bench_fn = [](pell::harness::Bencher& bencher) { bencher.iter([] { ++calls; }); };
  EXPECT_FALSE(call_quietly(bench).failed);
  EXPECT_EQ(calls, 1);
}

// Builds a descriptor with a fixed position, 12:4, which the did-not-panic message quotes after
// the path; an empty path drops the whole position.
TestDescriptor expecting(ShouldPanic should_panic, std::string_view path = "tests/x.cpp") {
  TestDescriptor desc;
  desc.name = "some_case";
  desc.source_path = path;
  desc.start_line = 12;
  desc.start_col = 4;
  desc.should_panic = should_panic;
  return desc;
}

TEST(Classify, EveryShouldPanicRow) {
  // The default mode expects no panic.
  const ShouldPanic no{};
  const ShouldPanic yes{ShouldPanic::Mode::Yes};
  const ShouldPanic with_message{ShouldPanic::Mode::YesWithMessage, "needle"};
  const CaseEnd passed{};
  // Built out of line: g++ 12 at -O3 wrongly reports the payloads of braced CaseEnds in
  // this table as maybe uninitialised.
  const auto failed = [](bool is_text, std::string payload) {
    return CaseEnd{true, {is_text, std::move(payload)}};
  };
  const struct {
    const char* what;
    TestDescriptor desc;
    CaseEnd end;
    // A plain Failed has no message here, since the case's own report already gives the reason;
    // FailedWithMessage marks the rows where only the should-panic rule explains the verdict, such
    // as a panic without the needle.
    Kind kind;
    std::string message;
  } rows[] = {
      {"no, passed", expecting(no), passed, Kind::Ok, ""},
      {"no, failed", expecting(no), failed(true, "boom"), Kind::Failed, ""},
      {"yes, failed", expecting(yes), failed(false, "int"), Kind::Ok, ""},
      {"message, contained", expecting(with_message), failed(true, "hay needle hay"), Kind::Ok, ""},
      {"message, not contained", expecting(with_message), failed(true, "hay \"stack\"\n"),
       Kind::FailedWithMessage,
       "panic did not contain expected string\n      panic message: \"hay \\\"stack\\\"\\n\"\n"
       " expected substring: \"needle\""},
      {"message, non-text payload", expecting(with_message), failed(false, "Token"),
       Kind::FailedWithMessage,
       "expected panic with string value,\n found non-string value: `Token`\n     expected "
       "substring: \"needle\""},
      {"yes, passed", expecting(yes), passed, Kind::FailedWithMessage,
       "test did not panic as expected at tests/x.cpp:12:4"},
      {"message, passed", expecting(with_message), passed, Kind::FailedWithMessage,
       "test did not panic as expected at tests/x.cpp:12:4"},
      {"yes, passed, no source path", expecting(yes, ""), passed, Kind::FailedWithMessage,
       "test did not panic as expected"},
  };
  for (const auto& row : rows) {
    const TestOutcome outcome = pell::harness::detail::classify(row.desc, row.end);
    EXPECT_EQ(outcome.kind, row.kind) << row.what;
    EXPECT_EQ(outcome.message, row.message) << row.what;
  }
}

// Should-panic messages quote with the project's one debug quoting.
TEST(ShouldPanicQuoting, EscapesQuotesBackslashesControlsMarksAndSeparators) {
  const struct {
    // A view rather than a C string, so the row that begins with a zero byte can give its length,
    // 3, and keep all its bytes.
    std::string_view text;
    std::string quoted;
  } rows[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\r\t", "\"\\n\\r\\t\""},
      {std::string_view("\0\x1b\x7f", 3), "\"\\0\\u{1b}\\u{7f}\""},
      {"caf\xc3\xa9 \xc2\x85", "\"caf\xc3\xa9 \\u{85}\""},
      // Combining marks, format characters and separators are shown by code point.
      {"e\xcc\x81 zw\xe2\x80\x8b", "\"e\\u{301} zw\\u{200b}\""},
      {"line\xe2\x80\xa8sep", "\"line\\u{2028}sep\""},
  };
  for (const auto& row : rows) EXPECT_EQ(pell::utf8::debug_quoted(row.text), row.quoted);
}

TEST(ApplyTimeLimit, OnlyAnOkCaseAtOrPastItsCriticalTimeWithEnsureTime) {
  using std::chrono::milliseconds;
  // The rows rely on the default critical time of integration tests: 1000 ms fails and 999 ms
  // passes.
  TestDescriptor integration;
  integration.kind = pell::harness::TestKind::Integration;
  pell::harness::TimeLimits ensure;
  ensure.fail_on_excess = true;
  pell::harness::TimeLimits report_only;
  pell::harness::TimeLimits huge = ensure;
  // Converting this value to a finer unit would overflow its count, so the limit has to be
  // compared without doing that.
  huge.integration.critical = milliseconds::max();
  const struct {
    const char* what;
    TestOutcome outcome;
    std::optional<pell::harness::TimeLimits> limits;
    std::optional<pell::harness::Duration> time;
    Kind kind;
  } rows[] = {
      {"at critical", TestOutcome::ok(), ensure, milliseconds(1000), Kind::TimeFailed},
      {"just below", TestOutcome::ok(), ensure, milliseconds(999), Kind::Ok},
      {"report only", TestOutcome::ok(), report_only, milliseconds(5000), Kind::Ok},
      {"already failed", TestOutcome::failed(), ensure, milliseconds(5000), Kind::Failed},
      {"no limits", TestOutcome::ok(), std::nullopt, milliseconds(5000), Kind::Ok},
      // A limit at the top of the range is never reached and never overflows.
      {"huge limit", TestOutcome::ok(), huge, milliseconds(5000), Kind::Ok},
      {"huge limit, longest run", TestOutcome::ok(), huge, pell::harness::Duration::max(),
       Kind::Ok},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(
        pell::harness::detail::apply_time_limit(row.outcome, integration, row.limits, row.time)
            .kind,
        row.kind)
        << row.what;
  }
}

TEST(ApplyLateFailure, TurnsOnlyAnOkOutcomeIntoAFailure) {
  TestOutcome ok = TestOutcome::ok();
  // Changes the outcome in place; true stands for a panic that came after the case had reported
  // success.
  pell::harness::detail::apply_late_failure(ok, true);
  EXPECT_EQ(ok.kind, Kind::FailedWithMessage);
  EXPECT_EQ(ok.message, "panicked after reporting success");

  TestOutcome failed = TestOutcome::failed();
  pell::harness::detail::apply_late_failure(failed, true);
  // The earlier failure stands and its kind is not replaced.
  EXPECT_EQ(failed.kind, Kind::Failed);

  TestOutcome untouched = TestOutcome::ok();
  pell::harness::detail::apply_late_failure(untouched, false);
  EXPECT_EQ(untouched.kind, Kind::Ok);
}

}  // namespace
