// A case thread that runs out of stack ends the program with a message naming the case
// (its full name, not the OS name cut to 15 bytes) and status 101; any other fault in
// a case thread keeps its usual end, so it is not misreported as an overflow.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <csignal>
#include <cstdint>
#include <string_view>

#include "harness/run/start_config.hpp"

namespace {

// Far deeper than any stack here, and unknown to the compiler.
volatile int depth_limit = 1 << 30;

// Recursion the optimizer cannot flatten: each frame keeps a buffer alive past the call.
int descend(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth >= depth_limit) return frame[0];
  return descend(depth + 1) + frame[0];
}

void overflow(void*) { descend(0); }

void run_case(std::string_view name, void (*entry)(void*)) {
  pell::harness::ThreadSpawner& spawner = pell::harness::os_thread_spawner();
  const pell::harness::ThreadSpec spec{name, 64 * 1024, entry, nullptr};
  std::uintptr_t handle = 0;
  if (spawner.spawn(spec, handle)) std::_Exit(3);
  spawner.join(handle);
  std::_Exit(0);
}

using StackOverflowDeathTest = ::testing::Test;

TEST_F(StackOverflowDeathTest, AnOverflowNamesTheCaseAndTheSettingAndExits101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_case("a_case_with_a_name_longer_than_fifteen_bytes", overflow),
              ::testing::ExitedWithCode(101),
              "\nthread 'a_case_with_a_name_longer_than_fifteen_bytes' has overflowed its stack\n"
              "fatal runtime error: stack overflow; PELL_TEST_MIN_STACK sets the stack size of "
              "case threads in bytes\n");
}

#ifndef _WIN32
// Windows has no signal handler to hand a fault on to; only stack overflow is caught there.
// An address nowhere near any stack, read at run time so the compiler does not see the
// deliberate bad write.
volatile std::uintptr_t wild_address = 16;

void write_through_wild_pointer(void*) { *reinterpret_cast<volatile int*>(wild_address) = 1; }

TEST_F(StackOverflowDeathTest, OtherFaultsInACaseKeepTheirUsualEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The system kills the process, or a sanitizer reports the write; never status 101.
  const auto usual_end = [](int status) {
    return WIFSIGNALED(status) ? WTERMSIG(status) == SIGSEGV
                               : WIFEXITED(status) && WEXITSTATUS(status) != 101;
  };
  EXPECT_EXIT(run_case("wild_write", write_through_wild_pointer), usual_end, "");
}

#endif

}  // namespace
