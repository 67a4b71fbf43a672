// End to end: runs the built test programs as processes and compares their whole
// standard output, standard error, exit status and log file with golden files under
// tests/e2e, after masking what varies from run to run (times, thread ids, benchmark
// figures). Set PELL_UPDATE_GOLDEN=1 to rewrite the golden files from this build.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "harness/faults/backtrace.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/files.hpp"
#include "tests/support/golden.hpp"
#include "tests/support/json.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xml.hpp"

namespace {

namespace fs = std::filesystem;

enum class Stdout { File, DevFull };

struct Scenario {
  std::string name;  // golden file stem
  std::string program;
  std::vector<std::string> args;  // "{LOG}" stands for a fresh log-file path
  std::vector<std::string> env;   // NAME=value; nothing else is inherited
  Stdout stdout_to = Stdout::File;
  bool sort_lines = false;  // parallel runs report in completion order
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

fs::path program_path(const std::string& program) {
  if (program == "cli_parse") return test_support::cli_parse_path();
  return fs::path(PELL_BINARY_DIR) / "tests" / "fixture" / program;
}

struct Finished {
  std::string status;
  std::string out;
  std::string err;
  std::string log;
  bool has_log = false;
};

// Runs the scenario's program with stdout and stderr sent to files; the log file, if
// any, goes to `dir`.
Finished run_program(const Scenario& scenario, const fs::path& dir) {
  const fs::path log_path = dir / "run.log";
  std::vector<std::string> argv{scenario.program};
  bool uses_log = false;
  for (std::string arg : scenario.args) {
    if (const auto at = arg.find("{LOG}"); at != std::string::npos) {
      arg.replace(at, 5, log_path.string());
      uses_log = true;
    }
    argv.push_back(arg);
  }
  test_support::Finished child = test_support::run({
      .args = argv,
      .env = scenario.env,
      .out = scenario.stdout_to == Stdout::DevFull ? test_support::Sink::DevFull
                                                   : test_support::Sink::File,
      .program = program_path(scenario.program).string(),
  });
  Finished finished;
  finished.status = std::move(child.status);
  finished.out = std::move(child.out);
  finished.err = std::move(child.err);
  if (uses_log && fs::exists(log_path)) {
    finished.has_log = true;
    finished.log = test_support::read_file(log_path);
  }
  return finished;
}

// Replaces what differs between runs of the same build.
std::string mask(std::string text) {
  static const std::pair<std::regex, const char*> rules[] = {
      {std::regex(R"(finished in \d+\.\d\ds)"), "finished in <T>s"},
      {std::regex(R"(<\d+\.\d\d\ds>)"), "<<T>s>"},
      // Columns differ between compilers; harness lines move with every edit there.
      {std::regex(R"(\((\d+)\) panicked at (harness/[^:\n]+):\d+:\d+:)"),
       "(<TID>) panicked at $2:<L>:<C>:"},
      {std::regex(R"(\((\d+)\) panicked at ([^:\n]+):(\d+):\d+:)"),
       "(<TID>) panicked at $2:$3:<C>:"},
      {std::regex(R"("exec_time": [0-9.e+-]+)"), "\"exec_time\": <T>"},
      {std::regex(R"( time="[^"]*")"), " time=\"<T>\""},
      {std::regex(R"( *[0-9,.]+ ns/iter \(\+/- [0-9,.]+\))"), " <N> ns/iter (+/- <D>)"},
      {std::regex(R"re("(median|deviation)": [0-9.e+-]+)re"), "\"$1\": <N>"},
  };
  for (const auto& [pattern, replacement] : rules)
    text = std::regex_replace(text, pattern, replacement);
  return text;
}

std::string sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  std::string joined;
  for (const std::string& line : lines) joined += line + "\n";
  return joined;
}

std::string document(const Scenario& scenario, const Finished& finished) {
  std::string doc = "$";
  for (const std::string& var : scenario.env) doc += " " + var;
  doc += " " + scenario.program;
  for (const std::string& arg : scenario.args) doc += " " + arg;
  if (scenario.stdout_to == Stdout::DevFull) doc += " >/dev/full";
  doc += "\nstatus: " + finished.status + "\n";
  const std::string out = mask(finished.out);
  doc += scenario.sort_lines ? "--- stdout (lines sorted)\n" + sorted_lines(out)
                             : "--- stdout\n" + out;
  doc += "--- stderr\n" + mask(finished.err);
  if (finished.has_log) doc += "--- log file\n" + mask(finished.log);
  return doc;
}

class EndToEnd : public testing::TestWithParam<Scenario> {};

TEST_P(EndToEnd, MatchesGoldenFile) {
  const Scenario& scenario = GetParam();
#ifdef PELL_UNDEFINED_SANITIZER
  // The sanitizer stops a division by zero before the processor can fault on it.
  if (scenario.name == "crash_divide")
    GTEST_SKIP() << "the undefined behaviour sanitizer reports it first";
#endif
#ifdef PELL_THREAD_SANITIZER
  // The thread sanitizer holds asynchronous signals back until the thread calls into the
  // C library, which a case spinning in a loop never does: the park request never lands,
  // and a rescue copies the output of a case that is still running.
  if (scenario.name.find("hang_") != std::string::npos)
    GTEST_SKIP() << "the thread sanitizer delays the park signal";
#endif
  if (!fs::exists(program_path(scenario.program)))
    GTEST_SKIP() << scenario.program << " is not built";
  const test_support::TempDir dir;
  const std::string actual = document(scenario, run_program(scenario, dir.path()));
  test_support::expect_golden(
      fs::path(PELL_SOURCE_DIR) / "tests" / "e2e" / (scenario.name + ".txt"), actual);
}

const std::string fixture = "fixture_suite";
const std::string unlock = "PELL_TEST_BOOTSTRAP=1";

const Scenario scenarios[] = {
    // The command line: help and refusals.
    {"help", fixture, {"--help"}, {}},
    {"refuse_unknown_option", fixture, {"--frobnicate", "pass_plain"}, {}},
    {"refuse_json_while_locked", fixture, {"--format", "json"}, {}},
    {"refuse_unstable_switch_without_bootstrap",
     fixture,
     {"-Z", "unstable-options", "--format", "json"},
     {}},
    {"stop_on_bad_thread_variable", fixture, {}, {"PELL_TEST_THREADS=0"}},
    {"stop_on_bad_stack_variable", fixture, {}, {"PELL_TEST_MIN_STACK=lots"}},
    // Listings.
    {"list_pretty", fixture, {"--list"}, {}},
    {"list_terse", fixture, {"--list", "--format", "terse"}, {}},
    {"list_json", fixture, {"--list", "-Z", "unstable-options", "--format", "json"}, {unlock}},
    {"list_junit_is_pretty", fixture, {"--list", "-Zunstable-options", "--format=junit"}, {unlock}},
    {"list_filtered_to_log", fixture, {"--list", "should_panic", "--logfile", "{LOG}"}, {}},
    // Runs in each format.
    {"run_serial_pretty", fixture, {"--test-threads", "1"}, {}},
    // Every output is shown, so the one note lands in the document whichever case
    // reports first.
    {"run_parallel_pretty",
     fixture,
     {"--test-threads", "4", "--show-output"},
     {},
     Stdout::File,
     true},
    {"run_serial_terse", fixture, {"-q", "--test-threads", "1"}, {}},
    {"run_json",
     fixture,
     {"-Z", "unstable-options", "--format", "json", "--test-threads", "1"},
     {unlock}},
    {"run_junit",
     fixture,
     {"-Z", "unstable-options", "--format", "junit", "--test-threads", "1"},
     {unlock}},
    {"show_output", fixture, {"--show-output", "--test-threads", "1"}, {}},
    {"no_capture",
     fixture,
     {"--no-capture", "--test-threads", "1", "print_each", "fail_check"},
     {}},
    // Selection and order.
    {"exact", fixture, {"--exact", "pass_plain", "pass"}, {}},
    {"skip",
     fixture,
     {"should_panic", "--skip", "non_text", "--skip", "passes", "--test-threads", "1"},
     {}},
    {"bench", fixture, {"--bench", "--test-threads", "1"}, {}},
    {"bench_json",
     fixture,
     {"--bench", "bench_sum", "-Z", "unstable-options", "--format", "json"},
     {unlock}},
    {"ignored_only", fixture, {"--ignored", "--test-threads", "1"}, {}},
    {"shuffle_seed",
     fixture,
     {"-Z", "unstable-options", "--shuffle-seed", "7", "--test-threads", "1"},
     {unlock}},
    {"shuffle_seed_from_env",
     fixture,
     {"-Z", "unstable-options", "-q", "--test-threads", "1"},
     {unlock, "PELL_TEST_SHUFFLE_SEED=7"}},
    // Fail fast, time limits, long runs.
    {"fail_fast",
     fixture,
     {"-Z", "unstable-options", "--fail-fast", "--test-threads", "1"},
     {unlock}},
    // The process ends without waiting for the abandoned case (which would outlast the
    // harness's patience and show as killed).
    {"fail_fast_abandons_running_case",
     fixture,
     {"-Z", "unstable-options", "--fail-fast", "--test-threads", "2", "sleeps",
      "fail_without_output"},
     {unlock, "FIXTURE_SLEEP_MS=120000"}},
    {"ensure_time",
     fixture,
     {"-Z", "unstable-options", "--ensure-time", "--test-threads", "1", "pass_plain", "sleeps"},
     {unlock, "PELL_TEST_TIME_INTEGRATION=100,200", "FIXTURE_SLEEP_MS=400"}},
    {"report_time_only",
     fixture,
     {"-Z", "unstable-options", "--report-time", "--test-threads", "1", "sleeps"},
     {unlock, "PELL_TEST_TIME_INTEGRATION=100,200", "FIXTURE_SLEEP_MS=400"}},
    {"long_running_notice",
     fixture,
     {"--test-threads", "2", "sleeps", "pass_plain"},
     {"FIXTURE_LONG_RUNNING_SECONDS=1", "FIXTURE_SLEEP_MS=2000"},
     Stdout::File,
     true},
    // The log file and output errors.
    {"logfile", fixture, {"--logfile", "{LOG}", "--test-threads", "1"}, {}},
    {"logfile_unwritable", fixture, {"--logfile", "/nonexistent-dir/pell.log"}, {}},
    {"logfile_full", fixture, {"--logfile", "/dev/full", "--test-threads", "1"}, {}},
    {"stdout_full_run", fixture, {"--test-threads", "1"}, {}, Stdout::DevFull},
    {"stdout_full_listing", fixture, {"--list"}, {}, Stdout::DevFull},
    {"stdout_full_help", fixture, {"--help"}, {}, Stdout::DevFull},
    // The real suite.
    {"cli_parse_default_run", "cli_parse", {}, {}, Stdout::File, true},
    {"cli_parse_list_terse", "cli_parse", {"--list", "-q"}, {}},
    // All pass, so the dots read the same in any completion order.
    {"cli_parse_terse_run", "cli_parse", {"-q"}, {}},
};

// Cases that misbehave: each scenario runs the well-behaved cases around one misbehaving
// case, serially, so the report is the same every time.
const std::string misbehaving = "misbehaving_suite";
const std::vector<std::string> serial = {"--test-threads", "1"};

std::vector<std::string> around(const std::string& misbehaviour,
                                std::vector<std::string> before = {}) {
  std::vector<std::string> args = std::move(before);
  args.insert(args.end(), serial.begin(), serial.end());
  args.insert(args.end(), {"a_", "b_", misbehaviour, "z_"});
  return args;
}

std::vector<std::string> unlocked(const std::string& format) {
  return {"-Z", "unstable-options", "--format", format};
}

// Without the rescue, a case that breaks the process ends the run there.
const std::string no_rescue = "PELL_TEST_RESCUE=0";

const Scenario misbehaving_scenarios[] = {
    // Without the rescue, a fatal signal fails its case and the run ends as fail fast ends
    // it, every format whole.
    {"crash_null_pretty", misbehaving, around("m_crash_null"), {no_rescue}},
    {"crash_null_terse", misbehaving, around("m_crash_null", {"-q"}), {no_rescue}},
    {"crash_null_json", misbehaving, around("m_crash_null", unlocked("json")), {unlock, no_rescue}},
    {"crash_null_junit",
     misbehaving,
     around("m_crash_null", unlocked("junit")),
     {unlock, no_rescue}},
    {"crash_null_logfile",
     misbehaving,
     around("m_crash_null", {"--logfile", "{LOG}"}),
     {no_rescue}},
    {"crash_divide", misbehaving, around("m_crash_divide"), {no_rescue}},
    {"crash_abort", misbehaving, around("m_abort"), {no_rescue}},
    {"crash_terminate", misbehaving, around("m_terminate"), {no_rescue}},
    // A hang ends after PELL_TEST_TIMEOUT seconds, serial or parallel.
    {"hang_timeout_pretty", misbehaving, around("m_hang"), {"PELL_TEST_TIMEOUT=1", no_rescue}},
    {"hang_timeout_junit",
     misbehaving,
     around("m_hang", unlocked("junit")),
     {unlock, "PELL_TEST_TIMEOUT=1", no_rescue}},
    {"hang_timeout_parallel",
     misbehaving,
     {"--test-threads", "2", "a_", "m_hang", "z_"},
     {"PELL_TEST_TIMEOUT=1", no_rescue},
     Stdout::File,
     true},
    {"stop_on_bad_timeout_variable", misbehaving, {}, {"PELL_TEST_TIMEOUT=soon"}},
    // Ending the process from a case is not a pass.
    {"exit_zero_after_failure", misbehaving, around("m_exit_zero"), {no_rescue}},
    {"quick_exit", misbehaving, around("m_quick_exit"), {no_rescue}},
    // With the rescue, a fresh image of the program finishes the run: the case fails with
    // what it printed and why, the cases after it run, and every output reads as one run.
    {"rescued_crash_null_pretty", misbehaving, around("m_crash_null"), {}},
    {"rescued_crash_null_json", misbehaving, around("m_crash_null", unlocked("json")), {unlock}},
    {"rescued_crash_null_junit", misbehaving, around("m_crash_null", unlocked("junit")), {unlock}},
    {"rescued_crash_null_logfile", misbehaving, around("m_crash_null", {"--logfile", "{LOG}"}), {}},
    {"rescued_abort_terse", misbehaving, around("m_abort", {"-q"}), {}},
    {"rescued_hang_timeout_pretty", misbehaving, around("m_hang"), {"PELL_TEST_TIMEOUT=1"}},
    {"rescued_hang_timeout_parallel",
     misbehaving,
     {"--test-threads", "2", "a_", "m_hang", "z_"},
     {"PELL_TEST_TIMEOUT=1"},
     Stdout::File,
     true},
    {"rescued_exit_zero", misbehaving, around("m_exit_zero"), {}},
    {"rescued_quick_exit", misbehaving, around("m_quick_exit"), {}},
    // Whatever a case throws, its reason reaches every format.
    {"throws_pretty", misbehaving, {"--test-threads", "1", "t_throw"}, {}},
    {"throws_json",
     misbehaving,
     [] {
       std::vector<std::string> args = unlocked("json");
       args.insert(args.end(), {"--test-threads", "1", "t_throw"});
       return args;
     }(),
     {unlock}},
};

// Every check failing, each kind of value shown, the non-fatal forms, context, a skip at
// run time and a declared benchmark, as each report says them.
const std::string checking = "checks_suite";

const Scenario check_scenarios[] = {
    {"checks_pretty", checking, {"--test-threads", "1"}, {}},
    {"checks_json",
     checking,
     [] {
       std::vector<std::string> args = unlocked("json");
       args.insert(args.end(), {"--test-threads", "1"});
       return args;
     }(),
     {unlock}},
    {"checks_list", checking, {"--list"}, {}},
    {"checks_bench", checking, {"--bench", "sums_numbers"}, {}},
};

INSTANTIATE_TEST_SUITE_P(Checks, EndToEnd, testing::ValuesIn(check_scenarios),
                         [](const testing::TestParamInfo<Scenario>& info) {
                           return info.param.name;
                         });

// Where every byte a case prints lands: C stdio, the iostreams, the threads a case starts,
// raw writes to the descriptors, failures on those threads. The thread that prints after
// its case has finished is released by the last case, so those two run serially.
const std::string printing = "output_suite";

std::vector<std::string> printing_args(std::vector<std::string> format) {
  std::vector<std::string> args = std::move(format);
  args.insert(args.end(), {"--test-threads", "1", "--show-output"});
  return args;
}

const Scenario output_scenarios[] = {
    {"output_pretty", printing, printing_args({}), {}},
    {"output_terse", printing, printing_args({"-q"}), {}},
    // Stray output (raw writes, the late thread) goes to standard error: the document on
    // standard output stays whole.
    {"output_json", printing, printing_args(unlocked("json")), {unlock}},
    {"output_junit", printing, printing_args(unlocked("junit")), {unlock}},
    {"output_json_no_capture",
     printing,
     [] {
       std::vector<std::string> args = printing_args(unlocked("json"));
       args.push_back("--no-capture");
       return args;
     }(),
     {unlock}},
    {"output_no_capture", printing, {"--test-threads", "1", "--no-capture"}, {}},
    // A raw write to descriptor 1 lands wherever the report stands at that moment, which
    // in a parallel run may be inside a report line: the serial runs pin it.
    {"output_parallel",
     printing,
     {"--test-threads", "8", "--show-output", "--skip", "h_detached_late", "--skip", "z_", "--skip",
      "r_raw_write"},
     {},
     Stdout::File,
     true},
};

INSTANTIATE_TEST_SUITE_P(Output, EndToEnd, testing::ValuesIn(output_scenarios),
                         [](const testing::TestParamInfo<Scenario>& info) {
                           return info.param.name;
                         });

// Many cases printing at once through every channel, 8 at a time, in many runs side by
// side: every JSON line parses, every JUnit document is well-formed, and each case's
// output holds exactly what its own threads printed.
TEST(MachineReports, StayWholeAndAttributeEveryByteInAHundredParallelRuns) {
  if (!fs::exists(program_path(printing))) GTEST_SKIP() << printing << " is not built";
  const std::map<std::string, std::string> own_output = {
      {"c_interleaved", "1 cout, 2 printf, 3 cerr, 4 fputs to stderr, 5 cout\n"},
      {"c_stdio", "printf 1\nputs\np\nfputs\nfwrite\nvprintf two\nfprintf to stderr\n"},
      {"c_wide", "wprintf 3\nw\nfputws\nfwprintf to stderr\n"},
      {"h_async", "puts from std::async\n"},
      {"h_nested", "printf from a thread started by a thread\n"},
      {"h_thread", "printf from a std::thread\ncout from a std::thread\n"},
  };
  const auto run_once = [](const std::string& format) {
    return test_support::run({
        .args = {printing, "-Z", "unstable-options", "--format", format, "--test-threads", "8",
                 "--show-output"},
        .env = {unlock},
        .program = program_path(printing).string(),
    });
  };
  // Where a run's document or attribution went wrong; empty when all is well.
  const auto problems_in_json = [&](const test_support::Finished& run) {
    std::string problems;
    std::istringstream lines(run.out);
    std::size_t finished = 0;
    for (std::string line; std::getline(lines, line);) {
      std::string error;
      const std::optional<test_support::json::Value> event = test_support::json::parse(line, error);
      if (!event) {
        problems += "not JSON (" + error + "): " + line + "\n";
        continue;
      }
      const std::optional<std::string> name = event->string_at("name");
      const std::optional<std::string> kind = event->string_at("event");
      if (!name || !kind || *kind == "started") continue;
      ++finished;
      const auto own = own_output.find(*name);
      if (own != own_output.end() && event->string_at("stdout").value_or("") != own->second)
        problems += "`" + *name + "` holds what it did not print: " + line + "\n";
    }
    if (finished != 12) problems += std::to_string(finished) + " cases finished, not 12\n";
    return problems;
  };
  const auto problems_in_junit = [](const test_support::Finished& run) {
    std::string error;
    const std::optional<test_support::xml::Element> document =
        test_support::xml::parse(run.out, error);
    if (!document) return "not a well-formed document (" + error + ")\n";
    const std::vector<const test_support::xml::Element*> suites =
        document->children_named("testsuite");
    if (suites.size() != 1 || suites.front()->children_named("testcase").size() != 12)
      return std::string("not one suite of 12 cases\n");
    return std::string();
  };
  constexpr int kRuns = 100;
  constexpr int kSideBySide = 4;
  for (int first = 0; first < kRuns; first += kSideBySide) {
    std::vector<std::future<test_support::Finished>> runs;
    for (int i = first; i < first + kSideBySide && i < kRuns; ++i)
      runs.push_back(std::async(std::launch::async, run_once, i % 2 == 0 ? "json" : "junit"));
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const test_support::Finished run = runs[i].get();
      const bool json = (first + static_cast<int>(i)) % 2 == 0;
      std::string problems = json ? problems_in_json(run) : problems_in_junit(run);
      if (run.status != "101") problems += "status " + run.status + ", not 101\n";
      // Stray output goes to standard error, never into the document.
      if (run.out.find("raw write to descriptor") != std::string::npos ||
          run.err.find("raw write to descriptor 1\n") == std::string::npos)
        problems += "a raw write to descriptor 1 did not go to standard error\n";
      ASSERT_EQ(problems, "") << (json ? "json" : "junit") << " run " << first + i
                              << "\n--- stdout\n"
                              << run.out << "--- stderr\n"
                              << run.err;
    }
  }
}

// Bazel's premature-exit protocol: the file is created when the run starts and removed
// only when it ends normally, so one left behind tells the runner the program died.
TEST(PrematureExitFile, StaysOnlyWhenTheRunDidNotEndNormally) {
  const test_support::TempDir dir;
  const fs::path marker = dir.path() / "premature";
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), misbehaving);
    return test_support::run({.args = args,
                              .env = {"TEST_PREMATURE_EXIT_FILE=" + marker.string()},
                              .program = program_path(misbehaving).string()});
  };
  EXPECT_EQ(run({"a_"}).status, "0");
  EXPECT_FALSE(fs::exists(marker)) << "a passing run";
  EXPECT_EQ(run({"--test-threads", "1", "b_"}).status, "101");
  EXPECT_FALSE(fs::exists(marker)) << "a failing run still ends normally";
  EXPECT_EQ(run({"--test-threads", "1", "m_exit_zero"}).status, "101");
  EXPECT_FALSE(fs::exists(marker)) << "a fresh image finished the run a case ended";
  const auto unrescued = test_support::run(
      {.args = {misbehaving, "--test-threads", "1", "m_exit_zero"},
       .env = {"TEST_PREMATURE_EXIT_FILE=" + marker.string(), "PELL_TEST_RESCUE=0"},
       .program = program_path(misbehaving).string()});
  EXPECT_EQ(unrescued.status, "101");
  EXPECT_TRUE(fs::exists(marker)) << "a case ended the process";
}

