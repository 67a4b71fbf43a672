// The rescue starts the fresh image with the process the run started with, whatever the
// case at fault changed and however the program was started: a neighbour rerun there
// finds no descriptor of the old image holding its lock or its port, no signal ignored and
// no CPU taken away; a case that closed the harness's descriptors or lowered a resource
// limit still gets its report; a program started by the dynamic loader or under valgrind
// is started again the same way. Each scenario runs a fixture suite as a child process in
// every report format, alone, with a log file and with XML_OUTPUT_FILE, and reads the
// reports as their readers do.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/rescue_runs.hpp"

namespace {

using namespace rescue_runs;
namespace fs = std::filesystem;

const std::string kSuite = "rescue_state_suite";
const std::string kSegv = "test crashed: fatal signal SIGSEGV (invalid memory reference)";
const std::string kLoader = "/lib64/ld-linux-x86-64.so.2";

// The CPUs this process may run on, as its children start with them.
int cpu_count() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  return ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
}

std::optional<fs::path> valgrind_path() {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path == nullptr ? "/usr/bin:/bin" : path;
  while (!dirs.empty()) {
    const std::size_t end = std::min(dirs.find(':'), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(0, end)) / "valgrind";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    dirs.remove_prefix(std::min(end + 1, dirs.size()));
  }
  return std::nullopt;
}

// `crashing` beside `neighbours` on two threads; each run gets a lock file and a port file
// of its own, as the neighbours that hold them are rerun in the fresh image.
Scenario beside(std::string name, std::string crashing, std::vector<std::string> neighbours) {
  Scenario scenario;
  scenario.name = std::move(name);
  scenario.program = kSuite;
  scenario.args = {"--test-threads", "2", "--exact", crashing};
  scenario.args.insert(scenario.args.end(), neighbours.begin(), neighbours.end());
  scenario.passing = std::move(neighbours);
  scenario.failing = {std::move(crashing)};
  scenario.messages = {kSegv};
  scenario.prepare = [](test_support::Child& child, const fs::path& dir) {
    child.env.push_back("RESCUE_STATE_LOCK_FILE=" + (dir / "held.lock").string());
    child.env.push_back("RESCUE_STATE_PORT_FILE=" + (dir / "port").string());
    child.env.push_back("RESCUE_STATE_CPUS=" + std::to_string(cpu_count()));
  };
  return scenario;
}

// The program started by `launcher` (its path, then its own arguments), which is handed
// the program's path and arguments.
Scenario started_by(Scenario scenario, std::string launcher, std::vector<std::string> options) {
  scenario.prepare = [prepare = scenario.prepare, launcher, options](test_support::Child& child,
                                                                     const fs::path& dir) {
    prepare(child, dir);
    std::vector<std::string> args{launcher};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(child.program);
    args.insert(args.end(), child.args.begin() + 1, child.args.end());
    child.args = std::move(args);
    child.program = launcher;
  };
  return scenario;
}

const std::vector<Format> kAllFormats = {Format::Pretty, Format::Terse, Format::Json,
                                         Format::Junit};

struct Case {
  Scenario scenario;
  std::vector<Format> formats = kAllFormats;
  std::optional<std::string> skip{};
};

std::vector<Case> make_cases() {
  Case address_space{beside("address_space_lowered_before_crash",
                            "crash_after_lowering_address_space", {"holds_lock"})};
  address_space.scenario.interceptions = {
      {Sanitizer::Address, "the address sanitizer's shadow needs more address space"},
      {Sanitizer::Thread, "the thread sanitizer's shadow needs more address space"}};
  Case loader{started_by(
      beside("started_by_the_loader", "crash", {"holds_lock", "listens_on_port"}), kLoader, {})};
  if (::access(kLoader.c_str(), X_OK) != 0) loader.skip = kLoader + " is not here";
  const std::optional<fs::path> valgrind = valgrind_path();
  Case under_valgrind{
      started_by(beside("under_valgrind", "crash", {"holds_lock", "listens_on_port"}),
                 valgrind ? valgrind->string() : "valgrind", {"--quiet"})};
  under_valgrind.scenario.slowdown = 3;
  if (!valgrind) under_valgrind.skip = "valgrind is not installed";
#if defined(PELL_ADDRESS_SANITIZER) || defined(PELL_THREAD_SANITIZER)
  under_valgrind.skip = "a sanitized program does not run under valgrind";
#endif
  return {
      {beside("lock_holder_beside_crash", "crash", {"holds_lock"})},
      {beside("port_listener_beside_crash", "crash", {"listens_on_port"})},
      // In JSON and JUnit the report's own descriptor goes with the rest: see
      // RescueProcessStateClosedReport below.
      {beside("descriptors_closed_before_crash", "crash_after_closing_descriptors", {"holds_lock"}),
       {Format::Pretty, Format::Terse}},
      {beside("signals_and_cpus_changed_before_crash", "crash_after_changing_signals_and_cpus",
              {"finds_signals_and_cpus"})},
      address_space,
      {beside("file_size_lowered_before_crash", "crash_after_lowering_file_size", {"holds_lock"})},
      loader,
      under_valgrind,
  };
}

std::string case_name(const testing::TestParamInfo<Case>& info) { return info.param.scenario.name; }

void PrintTo(const Case& c, std::ostream* out) { *out << c.scenario.name; }

class RescueProcessState : public testing::TestWithParam<Case> {};

// PELL_TEST_RESCUE unset: the neighbours pass, rerun where the crash broke them, and the
// crash is reported with what it printed; every format, alone and with each extra
// destination.
TEST_P(RescueProcessState, ReportsEveryCaseOnceInEveryFormat) {
  const Case& c = GetParam();
  if (c.skip) GTEST_SKIP() << *c.skip;
  if (const auto reason = skip_reason(c.scenario)) GTEST_SKIP() << *reason;
  for (const std::string& broken : broken_runs(c.scenario, c.formats)) ADD_FAILURE() << broken;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, RescueProcessState, testing::ValuesIn(make_cases()), case_name);

// In JSON and JUnit the report writes to a descriptor of its own, and a case that closes
// every descriptor above 2 takes the only way to the report with it: no fresh image can
// finish the run, so none starts, and the run ends as it does without a rescue.
TEST(RescueProcessStateClosedReport, EndsTheRunWithoutAFreshImage) {
  const Scenario scenario =
      beside("descriptors_closed_before_crash", "crash_after_closing_descriptors", {"holds_lock"});
  if (const auto reason = skip_reason(scenario)) GTEST_SKIP() << *reason;
  for (const Format format : {Format::Json, Format::Junit}) {
    const Output output = run_scenario(scenario, format, Extra::None);
    EXPECT_EQ(output.child.status, "101") << format_name(format) << "\n" << describe(output, {});
    EXPECT_NE(output.child.err.find("Bad file descriptor"), std::string::npos)
        << format_name(format) << "\n"
        << describe(output, {});
    EXPECT_EQ(output.child.err.find("journal"), std::string::npos) << format_name(format) << "\n"
                                                                   << describe(output, {});
  }
}

}  // namespace
