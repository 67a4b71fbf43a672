// The rescue: a case that misbehaves in a way the process cannot survive (a fault on its
// thread or on one it started, a corrupted heap or stack, a hang no park request ends,
// ending the process, overflowing its stack) fails, and the run still ends as one run.
// Each scenario runs a fixture suite as a child process in every report format, alone,
// with a log file and with XML_OUTPUT_FILE, and reads the reports as their readers do:
// every selected case exactly once, counts that add up, one JSON stream, one well-formed
// JUnit document, the misbehaving case's message, the exit status.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/json.hpp"
#include "tests/support/rescue_runs.hpp"
#include "tests/support/xml.hpp"

namespace {

using namespace rescue_runs;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------
// The scenarios.

const std::string kSuite = "rescue_suite";
const std::string kMany = "rescue_many_suite";
const std::vector<std::string> kNeighbours = {"b_ok_first", "b_ok_second", "l_ok_slow_neighbour",
                                              "y_ok_after_one", "y_ok_after_two"};
const std::string kTimeout = "PELL_TEST_TIMEOUT=1";

const std::string kSegv = "test crashed: fatal signal SIGSEGV (invalid memory reference)";
const std::string kAbrt =
    "test crashed: fatal signal SIGABRT (abnormal termination, as by std::abort or "
    "std::terminate)";
const std::string kTimedOut = "test timed out after 1 s (PELL_TEST_TIMEOUT)";
const std::string kEnded =
    "test ended the process (std::exit or std::quick_exit) while the run was in progress";

// The well-behaved cases and `misbehaving`, on `threads` threads.
Scenario among_neighbours(std::string name, std::vector<std::string> misbehaving,
                          std::vector<std::string> messages, const char* threads = "2") {
  Scenario scenario;
  scenario.name = std::move(name);
  scenario.program = kSuite;
  scenario.args = {"--test-threads", threads, "_ok_"};
  scenario.args.insert(scenario.args.end(), misbehaving.begin(), misbehaving.end());
  scenario.passing = kNeighbours;
  scenario.failing = std::move(misbehaving);
  scenario.messages = std::move(messages);
  return scenario;
}

template <class Change>
Scenario with(Scenario scenario, Change change) {
  change(scenario);
  return scenario;
}

Scenario intercepted(Scenario scenario, std::vector<Interception> interceptions) {
  scenario.interceptions = std::move(interceptions);
  return scenario;
}

// Serial, so the cases after the one that hangs are still to run when it times out.
Scenario timing_out(std::string name, std::string hanging) {
  Scenario scenario = among_neighbours(std::move(name), {std::move(hanging)}, {kTimedOut}, "1");
  scenario.env = {kTimeout};
  return scenario;
}

std::vector<Scenario> make_scenarios() {
  std::vector<Scenario> scenarios = {
      among_neighbours("segv_on_case_thread", {"m_segv_case_thread"}, {kSegv}),
      among_neighbours("two_crashes_at_once", {"m_two_crashes_left", "m_two_crashes_right"},
                       {kSegv}, "8"),
      intercepted(among_neighbours("double_free", {"m_double_free"}, {kAbrt}),
                  {{Sanitizer::Address, "the address sanitizer reports the double free first"},
                   {Sanitizer::Thread, "the thread sanitizer's allocator lets a double free by"}}),
      timing_out("allocates_until_timed_out", "m_allocates_until_timed_out"),
      // The stack protector aborts, or the return lands on the pattern.
      intercepted(among_neighbours("smashed_stack", {"m_smashed_stack"}, {kSegv, kAbrt}),
                  {{Sanitizer::Address,
                    "the address sanitizer reports the overrun before the function returns"}}),
      among_neighbours("crash_on_helper_thread", {"m_crash_on_helper_thread"}, {kSegv}),
      among_neighbours("thread_local_crashes_on_exit", {"m_thread_local_crashes_on_exit"}, {kSegv}),
      with(timing_out("thread_local_hangs_on_exit", "m_thread_local_hangs_on_exit"),
           [](Scenario& s) { s.needs_rescue = true; }),
      with(timing_out("blocks_signals_then_spins", "m_blocks_signals_then_spins"),
           [](Scenario& s) { s.needs_rescue = true; }),
      // Nothing misbehaves: each case checks its child's end itself.
      intercepted(with(among_neighbours("fork_children", {}, {}),
                       [](Scenario& s) {
                         s.args.push_back("m_fork_child_");
                         s.passing.insert(s.passing.end(),
                                          {"m_fork_child_aborts", "m_fork_child_exits_3",
                                           "m_fork_child_returns"});
                         s.status = "0";
                       }),
                  {{Sanitizer::Address,
                    "the leak checker runs when a forked child exits, misses the threads the "
                    "child does not have, and changes its exit status"},
                   {Sanitizer::Thread,
                    "the thread sanitizer's runtime fails a check of its own when the thread "
                    "of a forked child ends"}}),
      among_neighbours("stack_overflow", {"m_stack_overflow"},
                       {"thread 'm_stack_overflow' has overflowed its stack\n"
                        "fatal runtime error: stack overflow; PELL_TEST_MIN_STACK sets the "
                        "stack size of case threads in bytes"}),
      with(among_neighbours("exit_while_neighbour_runs", {"m_exit_while_neighbour_runs"}, {kEnded}),
           [](Scenario& s) { s.slow_reader = true; }),
      // Serial: the first crash comes before anything was reported, the last after all.
      among_neighbours("crash_first", {"a_crash_first"}, {kSegv}, "1"),
      among_neighbours("crash_last", {"z_crash_last"}, {kSegv}, "1"),
  };

  Scenario many;
  many.name = "hundred_crashes_in_a_thousand";
  many.program = kMany;
  many.args = {"--test-threads", "4", "case_"};
  many.messages = {kSegv};
  for (int i = 0; i < 1000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, i % 10 == 9 ? "case_%04d_crash" : "case_%04d", i);
    (i % 10 == 9 ? many.failing : many.passing).push_back(name);
  }
  scenarios.push_back(many);