INSTANTIATE_TEST_SUITE_P(Misbehaving, EndToEnd, testing::ValuesIn(misbehaving_scenarios),
                         [](const testing::TestParamInfo<Scenario>& info) {
                           return info.param.name;
                         });

INSTANTIATE_TEST_SUITE_P(Programs, EndToEnd, testing::ValuesIn(scenarios),
                         [](const testing::TestParamInfo<Scenario>& info) {
                           return info.param.name;
                         });

// Backtraces vary with the compiler and the build, so these runs are checked for what
// must be there, not against golden files.
TEST(Backtrace, FollowsTheFailureReportOnlyWhenTheVariableAsksForIt) {
  const std::string program = test_support::fixture_suite_path();
  if (!fs::exists(program)) GTEST_SKIP() << program << " is not built";
  const std::string head =
      "thread 'fail_check_with_output' (<TID>) panicked at "
      "tests/fixture/fixture_suite.cpp:83:<C>:\n"
      "assertion failed: 1 + 1 == 3\n";
  const std::string note =
      "note: set the environment variable `PELL_TEST_BACKTRACE=1` to display a backtrace\n";
  const struct {
    std::vector<std::string> env;
    bool on;
  } rows[] = {{{"PELL_TEST_BACKTRACE=1"}, true},
              {{"PELL_TEST_BACKTRACE=full"}, true},
              {{"PELL_TEST_BACKTRACE=0"}, false},
              {{}, false}};
  for (const auto& row : rows) {
    const std::string shown = row.env.empty() ? "unset" : row.env.front();
    const test_support::Finished run = test_support::run({
        .args = {"fixture_suite", "--test-threads", "1", "fail_check_with_output", "pass_plain"},
        .env = row.env,
        .program = program,
    });
    EXPECT_EQ(run.status, "101") << shown;
    const std::string out = mask(run.out);
    ASSERT_NE(out.find(head), std::string::npos) << shown << "\n" << out;
    const std::string after = out.substr(out.find(head) + head.size());
    if (row.on && !pell::harness::detail::backtraces_supported()) {
      EXPECT_EQ(after.rfind("stack backtrace unavailable: ", 0), 0u) << shown << "\n" << out;
    } else if (row.on) {
      const std::size_t heading_end = after.find('\n');
      const std::string frame =
          after.substr(heading_end + 1, after.find('\n', heading_end + 1) - heading_end - 1);
      EXPECT_EQ(after.substr(0, heading_end), "stack backtrace:") << shown << "\n" << out;
      // The first frame is the failing case, not the harness's reporting code.
      EXPECT_EQ(frame.rfind("  #0  fixture::fail_check_with_output()", 0), 0u) << shown << "\n"
                                                                               << out;
#ifndef NDEBUG
      // After the compilation directory in clang's DWARF 5.
      EXPECT_NE(frame.find(" at "), std::string::npos) << shown << "\n" << out;
      EXPECT_TRUE(frame.ends_with("tests/fixture/fixture_suite.cpp:83")) << shown << "\n" << out;
#endif
      EXPECT_EQ(out.find("note:"), std::string::npos) << shown << "\n" << out;
    } else {
      EXPECT_EQ(after.rfind(note, 0), 0u) << shown << "\n" << out;
      EXPECT_EQ(out.find("backtrace:"), std::string::npos) << shown << "\n" << out;
    }
    EXPECT_NE(out.find("test pass_plain ... ok\n"), std::string::npos) << shown << "\n" << out;
    EXPECT_EQ(run.err, "") << shown;
  }
}

