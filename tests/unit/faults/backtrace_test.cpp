// Backtraces after failure reports: which frames are the harness's own, how frames are
// laid out, and real backtraces of failing functions with backtraces on and off.
#include "harness/faults/backtrace.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "harness/capture/case_output.hpp"
#include "harness/options/options.hpp"
#include "pell/harness/check.hpp"
#include "pell/harness/compare.hpp"
#include "tests/unit/run/support.hpp"

namespace {

using pell::harness::detail::BacktraceFrame;
using pell::harness::detail::CaptureScope;

// Any value that is set turns backtraces on, except exactly "0". The empty string and "00"
// therefore count as on, and RUST_BACKTRACE has no effect.
TEST(BacktraceFromEnv, OnForAnyValueButZero) {
  const struct {
    std::map<std::string, std::string> vars;
    bool on;
  } rows[] = {
      {{}, false},
      {{{"PELL_TEST_BACKTRACE", "0"}}, false},
      {{{"PELL_TEST_BACKTRACE", "1"}}, true},
      {{{"PELL_TEST_BACKTRACE", "full"}}, true},
      {{{"PELL_TEST_BACKTRACE", ""}}, true},
      {{{"PELL_TEST_BACKTRACE", "00"}}, true},
      {{{"RUST_BACKTRACE", "1"}}, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(pell::harness::backtrace_from_env(run_test::env_of(row.vars)), row.on)
        << (row.vars.empty() ? "unset" : row.vars.begin()->first + "=" + row.vars.begin()->second);
  }
  // A default-constructed lookup must be accepted as well and counts as the variable being unset.
  EXPECT_FALSE(pell::harness::backtrace_from_env(pell::harness::EnvLookup{}));
}

// Names come either mangled or already readable, and both forms must be recognized. The match has
// to cover whole name parts: "panicked" and "harness2" begin like reporting names but are not, and
// the namespace must be pell::harness from the outermost level. The row with length 99 claims more
// characters than the name has and must simply be rejected. A ".cold" suffix marks a split-off
// part of the same function, so it still counts.
TEST(ReportingFrame, TheChecksPanicAndHarnessInternalsOnly) {
  const struct {
    const char* function;
    bool reporting;
  } rows[] = {
      {"_ZN4pell7harness5panicENSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEENS_"
       "14SourceLocationE",
       true},
      {"_ZN4pell7harness5panicENSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEENS_"
       "14SourceLocationE."
       "cold",
       true},
      {"_ZN4pell7harness6detail20write_failure_reportERKNS_14SourceLocationESt17basic_string_"
       "viewIcSt11char_traitsIcEE",
       true},
      {"_ZN4pell7harness6detail17current_backtraceEm", true},
      {"_ZN4pell7harness8check_eqIiiEEvRKT_RKT0_St17basic_string_viewIcSt11char_traitsIcEES9_NS_"
       "14SourceLocationE",
       true},
      {"_ZNK4pell7harness6detail6Driver3runEv", true},
      {"pell::harness::panic(std::string, pell::harness::SourceLocation)", true},
      {"pell::harness::detail::comparison_failed", true},
      // The suite's own code, and harness names that merely start alike.
      {"_ZN4pell7harness19current_thread_nameB5cxx11Ev", false},
      {"_ZN4pell7harness8panickedEv", false},
      {"_ZN8harness25panicEv", false},
      {"_ZN9harnessxx5panicEv", false},
      {"_ZN7harness5panicEv", false},
      {"_ZN4pell8harness25panicEv", false},
      {"_ZN7fixture22fail_check_with_outputEv", false},
      {"_ZN12_GLOBAL__N_17harness5panicEv", false},
      {"_ZN4pell7harness99panicEv", false},
      {"pell::harness::current_thread_name()", false},
      {"harness::panic()", false},
      {"harnesses::panic()", false},
      {"main", false},
      {"", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(pell::harness::detail::is_reporting_frame(row.function), row.reporting)
        << row.function;
  }
}

TEST(FormatBacktrace, StartsAtTheFirstFrameOutsideTheReportingMachinery) {
  // Frames run from the innermost call outwards. The first two belong to the reporting and are
  // dropped, so the suite's function becomes #0. The driver frame at the end is also a reporting
  // frame, but it stays, because only the leading run is skipped.
  const std::vector<BacktraceFrame> frames = {
      {0x10,
       "_ZN4pell7harness6detail20write_failure_reportERKNS_14SourceLocationESt17basic_string_"
       "viewIcSt11char_"
       "traitsIcEE",
       "harness/check/check.cpp", 70},
      {0x20,
       "_ZN4pell7harness5panicENSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEENS_"
       "14SourceLocationE",
       "", 0},
      {0x30, "_ZN5suite12parse_deeplyEi", "tests/suite.cpp", 12},
      {0x40, "main", "", 0},
      {0xabc, "", "", 0},
      {0x50, "_ZN4pell7harness6detail6Driver3runEv", "harness/run/driver.cpp", 9},
  };
  // The position is added only when a file is known, and a frame without a name shows its address
  // in hex instead.
  EXPECT_EQ(pell::harness::detail::format_backtrace(frames),
            "stack backtrace:\n"
            "  #0  suite::parse_deeply(int) at tests/suite.cpp:12\n"
            "  #1  main\n"
            "  #2  <unknown function at 0xabc>\n"
            "  #3  pell::harness::detail::Driver::run() at harness/run/driver.cpp:9\n");
  // Nothing but the harness's frames: better all of them than none.
  const std::vector<BacktraceFrame> own = {frames[0], frames[5]};
  const std::string all = pell::harness::detail::format_backtrace(own);
  EXPECT_NE(all.find("  #0  pell::harness::detail::write_failure_report("), std::string::npos)
      << all;
  EXPECT_NE(all.find("  #1  pell::harness::detail::Driver::run()"), std::string::npos) << all;
}

// Failing functions that must show up as the first frame of their backtraces. Each does
// some work after the check, so the failing call is not a tail call that would drop the
// function's own frame.
thread_local int last_line = 0;

// Inlining is forbidden because the function would otherwise have no symbol of its own in the
// frames.
[[gnu::noinline]] int fails_by_panic(int value) {
  // Records the number of the line below, so the failing call must stay directly under this one in
  // all three functions. The variable is thread_local, so threads that fail at the same time don't
  // overwrite each other's value.
  last_line = __LINE__ + 1;
  if (value > 0) pell::harness::panic("failed on purpose");
  return value + 1;
}

[[gnu::noinline]] int fails_by_check(int value) {
  last_line = __LINE__ + 1;
  // The condition is false for the 1 that the tests pass in, so the check fails, as do the panic
  // above and the comparison with 3 below.
  PELL_CHECK(value < 0);
  return value + 2;
}

[[gnu::noinline]] int fails_by_check_eq(int value) {
  last_line = __LINE__ + 1;
  PELL_CHECK_EQ(value, 3);
  return value + 3;
}

// The captured report of `fails(1)` on the calling thread, with backtraces `on` or off;
// `line` receives the line of the failing call.
std::string report_of(int (*fails)(int), bool on, int& line) {
  // Capture is installed before the failure, so that the report ends up in the string and not in
  // the test's own output.
  pell::harness::detail::install_capture();
  pell::harness::detail::set_backtraces(on);
  std::string output;
  {
    // The inner block ends the capture before the output is returned.
    CaptureScope capture(&output);
    // Only the harness's Panic is swallowed; any other exception reaches the test and fails it.
    try {
      fails(1);
    } catch (const pell::harness::Panic&) {
    }
  }
  line = last_line;
  // The setting outlives this call and applies to other threads too, so it is switched off again
  // for the tests that follow.
  pell::harness::detail::set_backtraces(false);
  return output;
}

// Returns the "  #0  ..." line without its newline, or an empty string when the report has no
// backtrace. The search includes the header, so a "#0" elsewhere in the message can't match.
std::string first_frame(const std::string& report) {
  const auto start = report.find("stack backtrace:\n  #0  ");
  if (start == std::string::npos) return {};
  const auto from = start + std::string("stack backtrace:\n").size();
  return report.substr(from, report.find('\n', from) - from);
}

TEST(FailureReportBacktrace, FirstFrameIsTheFailingFunction) {
  const struct {
    const char* name;
    int (*fails)(int);
  } rows[] = {{"fails_by_panic", fails_by_panic},
              {"fails_by_check", fails_by_check},
              {"fails_by_check_eq", fails_by_check_eq}};
  for (const auto& row : rows) {
    int line = 0;
    const std::string report = report_of(row.fails, true, line);
    ASSERT_NE(
        report.find("panicked at tests/unit/faults/backtrace_test.cpp:" + std::to_string(line)),
        std::string::npos)
        << report;
    EXPECT_EQ(report.find("note:"), std::string::npos) << "a backtrace needs no note\n" << report;
    // Where backtraces can't be taken, the report has to say so instead of leaving them out
    // silently, and the frame checks are skipped.
    if (!pell::harness::detail::backtraces_supported()) {
      EXPECT_NE(report.find("\nstack backtrace unavailable: "), std::string::npos) << report;
      continue;
    }
    const std::string frame = first_frame(report);
    EXPECT_NE(frame.find(row.name), std::string::npos) << report;
#ifndef NDEBUG
    // Debug builds carry line information. The path may follow a directory: the
    // compilation directory (clang's DWARF 5), or wine's own.
#ifdef _WIN32
    const std::string position = "backtrace_test.cpp:" + std::to_string(line);
#else
    // Compared with the end of the frame, so a directory in front of the path is allowed but a
    // wrong line number is not.
    const std::string position = "tests/unit/faults/backtrace_test.cpp:" + std::to_string(line);
#endif
    EXPECT_NE(frame.find(" at "), std::string::npos) << report;
    EXPECT_TRUE(frame.ends_with(position)) << report;
#endif
    // The test's own caller follows further down.
    EXPECT_NE(report.find("FirstFrameIsTheFailingFunction"), std::string::npos) << report;
  }
}

TEST(FailureReportBacktrace, NoneWhenOff) {
  int line = 0;
  const std::string report = report_of(fails_by_panic, false, line);
  EXPECT_NE(report.find("failed on purpose\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("backtrace:"), std::string::npos) << report;
  // With backtraces off the report holds only the position and the message, so the function's name
  // must not appear in it.
  EXPECT_EQ(report.find("fails_by_panic"), std::string::npos) << report;
}

TEST(FailureReportBacktrace, NoteTellsHowToTurnBacktracesOn) {
  // Builds the report directly, without a failing case. The final true asks for the note, which
  // must stand on a line of its own.
  const std::string report = pell::harness::detail::failure_report(
      "case", 1, pell::harness::SourceLocation::current(), "boom", true);
  EXPECT_NE(
      report.find(
          "\nnote: set the environment variable `PELL_TEST_BACKTRACE=1` to display a backtrace\n"),
      std::string::npos)
      << report;
}

TEST(FailureReportBacktrace, CaseThreadsFailingAtOnceEachGetTheirOwn) {
  pell::harness::detail::install_capture();
  pell::harness::detail::set_backtraces(true);
  // Sized before the threads start and never resized afterwards, so each thread's reference to its
  // own string stays valid.
  std::vector<std::string> outputs(4);
  std::vector<std::thread> threads;
  for (std::string& output : outputs) {
    threads.emplace_back([&output] {
      CaptureScope capture(&output);
      // An exception that escapes a thread's function ends the whole program, so the panic is
      // caught inside the thread.
      try {
        fails_by_check_eq(1);
      } catch (const pell::harness::Panic&) {
      }
    });
  }
  // All threads must finish before backtraces are switched off and the outputs are read; otherwise
  // a late failure could lose its backtrace.
  for (std::thread& thread : threads) thread.join();
  pell::harness::detail::set_backtraces(false);
  // The skip comes after the join and the reset, so leaving early leaves neither a running thread
  // nor a changed setting behind.
  if (!pell::harness::detail::backtraces_supported()) GTEST_SKIP() << "no backtraces in this build";
  for (const std::string& output : outputs)
    EXPECT_NE(first_frame(output).find("fails_by_check_eq"), std::string::npos) << output;
}

}  // namespace