  // No thread can be started: the driver runs every case, the hanging one too.
  Scenario driver;
  driver.name = "hang_on_driver_thread";
  driver.program = kMany;
  driver.args = {"--skip", "crash", "case_000", "hang_on_driver"};
  driver.env = {"RESCUE_REFUSE_THREADS=1", kTimeout};
  for (int i = 0; i < 9; ++i) driver.passing.push_back("case_000" + std::to_string(i));
  driver.failing = {"hang_on_driver"};
  driver.needs_rescue = true;
  driver.messages = {kTimedOut};
  // The timer's signal reaches the driver only when it calls into the thread sanitizer's
  // runtime, which the spinning case never does.
  driver.interceptions = {
      {Sanitizer::Thread,
       "the thread sanitizer holds signals back from a thread that never calls into it"}};
  scenarios.push_back(driver);
  return scenarios;
}

const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> all = make_scenarios();
  return all;
}

const Scenario& scenario_named(std::string_view name) {
  const auto found = std::find_if(scenarios().begin(), scenarios().end(),
                                  [&](const Scenario& scenario) { return scenario.name == name; });
  if (found == scenarios().end()) throw std::logic_error("no scenario " + std::string(name));
  return *found;
}

std::string scenario_name(const testing::TestParamInfo<Scenario>& info) { return info.param.name; }

// ---------------------------------------------------------------------------------------
// The tests.

class Rescue : public testing::TestWithParam<Scenario> {};

// Every format, alone and with each extra destination, read as its reader reads it.
TEST_P(Rescue, ReportsEveryCaseOnceInEveryFormat) {
  const Scenario& scenario = GetParam();
  if (const auto reason = skip_reason(scenario)) GTEST_SKIP() << *reason;
  for (const std::string& broken : broken_runs(scenario)) ADD_FAILURE() << broken;
}

