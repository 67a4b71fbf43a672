// The check facilities: messages, the failure report and the termination check.
#include "pell/harness/check.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "harness/capture/case_output.hpp"
#include "pell/harness/compare.hpp"

namespace {

using pell::harness::detail::CaptureScope;
using pell::harness::detail::ThreadNameScope;

TEST(EqualityMessage, NamesBothSidesOnLinesOfTheirOwn) {
  EXPECT_EQ(pell::harness::equality_message("\"target\"", "Some(\"from\")"),
            "assertion `left == right` failed\n  left: \"target\"\n right: Some(\"from\")");
}

TEST(CheckTermination, ZeroPassesAndAnyOtherCodeFailsNamingIt) {
  EXPECT_TRUE(pell::harness::check_termination(0).ok());
  const struct {
    std::int32_t code;
    const char* shown;
  } failing[] = {
      {1, "(1)"}, {-1, "(-1)"}, {2147483647, "(2147483647)"}, {-2147483647 - 1, "(-2147483648)"}};
  for (const auto& row : failing) {
    const pell::harness::TestResult result = pell::harness::check_termination(row.code);
    ASSERT_FALSE(result.ok()) << row.code;
    EXPECT_EQ(result.message(),
              std::string("the test returned a termination value with a non-zero status code ") +
                  row.shown + " which indicates a failure");
  }
}

TEST(FailureReport, LaysOutThreadIdLocationAndMessage) {
  const auto where = pell::harness::SourceLocation::current();
  const std::string position = std::string(where.file_name()) + ":" + std::to_string(where.line()) +
                               ":" + std::to_string(where.column());
  EXPECT_EQ(pell::harness::detail::failure_report("epsilon_sends", 4242, where, "boom", false),
            "\nthread 'epsilon_sends' (4242) panicked at " + position + ":\nboom\n");
  const std::string with_note =
      pell::harness::detail::failure_report("epsilon_sends", 4242, where, "boom", true);
  ASSERT_EQ(with_note.rfind(
                "\nthread 'epsilon_sends' (4242) panicked at " + position + ":\nboom\nnote: ", 0),
            0u);
  EXPECT_EQ(with_note.back(), '\n');
  EXPECT_EQ(std::count(with_note.begin(), with_note.end(), '\n'), 4) << "the note is one line";
}

// Runs `body` with the calling thread's standard streams captured; returns the capture.
template <class F>
std::string captured(F body) {
  pell::harness::detail::install_capture();
  std::string output;
  {
    CaptureScope capture(&output);
    body();
  }
  return output;
}

TEST(Panic, ReportsOnStandardErrorAndThrowsTheMessage) {
  const ThreadNameScope name("some_case");
  std::string thrown;
  int line = 0;
  const std::string output = captured([&] {
    try {
      line = __LINE__ + 1;
      pell::harness::panic("left and right differ");
    } catch (const pell::harness::Panic& failure) {
      thrown = failure.message;
    }
  });
  EXPECT_EQ(thrown, "left and right differ");
  const std::string head =
      "\nthread 'some_case' (" + std::to_string(pell::harness::current_thread_os_id()) +
      ") panicked at tests/unit/check/check_test.cpp:" + std::to_string(line) + ":";
  EXPECT_EQ(output.rfind(head, 0), 0u) << output;
  EXPECT_NE(output.find(":\nleft and right differ\n"), std::string::npos) << output;
}

TEST(Panic, NoteFollowsOnlyTheFirstReportOfTheProcess) {
  const auto fail_once = [] {
    try {
      pell::harness::check(false, "false");
    } catch (const pell::harness::Panic&) {
    }
  };
  // Whichever report came first in this process, the second of two never has a note.
  const std::string first = captured(fail_once);
  const std::string second = captured(fail_once);
  EXPECT_NE(first.find("assertion failed: false\n"), std::string::npos) << first;
  EXPECT_EQ(second.find("note:"), std::string::npos) << second;
}

// A check of a suite's own, built on PELL_CHECK_OUTCOME as its documentation shows.
pell::harness::CheckOutcome is_even(
    int value, std::string_view text,
    pell::harness::SourceLocation where = pell::harness::SourceLocation::current()) {
  if (value % 2 == 0) return {};
  return pell::harness::CheckOutcome::failed(
      "assertion `" + std::string(text) + "` is even failed\n value: " + std::to_string(value),
      where);
}
#define CHECK_EVEN(value) PELL_CHECK_OUTCOME(is_even((value), #value))

TEST(OwnCheck, TakesContextAndNotesAndPointsAtItsUse) {
  int calls = 0;
  const auto counted = [&calls](int value) {
    ++calls;
    return value;
  };
  std::string thrown;
  int line = 0;
  const std::string output = captured([&] {
    CHECK_EVEN(counted(4)) << "never streamed";
    try {
      PELL_SCOPED_NOTE("row " << 2);
      line = __LINE__ + 1;
      CHECK_EVEN(counted(3)) << "in the " << 2 << "nd row";
    } catch (const pell::harness::Panic& failure) {
      thrown = failure.message;
    }
  });
  EXPECT_EQ(calls, 2) << "each operand is evaluated once";
  EXPECT_EQ(thrown,
            "assertion `counted(3)` is even failed\n value: 3\nin the 2nd row\n  note: row 2");
  EXPECT_NE(
      output.find("panicked at tests/unit/check/check_test.cpp:" + std::to_string(line) + ":"),
      std::string::npos)
      << output;
  EXPECT_NE(output.find(":\n" + thrown + "\n"), std::string::npos) << output;
  // A statement like any other: an else after it belongs to the if around it.
  bool else_taken = false;
  if (calls == 0)
    CHECK_EVEN(1);
  else
    else_taken = true;
  EXPECT_TRUE(else_taken);
}

TEST(CurrentThreadName, MainNamedCaseAndUnnamedThreads) {
  EXPECT_EQ(pell::harness::current_thread_name(), "main");
  {
    const ThreadNameScope outer("outer_case");
    EXPECT_EQ(pell::harness::current_thread_name(), "outer_case");
    {
      const ThreadNameScope inner("inner_case");
      EXPECT_EQ(pell::harness::current_thread_name(), "inner_case");
    }
    EXPECT_EQ(pell::harness::current_thread_name(), "outer_case");
  }
  EXPECT_EQ(pell::harness::current_thread_name(), "main");
  std::string elsewhere;
  std::thread([&] { elsewhere = pell::harness::current_thread_name(); }).join();
  EXPECT_EQ(elsewhere, "<unnamed>");
}

}  // namespace
