// Thread-spawn refusals in parallel runs, through an injected spawner: a would-block
// refusal runs that case on the driver thread while other cases keep their threads; any
// other refusal stops the program at once and abandons the cases still running.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "harness/capture/case_output.hpp"
#include "harness/run/start_config.hpp"
#include "pell/harness/check.hpp"
#include "tests/support/redirect.hpp"

namespace {

using pell::harness::TestCase;
using pell::harness::TestResult;

using test_support::CapturedStdio;

// Starts OS threads, except that it refuses the spawns its rule picks.
class RefusingSpawner : public pell::harness::ThreadSpawner {
 public:
  // The rule gets the zero-based number of the spawn attempt and returns an errno value; 0 lets
  // the spawn through.
  explicit RefusingSpawner(std::function<int(std::size_t)> refusal)
      : refusal_(std::move(refusal)) {}

  std::error_code spawn(const pell::harness::ThreadSpec& spec, std::uintptr_t& handle) override {
    // The count goes up on refused attempts too, so the rule numbers attempts and not started
    // threads. A refusal returns before `handle` is written, and it carries the errno in the
    // generic category, whose message text the ENOMEM test looks for.
    if (const int error = refusal_(spawns_++); error != 0) return {error, std::generic_category()};
    return pell::harness::os_thread_spawner().spawn(spec, handle);
  }
  bool join(std::uintptr_t handle) override {
    // Handles come from the OS spawner in spawn(), so joining and detaching must go back to that
    // same spawner.
    return pell::harness::os_thread_spawner().join(handle);
  }
  void detach(std::uintptr_t handle) override { pell::harness::os_thread_spawner().detach(handle); }

 private:
  std::function<int(std::size_t)> refusal_;
  // A plain counter without a lock, so spawn() must not be called from two threads at once.
  std::size_t spawns_ = 0;
};

// Cases insert from several threads at a time, hence the lock in record(). The test body clears
// and compares the set without it, before and after run_tests.
std::mutex seen_mutex;
// A multiset keeps duplicates, so a case that ran twice makes the comparison fail where a set
// would hide it.
std::multiset<std::string> seen_names;
std::atomic<int> on_caller_thread{0};
// Must be set before the run starts, because record() reads it without a lock from the case
// threads.
std::thread::id caller;

TestResult record() {
  std::lock_guard<std::mutex> lock(seen_mutex);
  // The name is read while the case runs. On the driver thread it must therefore be the case's
  // name for that time, or the set would hold "main" instead.
  seen_names.insert(std::string(pell::harness::current_thread_name()));
  if (std::this_thread::get_id() == caller) ++on_caller_thread;
  return TestResult::success();
}

// An environment that sets nothing.
std::optional<std::string> no_variables(std::string_view) { return std::nullopt; }

// Numbering from 10 keeps two digits in the names used here, so alphabetical order is also numeric
// order: 12 names run from case_10 to case_21.
std::vector<std::string> case_names(std::size_t count) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) names.push_back("case_" + std::to_string(10 + i));
  return names;
}

TEST(SpawnRefusal, WouldBlockRunsThoseCasesOnTheDriverThreadAndTheRestOnTheirOwn) {
  const std::vector<std::string> names = case_names(12);
  // Sized once, before the registry takes pointers to the elements; growing the vector later would
  // leave those pointers dangling.
  std::vector<TestCase> cases(names.size());
  std::vector<const TestCase*> registry;
  for (std::size_t i = 0; i < names.size(); ++i) {
    cases[i].desc.name = names[i];
    cases[i].test_fn = record;
    registry.push_back(&cases[i]);
  }
  // With true, all 12 spawns are refused and all cases run on the driver thread. With false,
  // attempts 0, 2, 4, 6, 8 and 10 are refused, which leaves six cases there and six on threads of
  // their own.
  for (const bool every_spawn : {true, false}) {
    seen_names.clear();
    on_caller_thread = 0;
    caller = std::this_thread::get_id();
    RefusingSpawner spawner(
        [every_spawn](std::size_t n) { return every_spawn || n % 2 == 0 ? EAGAIN : 0; });
    pell::harness::StartConfig config;
    config.spawner = &spawner;
    CapturedStdio stdio;
    const std::vector<std::string> args{"spawn_refusal_test", "--test-threads", "4"};
    const int status = pell::harness::run_tests(args, no_variables, registry, config);
    const auto [out, err] = stdio.finish();
    EXPECT_EQ(status, 0) << err;
    EXPECT_NE(out.find("test result: ok. 12 passed;"), std::string::npos) << out;
    // Each case ran once, under its own name.
    EXPECT_EQ(seen_names, std::multiset<std::string>(names.begin(), names.end()));
    EXPECT_EQ(on_caller_thread, every_spawn ? 12 : 6);
    EXPECT_EQ(pell::harness::current_thread_name(), "main")
        << "the driver thread gets its own name back";
  }
}

std::atomic<bool> release{false};
std::atomic<int> released{0};

TestResult block_until_released() {
  while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ++released;
  return TestResult::success();
}

TEST(SpawnRefusal, AnyOtherRefusalStopsAtOnceAndAbandonsTheRunningCases) {
  const std::vector<std::string> names = case_names(4);
  std::vector<TestCase> cases(names.size());
  std::vector<const TestCase*> registry;
  for (std::size_t i = 0; i < names.size(); ++i) {
    cases[i].desc.name = names[i];
    cases[i].test_fn = block_until_released;
    registry.push_back(&cases[i]);
  }
  // Attempts 0 and 1 start threads that block; attempt 2 gets ENOMEM, so exactly two cases are
  // running when the run stops.
  RefusingSpawner spawner([](std::size_t n) { return n == 2 ? ENOMEM : 0; });
  pell::harness::StartConfig config;
  config.spawner = &spawner;
  CapturedStdio stdio;
  const std::vector<std::string> args{"spawn_refusal_test", "--test-threads", "4"};
  const int status = pell::harness::run_tests(args, no_variables, registry, config);
  const auto [out, err] = stdio.finish();
  // Set only after run_tests has returned. A runner that waited for its blocked cases would never
  // get this far, so reaching this line already shows that they were abandoned.
  release = true;
  EXPECT_EQ(status, 101);
  EXPECT_NE(err.find(":\nfailed to spawn thread to run test: " +
                     std::generic_category().message(ENOMEM) + "\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(out.find(" ... ok"), std::string::npos) << "abandoned cases are never reported:\n"
                                                    << out;
  EXPECT_EQ(out.find("test result"), std::string::npos) << out;
  // The two cases that had started still finish on their own threads.
  for (int i = 0; i < 5000 && released < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The loop above polls at most 5000 times, 1 ms apart, so a thread that never finishes fails
  // this check instead of hanging the test.
  EXPECT_EQ(released, 2);
}

}  // namespace

// An empty environment lookup is "no environment" everywhere, the stack-size read
// included: calling it would stop the run with "bad_function_call".
TEST(SpawnRefusal, AnEmptyEnvironmentLookupMeansNoVariables) {
  pell::harness::TestCase test;
  test.desc.name = "records";
  test.test_fn = record;
  const std::vector<const pell::harness::TestCase*> registry{&test};
  CapturedStdio stdio;
  const std::vector<std::string> args{"spawn_refusal_test"};
  const int status = pell::harness::run_tests(args, pell::harness::EnvLookup{}, registry);
  const auto [out, err] = stdio.finish();
  EXPECT_EQ(status, 0) << err;
}