// Without the rescue the run ends at the misbehaving case, as it always has.
TEST_P(Rescue, TurnedOffEndsTheRunWith101) {
  const Scenario& scenario = GetParam();
  if (const auto reason = skip_reason(scenario)) GTEST_SKIP() << *reason;
  if (scenario.failing.empty()) GTEST_SKIP() << "nothing misbehaves in this scenario";
  if (scenario.needs_rescue) GTEST_SKIP() << "without the rescue nothing can end this case";
  const Output output = run_scenario(scenario, Format::Pretty, Extra::None, {"PELL_TEST_RESCUE=0"});
  EXPECT_EQ(output.child.status, "101") << describe(output, {});
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Rescue, testing::ValuesIn(scenarios()), scenario_name);

// Two cases crashing in the same instant, over and over: each run still writes one whole
// JSON stream.
TEST(RescueRepeated, TwoCrashesAtOnceAlwaysGiveOneValidStream) {
  const Scenario& scenario = scenario_named("two_crashes_at_once");
  if (const auto reason = skip_reason(scenario)) GTEST_SKIP() << *reason;
  constexpr std::size_t kRuns = 100;
  std::vector<Output> outputs(kRuns);
  std::vector<std::function<void()>> jobs;
  for (Output& output : outputs) {
    jobs.push_back([&] { output = run_scenario(scenario, Format::Json, Extra::None); });
  }
  run_all(jobs, kRunsAtOnce);
  std::size_t bad = 0;
  for (std::size_t i = 0; i < kRuns; ++i) {
    const Problems problems = check_run(scenario, Format::Json, Extra::None, outputs[i]);
    if (problems.empty()) continue;
    // The first bad run in full; the count tells how common it is.
    if (bad++ == 0) ADD_FAILURE() << "run " << i << ":\n" << describe(outputs[i], problems);
  }
  EXPECT_EQ(bad, 0u) << "of " << kRuns << " runs";
}

// --fail-fast ends the run at the first failure, a crash or an exit too; the cases after
// it are left out, and the report is still whole.
TEST(RescueFailFast, EndsTheRunAtTheFaultWithTheReportWhole) {
  struct Row {
    Scenario scenario;
    Format format;
    Output output;
  };
  std::vector<Row> rows;
  for (const char* name : {"segv_on_case_thread", "exit_while_neighbour_runs"}) {
    const Scenario fail_fast = with(scenario_named(name), [](Scenario& s) { s.fail_fast = true; });
    if (const auto reason = skip_reason(fail_fast)) GTEST_SKIP() << *reason;
    for (const Format format : {Format::Pretty, Format::Json, Format::Junit}) {
      rows.push_back({fail_fast, format, {}});
    }
  }
  std::vector<std::function<void()>> jobs;
  for (Row& row : rows) {
    jobs.push_back([&] { row.output = run_scenario(row.scenario, row.format, Extra::None); });
  }
  run_all(jobs, kRunsAtOnce);
  for (const Row& row : rows) {
    const Problems problems = check_run(row.scenario, row.format, Extra::None, row.output);
    EXPECT_TRUE(problems.empty()) << row.scenario.name << " " << format_name(row.format) << ":\n"
                                  << describe(row.output, problems);
  }
}

