// The driver in-process: case threads and their refusals, stack sizes, thread names,
// late failures, long-running notices, serial cases, fail fast and program stops.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "harness/capture/case_output.hpp"
#include "harness/platform/system.hpp"
#include "harness/run/start_config.hpp"
#include "pell/harness/check.hpp"
#include "support.hpp"

namespace {

using pell::harness::TestCase;
using pell::harness::TestResult;

// Sets the name, the kind and the function and leaves every other field at its TestCase default,
// so a test that needs a serial case sets desc.serial on the returned value.
TestCase make_case(std::string_view name, TestResult (*fn)()) {
  TestCase test;
  test.desc.name = name;
  test.desc.kind = pell::harness::TestKind::Integration;
  test.test_fn = fn;
  return test;
}

using run_test::Outcome;

// Runs the driver in this process and hands back its exit status with the text of both output
// streams. The registry holds plain pointers, so the cases must outlive the call. The spawner that
// a config points to is borrowed in the same way.
Outcome run(std::vector<std::string> args, const std::vector<const TestCase*>& registry,
            const pell::harness::StartConfig& config = {},
            std::map<std::string, std::string> env = {}) {
  // Element 0 takes the place of argv[0], so callers list just the options. The vector came in by
  // value, and the insertion leaves the caller's list alone.
  args.insert(args.begin(), "driver_test");
  return run_test::run_in_memory(args, run_test::env_of(std::move(env)), registry, config);
}

// Starts threads through the OS spawner but can refuse, record and report failures.
class TestSpawner : public pell::harness::ThreadSpawner {
 public:
  int refuse_with = 0;  // errno to refuse every spawn with; 0 spawns
  // Makes join() answer true, the answer for a thread that ended by a failure, even when the real
  // thread ended well.
  bool report_late_failure = false;
  // One entry per spawn request in the order they came, refused requests included.
  std::vector<std::size_t> stack_sizes;