// A crash or a time-out is reported by the driver for a thread that stopped in a signal
// handler; its backtrace is the stopped thread's own, from where the signal caught it.
struct StopRun {
  std::string test;
  std::string message;  // the report's second line starts with it
  std::vector<std::string> env;
  bool on;          // backtraces asked for
  bool body_first;  // the case body is frame #0, rather than below the C library's frames
};

void expect_stop_report(const StopRun& row) {
  const fs::path program = program_path(misbehaving);
  const std::string shown = row.test + (row.on ? " with backtraces" : " without");
  const test_support::Finished run = test_support::run({
      .args = {misbehaving, "--test-threads", "1", row.test},
      .env = row.env,
      .program = program.string(),
  });
  EXPECT_EQ(run.status, "101") << shown << "\n" << run.err;
  // No stray line from a handler that could not stop the case.
  EXPECT_EQ(run.err, "") << shown;
  const std::string out = mask(run.out);
  const std::size_t message = out.find("\n" + row.message);
  ASSERT_NE(message, std::string::npos) << shown << "\n" << out;
  const std::string after = out.substr(out.find('\n', message + 1) + 1);
  if (!row.on) {
    EXPECT_EQ(after.rfind("note: set the environment variable `PELL_TEST_BACKTRACE=1`", 0), 0u)
        << shown << "\n"
        << out;
    EXPECT_EQ(out.find("stack backtrace"), std::string::npos) << shown << "\n" << out;
    return;
  }
  EXPECT_EQ(out.find("note:"), std::string::npos) << shown << "\n" << out;
  if (!pell::harness::detail::backtraces_supported()) {
    EXPECT_EQ(after.rfind("stack backtrace unavailable: ", 0), 0u) << shown << "\n" << out;
    return;
  }
  std::istringstream lines(after);
  std::string line;
  std::getline(lines, line);
  ASSERT_EQ(line, "stack backtrace:") << shown << "\n" << out;
  // The case body, or in an optimised build without debug information the harness
  // function it was inlined into, which names it. Before it at most the C library's
  // frames: never the handler's, the unwinder's or the driver's.
  const std::string body = "pell_test_body_" + row.test + "()";
  std::size_t index = 0;
  bool found = false;
  while (!found && std::getline(lines, line) && line.rfind("  #", 0) == 0) {
    EXPECT_EQ(line.rfind("  #" + std::to_string(index) + "  ", 0), 0u) << shown << "\n" << out;
    found = line.find(body) != std::string::npos;
    if (!found) {
      EXPECT_EQ(line.find("harness::"), std::string::npos) << shown << "\n" << out;
    }
    ++index;
  }
  ASSERT_TRUE(found) << shown << "\n" << out;
  if (row.body_first) {
    EXPECT_EQ(index, 1u) << shown << "\n" << out;
  }
#ifndef NDEBUG
  EXPECT_NE(line.find(" at "), std::string::npos) << shown << "\n" << out;
  EXPECT_NE(line.find("tests/fixture/misbehaving_suite.cpp:"), std::string::npos) << shown << "\n"
                                                                                  << out;
  if (row.test == "m_crash_null") {
    EXPECT_TRUE(line.ends_with("misbehaving_suite.cpp:37")) << shown << "\n" << out;
  }
#endif
}