// The readers above are only as good as what they refuse.
// A journal handed over that is not this run's own is never trusted: the run stops with
// 101 and says why, rather than run finished cases again or report nothing.
TEST(RescueJournal, OneThatCannotBeReadStopsTheRun) {
  if (!fs::exists(program_path(kSuite))) GTEST_SKIP() << kSuite << " is not built";
  // Inherited by the child: a memory file that holds no journal.
  const int garbage = ::memfd_create("not-a-journal", 0);
  ASSERT_GE(garbage, 0);
  const std::string bytes(8192, 'x');
  ASSERT_EQ(::write(garbage, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  const struct Row {
    std::string handle;
    std::string why;
  } rows[] = {
      {"soon", "the handle `soon` is not a number"},
      {"1000", "the handle 1000 does not lead to a journal"},
      {"1", "the handle 1 does not lead to a journal"},  // standard output, not a memory file
      {std::to_string(garbage), "its header is damaged"},
  };
  for (const Row& row : rows) {
    const test_support::Finished child =
        test_support::run({.args = {kSuite, "_ok_"},
                           .env = {"PELL_TEST_RESCUE_JOURNAL=" + row.handle},
                           .program = program_path(kSuite).string()});
    EXPECT_EQ(child.status, "101") << row.handle;
    EXPECT_EQ(child.out, "") << row.handle;
    EXPECT_EQ(child.err,
              "error: the journal this run was handed by the image before this one cannot be "
              "read (" +
                  row.why + "); the run stops rather than run finished cases again\n")
        << row.handle;
  }
  ::close(garbage);
}

TEST(ReportReaders, RefuseWhatIsNotOneWellFormedDocument) {
  const struct {
    std::string_view text;
    bool valid;
  } json_rows[] = {
      {R"({ "type": "test", "n": [1, -0.5e+3, true, null], "s": "a\"\u00e9\ud83d\ude00" })", true},
      {"\"caf\xc3\xa9\"", true},
      {"{}", true},
      {"", false},
      {R"({"a": 1,})", false},
      {R"({"a": 1} {"b": 2})", false},
      {R"({"a": 1, "a": 2})", false},
      {R"({"a": 01})", false},
      {R"({"a": 1.})", false},
      {"\"a\tb\"", false},
      {R"("\ud800")", false},
      {R"("\x")", false},
      {"\"\xc0\xaf\"", false},
      {"\"\xed\xa0\x80\"", false},
      {"{'a': 1}", false},
      {"[1, 2", false},
      {"tru", false},
  };
  for (const auto& row : json_rows) {
    std::string error;
    EXPECT_EQ(test_support::json::parse(row.text, error).has_value(), row.valid) << row.text << "\n"
                                                                                 << error;
  }
  std::string error;
  const auto value = test_support::json::parse(R"({"s": "x\n\u00e9", "n": 12})", error);
  ASSERT_TRUE(value) << error;
  EXPECT_EQ(value->string_at("s"), "x\n\xc3\xa9");
  EXPECT_EQ(value->count_at("n"), 12u);

  const struct {
    std::string_view text;
    bool valid;
  } xml_rows[] = {
      {R"(<?xml version="1.0" encoding="UTF-8"?><a x="1" y='&lt;&#x41;'><b/>t<![CDATA[<]]>&#xA;</a>)"
       "\n",
       true},
      {"<!-- c --><a><?pi data?></a><!-- d -->", true},
      {"", false},
      {"<a></b>", false},
      {"<a>", false},
      {"<a/><b/>", false},
      {"<a/>text", false},
      {R"(<a x="1" x="2"/>)", false},
      {R"(<a x=1/>)", false},
      {R"(<a x="<"/>)", false},
      {"<a>&nbsp;</a>", false},
      {"<a>&#0;</a>", false},
      {"<a>a & b</a>", false},
      {"<a>]]></a>", false},
      {"<a><![CDATA[x</a>", false},
      {"<a><!-- a -- b --></a>", false},
      {"<a>\x01</a>", false},
      {"<a>\xff</a>", false},
      {" <?xml version=\"1.0\"?><a/>", false},
      {"<?xml encoding=\"UTF-8\"?><a/>", false},
      {"<!DOCTYPE a><a/>", false},
  };
  for (const auto& row : xml_rows) {
    EXPECT_EQ(test_support::xml::parse(row.text, error).has_value(), row.valid) << row.text << "\n"
                                                                                << error;
  }
  const auto root =
      test_support::xml::parse(R"(<r><c n="a&amp;b">x<![CDATA[y]]>&#xA;</c></r>)", error);
  ASSERT_TRUE(root) << error;
  ASSERT_EQ(root->children_named("c").size(), 1u);
  EXPECT_EQ(*root->children_named("c").front()->attribute("n"), "a&b");
  EXPECT_EQ(root->children_named("c").front()->text, "xy\n");
}

}  // namespace
