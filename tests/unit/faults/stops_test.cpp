// A fatal signal the run cannot survive — on the thread that drives the run, or on any
// thread that is not running a case — ends the process with one line and status 101,
// never a bare signal.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <csignal>

#include "harness/faults/stops.hpp"

namespace {

TEST(StopsDeathTest, AFaultOnTheDrivingThreadEndsTheRunWithOneLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        pell::harness::detail::begin_watching_case_stops();
        std::raise(SIGSEGV);
      },
      ::testing::ExitedWithCode(101),
      "\nerror: thread '[^']*' received a fatal signal, SIGSEGV \\(invalid memory reference\\), "
      "that the run cannot survive\n");
}

TEST(StopsDeathTest, AnAbortOutsideACaseIsNamedToo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        pell::harness::detail::begin_watching_case_stops();
        std::abort();
      },
      ::testing::ExitedWithCode(101), "received a fatal signal, SIGABRT \\(abnormal termination");
}

}  // namespace
#endif
