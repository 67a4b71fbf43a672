// Faults that are easy to miss: a thread a case started overflowing its stack, a case
// that puts its own crash handler in before a later case crashes, the signals whose
// default is a core dump besides the usual faults, and two crashes among thousands of
// fast cases. Each scenario runs a fixture suite as a child process in every report
// format, alone, with a log file and with XML_OUTPUT_FILE, with the rescue and without:
// the faulting case fails with its message, and the reports are whole either way.
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/rescue_runs.hpp"

namespace {

using namespace rescue_runs;

// ---------------------------------------------------------------------------------------
// The scenarios.

const std::string kSuite = "unseen_faults_suite";
const std::vector<std::string> kNeighbours = {"b_ok_first", "b_ok_second", "y_ok_after_one",
                                              "y_ok_after_two"};
const std::string kRescueOff = "PELL_TEST_RESCUE=0";
constexpr std::size_t kThreads = 4;

std::string overflowed(const std::string& thread) {
  return "thread '" + thread +
         "' has overflowed its stack\nfatal runtime error: stack overflow; PELL_TEST_MIN_STACK "
         "sets the stack size of case threads in bytes";
}

template <class Change>
Scenario with(Scenario scenario, Change change) {
  change(scenario);
  return scenario;
}

std::string crashed(const std::string& signal) { return "test crashed: fatal signal " + signal; }

// The well-behaved cases, `also_passing` and `failing`, on `threads` threads.
Scenario among_neighbours(std::string name, std::string failing, std::string message,
                          std::vector<std::string> also_passing = {}, const char* threads = "2") {
  Scenario scenario;
  scenario.name = std::move(name);
  scenario.program = kSuite;
  scenario.args = {"--test-threads", threads, "_ok_", failing};
  scenario.args.insert(scenario.args.end(), also_passing.begin(), also_passing.end());
  scenario.passing = kNeighbours;
  scenario.passing.insert(scenario.passing.end(), also_passing.begin(), also_passing.end());
  scenario.failing = {std::move(failing)};
  scenario.messages = {std::move(message)};
  return scenario;
}

std::vector<Scenario> make_scenarios() {
  std::vector<Scenario> scenarios = {
      among_neighbours("unnamed_helper_overflows", "m_unnamed_helper_overflows",
                       overflowed("<unnamed>")),
      among_neighbours("named_helper_overflows", "m_named_helper_overflows",
                       overflowed("deep_helper")),
  };
  // Serial, in name order: the handlers are in place when the crashing case runs.
  for (const auto& [crash, message] : std::map<std::string, std::string>{
           {"m_own_handler_then_abort",
            crashed("SIGABRT (abnormal termination, as by std::abort or std::terminate)")},
           {"m_own_handler_then_segv", crashed("SIGSEGV (invalid memory reference)")}}) {
    scenarios.push_back(
        among_neighbours(crash.substr(2), crash, message, {"m_own_handler_installed"}, "1"));
  }
  for (const auto& [signal, meaning] :
       std::map<std::string, std::string>{{"SIGTRAP", "trace/breakpoint trap"},
                                          {"SIGSYS", "bad system call"},
                                          {"SIGXCPU", "CPU time limit exceeded"},
                                          {"SIGXFSZ", "file size limit exceeded"},
                                          {"SIGQUIT", "terminal quit signal"}}) {
    std::string lower = signal;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    scenarios.push_back(among_neighbours("raise_" + lower, "m_raise_" + lower,
                                         crashed(signal + " (" + meaning + ")")));
  }

  Scenario many;
  many.name = "two_crashes_among_thousands";
  many.program = kSuite;
  many.args = {"--test-threads", std::to_string(kThreads), "many_"};
  many.messages = {crashed("SIGSEGV (invalid memory reference)")};
  for (int i = 0; i < 3000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "many_%04d", i);
    many.passing.push_back(name);
  }
  many.passing[1500] = "many_1500_crash";
  many.passing[1501] = "many_1501_crash_later";
  many.failing = {many.passing[1500], many.passing[1501]};
  many.passing.erase(many.passing.begin() + 1500, many.passing.begin() + 1502);
  many.failure_lines = {{"many_1500_crash", "TestResult crashes()"},
                        {"many_1501_crash_later", "TestResult crashes_later()"}};
  scenarios.push_back(many);
  return scenarios;
}