  // An empty error_code means the thread is running and handle is set. On a refusal the handle is
  // left untouched, so the driver has nothing to join.
  std::error_code spawn(const pell::harness::ThreadSpec& spec, std::uintptr_t& handle) override {
    stack_sizes.push_back(spec.stack_size);
    // The generic category gives the code its errno meaning, which lets the driver recognise
    // EAGAIN and lets a test rebuild the same message text from the number.
    if (refuse_with != 0) return {refuse_with, std::generic_category()};
    return pell::harness::os_thread_spawner().spawn(spec, handle);
  }
  // The real join is the left operand on purpose: || stops at the first true, so with the operands
  // swapped a set flag would skip the join and leave the thread unjoined.
  bool join(std::uintptr_t handle) override {
    return pell::harness::os_thread_spawner().join(handle) || report_late_failure;
  }
  void detach(std::uintptr_t handle) override { pell::harness::os_thread_spawner().detach(handle); }
};

// Written inside the case and read after run() has returned, so these two need no lock.
std::thread::id seen_thread;
std::string seen_name;

// Notes who is running the case from inside it. The harness's own idea of the thread name is taken
// here, not the one the operating system keeps.
TestResult record_thread() {
  seen_thread = std::this_thread::get_id();
  seen_name = pell::harness::current_thread_name();
  return TestResult::success();
}

// EAGAIN is the error a system gives when it has no room for another thread right now. The driver
// then runs the case itself instead of giving up, and the output must look the same as for a
// spawned case.
TEST(Spawning, WouldBlockRunsTheCaseOnTheDriverThreadUnderItsName) {
  const TestCase test = make_case("records_thread", record_thread);
  TestSpawner spawner;
  spawner.refuse_with = EAGAIN;
  pell::harness::StartConfig config;
  config.spawner = &spawner;
  const Outcome result = run({"--test-threads", "1"}, {&test}, config);
  EXPECT_EQ(result.status, 0) << result.err;
  // run() is called on this thread, so equal ids prove that the case ran inside the call and not
  // on a thread of its own.
  EXPECT_EQ(seen_thread, std::this_thread::get_id());
  EXPECT_EQ(seen_name, "records_thread");
  // The case's name is only borrowed: once the run is over the driver thread must answer to "main"
  // again, or later reports from it would carry the name of a finished case.
  EXPECT_EQ(pell::harness::current_thread_name(), "main");
  EXPECT_NE(result.out.find("test records_thread ... ok\n"), std::string::npos) << result.out;
}

// EPERM stands for every refusal other than EAGAIN. Trying the case on the driver thread is not an
// option here: the program stops with status 101 and a report in the form of a failure of the main
// thread.
TEST(Spawning, AnyOtherRefusalStopsTheProgramAsAFailureOfMain) {
  const TestCase test = make_case("never_runs", record_thread);
  TestSpawner spawner;
  spawner.refuse_with = EPERM;
  pell::harness::StartConfig config;
  config.spawner = &spawner;
  const Outcome result = run({}, {&test}, config);
  EXPECT_EQ(result.status, 101);
  // The head ends right after the file name and its colon. The position that follows is left open,
  // so edits to driver.cpp that shift its lines do not break this test.
  const std::string head = "\nthread 'main' (" +
                           std::to_string(pell::harness::current_thread_os_id()) +
                           ") panicked at harness/run/driver.cpp:";
  // rfind with position 0 can match nowhere but at the very start, so this is a prefix test:
  // nothing may be written to standard error ahead of the report.
  EXPECT_EQ(result.err.rfind(head, 0), 0u) << result.err;
  // The leading ":\n" ties the message to the end of the location line, and the text for EPERM
  // comes from the same category the spawner used, since its wording differs between systems.
  EXPECT_NE(result.err.find(":\nfailed to spawn thread to run test: " +
                            std::generic_category().message(EPERM) + "\n"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.out.find("never_runs"), std::string::npos) << result.out;
}

// Reads the sizes off the spawner, which sees exactly what the driver asks for. Without the
// variable that is 2 << 20 = 2097152 bytes; with it, the number given, even when it is smaller
// than the default.
TEST(Spawning, StackSizeIsTwoMebibytesOrTheVariable) {
  const TestCase test = make_case("records_thread", record_thread);
  TestSpawner spawner;
  pell::harness::StartConfig config;
  config.spawner = &spawner;
  EXPECT_EQ(run({}, {&test}, config).status, 0);
  EXPECT_EQ(run({}, {&test}, config, {{"PELL_TEST_MIN_STACK", "65536"}}).status, 0);
  // Two runs of one case each leave two entries. The comparison comes before the third run, which
  // is about the refusal of a bad value.
  EXPECT_EQ(spawner.stack_sizes, (std::vector<std::size_t>{2 << 20, 65536}));

  // "12k" begins with digits, so this also shows that the whole value has to be a number: it is
  // not read as 12.
  const Outcome bad = run({}, {&test}, config, {{"PELL_TEST_MIN_STACK", "12k"}});
  EXPECT_EQ(bad.status, 101);
  EXPECT_NE(bad.err.find(":\nPELL_TEST_MIN_STACK is `12k`, should be a number.\n"),
            std::string::npos)
      << bad.err;
  EXPECT_EQ(bad.out, "") << "stops before any report";
}

// Filled on the case's thread by record_os_name and read after the run.
std::string seen_os_name;

// The name the operating system keeps for the calling thread.
std::string os_name_of_this_thread() {
#ifdef _WIN32
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  // The function is looked up at run time because older Windows versions do not export it, and a
  // direct call would keep the program from loading there. The step through void (*)() is the
  // usual way to turn a FARPROC into another function type without a compiler warning.
  const auto get_description = reinterpret_cast<GetDescription>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  // This exact text is what the test below compares with to decide on a skip, so the two must
  // change together.
  if (get_description == nullptr) return "(no thread descriptions here)";
  // The system allocates the string and the caller owns it, hence the LocalFree once it has been
  // converted.
  PWSTR wide = nullptr;
  if (FAILED(get_description(GetCurrentThread(), &wide))) return "";
  // Zero-filled, and the conversion is told of one byte less than the size, so the last byte stays
  // 0 and the text is terminated even if the name does not fit.
  char name[256] = {};
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, name, sizeof name - 1, nullptr, nullptr);
  LocalFree(wide);
  return name;
#else
  // Linux needs room for 16 bytes here, 15 of name and the terminator; a smaller buffer makes the
  // call fail.
  char name[64] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
#endif
}

// Has to run as the case itself, because the query below it asks about the calling thread.
TestResult record_os_name() {
  seen_os_name = os_name_of_this_thread();
  return TestResult::success();
}

// Uses the default config, so the threads come from the system's spawner. The short name shows
// that a name arrives whole; the long one, 23 characters, shows what the platform's limit leaves
// of it.
TEST(Spawning, OsThreadCarriesTheCaseNameCutToTheOsLimit) {
  const TestCase short_name = make_case("short_name", record_os_name);
  EXPECT_EQ(run({}, {&short_name}).status, 0);
  // Decided after the first run because the lookup happens inside the case. Without the skip, the
  // marker text would be compared with a name.
  if (seen_os_name == "(no thread descriptions here)")
    GTEST_SKIP() << "this Windows names no threads";
  EXPECT_EQ(seen_os_name, "short_name");
  const TestCase long_name = make_case("a_rather_long_case_name", record_os_name);
  EXPECT_EQ(run({}, {&long_name}).status, 0);
#ifdef _WIN32
  EXPECT_EQ(seen_os_name, "a_rather_long_case_name");
#else
  EXPECT_EQ(seen_os_name, "a_rather_long_c");  // Linux keeps 15 bytes
#endif
}

// The limit counts bytes and is passed in, so the cut can be tested on any system. A name of
// exactly 15 bytes stays whole and one of 27 keeps its first 15. In the last row 14 letters come
// before a two-byte character in bytes 15 and 16; cutting at 15 would keep half of it, so the
// result falls back to 14 bytes.
TEST(OsThreadName, CutsAtTheLimitWithoutSplittingACharacter) {
  using pell::harness::detail::os_thread_name;
  EXPECT_EQ(os_thread_name("short_name", 15), "short_name");
  EXPECT_EQ(os_thread_name("exactly_fifteen", 15), "exactly_fifteen");
  EXPECT_EQ(os_thread_name("removes_every_stale_session", 15), "removes_every_s");
  // "é" is two bytes that would straddle the limit.
  EXPECT_EQ(os_thread_name("abcdefghijklmn\xc3\xa9z", 15), "abcdefghijklmn");
}

// The case returns success and its thread then ends by a failure, which shows up only at the join.
// The result line must therefore wait for the join: printed earlier it would say "ok".
TEST(LateFailure, ThreadEndingByAFailureAfterOkFailsTheCase) {
  const TestCase test = make_case("records_thread", record_thread);
  TestSpawner spawner;
  spawner.report_late_failure = true;
  pell::harness::StartConfig config;
  config.spawner = &spawner;
  const Outcome result = run({"--test-threads", "1"}, {&test}, config);
  EXPECT_EQ(result.status, 101);
  EXPECT_NE(result.out.find("test records_thread ... FAILED\n"), std::string::npos) << result.out;
  // The note tells a reader why a case whose body succeeded is listed as failed.
  EXPECT_NE(result.out.find("note: panicked after reporting success"), std::string::npos)
      << result.out;
}

// 100 ms gives the driver time to notice a passed deadline while the case is still running.
TestResult sleep_briefly() {
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return TestResult::success();
}

// With two threads the driver waits for results and can look at deadlines meanwhile. The notice is
// extra: the case still gets its usual result line.
TEST(LongRunning, ParallelRunReportsACaseOnceAndStillReportsItsResult) {
  const TestCase test = make_case("sleeps_briefly", sleep_briefly);
  pell::harness::StartConfig config;
  config.long_running_seconds = 0;  // every running case is past its deadline at once
  const Outcome parallel = run({"--test-threads", "2"}, {&test}, config);
  EXPECT_EQ(parallel.status, 0);
  const std::string notice = "test sleeps_briefly has been running for over 0 seconds\n";
  const auto first = parallel.out.find(notice);
  ASSERT_NE(first, std::string::npos) << parallel.out;
  // Starts one character past the first match, so a hit here could only be a second notice.
  EXPECT_EQ(parallel.out.find(notice, first + 1), std::string::npos) << "reported twice:\n"
                                                                     << parallel.out;
  EXPECT_NE(parallel.out.find("test sleeps_briefly ... ok\n"), std::string::npos) << parallel.out;

  // Same case and same deadline of 0 seconds, but with one thread no notice is expected.
  const Outcome serial = run({"--test-threads", "1"}, {&test}, config);
  EXPECT_EQ(serial.out.find("has been running"), std::string::npos) << serial.out;
}

// What the cases of a mixed run saw: plain cases, serial ones, and whether they met.
std::atomic<int> plain_running{0};
// Goes above 1 only if two serial cases overlap.
std::atomic<int> serial_running{0};
// High-water mark over all runs of the test. It proves that plain cases did share the time,
// without which zero overlaps would mean little.
std::atomic<int> most_plain_at_once{0};
// Counts forbidden meetings, seen from either side. It is not reset between runs, so one meeting
// in any run keeps it above 0.
std::atomic<int> overlaps{0};

// Looks for a serial case on entry and again just before leaving, and pushes up the high-water
// mark in between.
TestResult plain_case() {
  // The value after the increment counts this case too, so 2 means that one other is running.
  const int now = ++plain_running;
  int most = most_plain_at_once.load();
  // Raises the maximum without a lock. A failed exchange reloads `most`, and the loop ends once
  // another thread has stored as much or more: with now = 3 and most = 2 it stores 3, but if
  // another case stored 4 first, most becomes 4 and nothing is written.
  while (now > most && !most_plain_at_once.compare_exchange_weak(most, now)) {
  }
  // Each side announces itself before looking at the other, so a meeting is always seen.
  if (serial_running.load() != 0) ++overlaps;
  // Until two plain cases have met, each lingers a while: a thread's start can take
  // longer than a short case (under an emulator), and then no two would ever meet.
  for (int i = 0; i < 100 && most_plain_at_once.load() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Keeps the case in flight a little longer so that a serial case started by mistake falls
  // between the two looks.
  std::this_thread::sleep_for(std::chrono::microseconds(300));
  if (serial_running.load() != 0) ++overlaps;
  // Comes after the second look, so this case stays visible to a serial one for as long as it is
  // checking.
  --plain_running;
  return TestResult::success();
}

// Must find itself the only serial case and no plain one, at the start and again after a pause.
// The increment returns 1 for a lone case; a second serial case beside it would get 2 and count a
// meeting.
TestResult serial_case() {
  if (++serial_running != 1 || plain_running.load() != 0) ++overlaps;
  std::this_thread::sleep_for(std::chrono::microseconds(300));
  if (serial_running.load() != 1 || plain_running.load() != 0) ++overlaps;
  --serial_running;
  return TestResult::success();
}

// Sixteen cases, five serial and eleven plain, run under 3 thread counts and 25 seeds each, 75
// runs in all. The seeds move the serial cases about, so they meet many different neighbours and
// positions.
TEST(SerialCases, NeverRunBesideAnotherCaseWhileTheRestRunInParallel) {
  std::vector<std::string> names;
  // Counting from 100 to 115 keeps the names equally long, so their order by name is also their
  // order by index. All strings are in place before a case takes a view of one, since growing the
  // vector would move them.
  for (int i = 0; i < 16; ++i) names.push_back("case_" + std::to_string(100 + i));
  std::vector<TestCase> cases;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Serial cases first, last, side by side, and between plain ones.
    const bool serial = i == 0 || i == 5 || i == 6 || i == 11 || i == 15;
    cases.push_back(make_case(names[i], serial ? serial_case : plain_case));
    cases.back().desc.serial = serial;
  }
  // Filled after `cases` is complete: a later push_back there could move the elements and leave
  // these pointers dangling.
  std::vector<const TestCase*> registry;
  for (const TestCase& test : cases) registry.push_back(&test);
  for (const char* threads : {"2", "3", "8"}) {
    for (int seed = 0; seed < 25; ++seed) {
      SCOPED_TRACE(std::string("threads ") + threads + ", seed " + std::to_string(seed));
      const Outcome result = run({"-Z", "unstable-options", "--shuffle-seed", std::to_string(seed),
                                  "--test-threads", threads},
                                 registry, {}, {{"PELL_TEST_BOOTSTRAP", "1"}});
      // ASSERT ends the test at the first bad run, and the trace above names its thread count and
      // seed, enough to repeat it.
      ASSERT_EQ(result.status, 0) << result.out << result.err;
      ASSERT_NE(result.out.find("16 passed;"), std::string::npos) << result.out;
      ASSERT_EQ(overlaps.load(), 0) << result.out;
    }
  }
  // Plain cases still ran side by side.
  EXPECT_GT(most_plain_at_once.load(), 1);
}

// A case that runs alone in a parallel run still gets its notice, unlike a case in a run with
// --test-threads 1, which gets none.
TEST(SerialCases, KeepTheirLongRunningNotice) {
  TestCase alone = make_case("sleeps_alone", sleep_briefly);
  alone.desc.serial = true;
  const TestCase beside = make_case("sleeps_beside", sleep_briefly);
  pell::harness::StartConfig config;
  config.long_running_seconds = 0;
  const Outcome result = run({"--test-threads", "2"}, {&alone, &beside}, config);
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("test sleeps_alone has been running for over 0 seconds\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("test sleeps_alone ... ok\n"), std::string::npos) << result.out;
}

// Set by the test once run() has returned. Until then the blocked case cannot end.
std::atomic<bool> release_blocked{false};
// Tells the test that the abandoned thread has got through the case body.
std::atomic<bool> blocked_done{false};

TestResult fails_at_once() { return TestResult::failure("first failure"); }

TestResult blocks_until_released() {
  while (!release_blocked.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  blocked_done = true;
  return TestResult::success();
}

// Two threads let both cases start, and the blocked one cannot finish by itself, so the failure
// has to be what ends the run.
TEST(FailFast, FirstFailureEndsTheRunAndAbandonedCasesAreNeverReported) {
  const TestCase blocks = make_case("blocks", blocks_until_released);
  const TestCase fails = make_case("fails", fails_at_once);
  const Outcome result = run({"-Z", "unstable-options", "--fail-fast", "--test-threads", "2"},
                             {&blocks, &fails}, {}, {{"PELL_TEST_BOOTSTRAP", "1"}});
  // The order matters: the release comes after run() has returned, so a driver that waited for the
  // blocked case would hang here instead of passing.
  release_blocked = true;
  EXPECT_EQ(result.status, 101);
  EXPECT_NE(result.out.find("test fails ... FAILED\n"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("test blocks"), std::string::npos) << result.out;
  // The totals leave the abandoned case out as well: it is neither passed nor failed.
  EXPECT_NE(result.out.find("0 passed; 1 failed;"), std::string::npos) << result.out;
  // The abandoned case still finishes on its own thread.
  for (int i = 0; i < 5000 && !blocked_done; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The wait above gives the thread at least five seconds before this counts as a failure.
  EXPECT_TRUE(blocked_done);
}

// A shuffle without a given seed takes one from the clock. Five seconds before the epoch there is
// no non-negative time to use, so the program stops with status 101 and a report that points at
// plan.cpp.
TEST(ProgramStop, WallClockBefore1970StopsAShuffledRun) {
  const TestCase test = make_case("records_thread", record_thread);
  pell::harness::StartConfig config;
  config.wall_clock = [] {
    return std::chrono::system_clock::time_point(std::chrono::seconds(-5));
  };
  const Outcome result =
      run({"-Z", "unstable-options", "--shuffle"}, {&test}, config, {{"PELL_TEST_BOOTSTRAP", ""}});
  EXPECT_EQ(result.status, 101);
  EXPECT_NE(result.err.find(") panicked at harness/run/plan.cpp:"), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find(":\nFailed to get system time\n"), std::string::npos) << result.err;
}

// The fake clock stands at 2 seconds after the epoch, which is 2 * 1000000000 nanoseconds, the
// seed in the heading. A printed seed lets a user repeat the order.
TEST(ProgramStop, WallClockSeedsAShuffleWithItsNanoseconds) {
  const TestCase test = make_case("records_thread", record_thread);
  pell::harness::StartConfig config;
  config.wall_clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(2)); };
  const Outcome result =
      run({"-Z", "unstable-options", "--shuffle"}, {&test}, config, {{"PELL_TEST_BOOTSTRAP", ""}});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("running 1 test (shuffle seed: 2000000000)\n"), std::string::npos)
      << result.out;
}

}  // namespace