TEST(Backtrace, OfACrashedCaseStartsAtTheFaultingFrame) {
  if (!fs::exists(program_path(misbehaving))) GTEST_SKIP() << misbehaving << " is not built";
  const std::string crashed = "test crashed: fatal signal SIGSEGV";
  expect_stop_report({"m_crash_null", crashed, {"PELL_TEST_BACKTRACE=1"}, true, true});
  expect_stop_report({"m_crash_null", crashed, {}, false, true});
}

TEST(Backtrace, OfAnAbortedCaseStartsInTheCLibrary) {
  if (!fs::exists(program_path(misbehaving))) GTEST_SKIP() << misbehaving << " is not built";
  // A signal the case raises itself: the C library's abort frames come before the body.
  expect_stop_report(
      {"m_abort", "test crashed: fatal signal SIGABRT", {"PELL_TEST_BACKTRACE=1"}, true, false});
}

TEST(Backtrace, OfACaseThatTimedOutStartsWhereItWasSpinning) {
  if (!fs::exists(program_path(misbehaving))) GTEST_SKIP() << misbehaving << " is not built";
#ifdef PELL_THREAD_SANITIZER
  GTEST_SKIP() << "ThreadSanitizer holds the park signal back until the case calls into its "
                  "runtime, which a spinning case never does, so the case is never stopped";
#endif
  const std::string timed_out = "test timed out after 1 s";
  expect_stop_report(
      {"m_hang", timed_out, {"PELL_TEST_BACKTRACE=1", "PELL_TEST_TIMEOUT=1"}, true, true});
  expect_stop_report({"m_hang", timed_out, {"PELL_TEST_TIMEOUT=1"}, false, true});
}

}  // namespace