// Without the rescue the run ends at the first crash, so the cases after it may be
// missing. Of two crashes among thousands only the first is reported: the second comes
// once the first is stopped, and finds the run ending; it may have been reported as
// started, never as finished.
Scenario without_rescue(Scenario scenario) {
  scenario.env.push_back(kRescueOff);
  scenario.ends_at_failure = true;
  if (scenario.failing.size() > 1) {
    scenario.passing.insert(scenario.passing.end(), scenario.failing.begin() + 1,
                            scenario.failing.end());
    scenario.failing.resize(1);
  }
  return scenario;
}

const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> all = make_scenarios();
  return all;
}

std::string scenario_name(const testing::TestParamInfo<Scenario>& info) { return info.param.name; }

// Every format, alone and with each extra destination, read as its reader reads it.
void expect_whole_reports(const Scenario& scenario) {
  if (const auto reason = skip_reason(scenario)) GTEST_SKIP() << *reason;
  for (const std::string& broken : broken_runs(scenario)) ADD_FAILURE() << broken;
}

// ---------------------------------------------------------------------------------------
// The tests.

class UnseenFaults : public testing::TestWithParam<Scenario> {};

TEST_P(UnseenFaults, ReportsEveryCaseOnceInEveryFormat) { expect_whole_reports(GetParam()); }

// The first crash ends the run as --fail-fast does: the case fails, every document is
// whole, the status is 101.
TEST_P(UnseenFaults, WithoutRescueEndsAtTheFaultWithTheReportsWhole) {
  expect_whole_reports(without_rescue(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Scenarios, UnseenFaults, testing::ValuesIn(scenarios()), scenario_name);

// The driver takes a stop at once, however fast the other cases end: once the first
// crash is stopped, no case starts but those the driver had started already, one per
// other thread at most. Alone, the crash shows a driver that looks for the stop only now
// and then, which starts the remaining 1,500 cases first; with the second crash, that
// the second one leaves the end of the run whole.
TEST(UnseenFaultsAmongThousands, NoCaseStartsAfterTheFirstCrashWithoutRescue) {
  const Scenario& both = scenarios().back();
  ASSERT_EQ(both.name, "two_crashes_among_thousands");
  if (const auto reason = skip_reason(both)) GTEST_SKIP() << *reason;
  const Scenario alone = with(both, [](Scenario& s) {
    s.name = "one_crash_among_thousands";
    s.args.insert(s.args.end(), {"--skip", "crash_later"});
    s.failing.resize(1);
  });
  struct Row {
    Scenario scenario;
    Output output;
  };
  std::vector<Row> rows;
  for (int i = 0; i < 2; ++i) {
    for (const Scenario* scenario : {&both, &alone})
      rows.push_back({without_rescue(*scenario), {}});
  }
  std::vector<std::function<void()>> jobs;
  for (Row& row : rows) {
    jobs.push_back([&] { row.output = run_scenario(row.scenario, Format::Json, Extra::None); });
  }
  run_all(jobs, kRunsAtOnce);
  for (const Row& row : rows) {
    const Problems problems = check_run(row.scenario, Format::Json, Extra::None, row.output);
    EXPECT_TRUE(problems.empty()) << row.scenario.name << ":\n" << describe(row.output, problems);
    std::size_t late = 0;
    for (const std::string& line : lines_of(row.output.child.err)) {
      late += line == "began after the first crash was stopped" ? 1 : 0;
    }
    EXPECT_LT(late, kThreads) << row.scenario.name << ":\n" << describe(row.output, {});
  }
}

}  // namespace
