// The rescue where real runs write their reports: a terminal on one standard stream and a
// file on the other, report destinations that are devices, pipes and FIFOs, a reader that
// stalls, a case that moves descriptor 1 or pins the run to one CPU, a crash after 80 MB
// of output, and a suite whose every case crashes. Each run is read as its readers read
// it: every selected case exactly once, counts that add up, documents that parse.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/rescue_runs.hpp"

namespace {

using namespace rescue_runs;
namespace fs = std::filesystem;

const std::string kOutputs = "rescue_outputs_suite";
const std::vector<std::string> kNeighbours = {"b_ok_first", "b_ok_second", "l_ok_slow_neighbour",
                                              "y_ok_after_one", "y_ok_after_two"};
const std::string kSegv = "test crashed: fatal signal SIGSEGV (invalid memory reference)";

// The well-behaved cases and `misbehaving`; on `threads` threads, or as many as the run
// finds CPUs for when empty.
Scenario around(std::string name, std::vector<std::string> misbehaving, std::string threads = "2") {
  Scenario scenario;
  scenario.name = std::move(name);
  scenario.program = kOutputs;
  if (!threads.empty()) scenario.args = {"--test-threads", threads};
  scenario.args.push_back("_ok_");
  scenario.args.insert(scenario.args.end(), misbehaving.begin(), misbehaving.end());
  scenario.passing = kNeighbours;
  scenario.failing = std::move(misbehaving);
  scenario.messages = {kSegv};
  return scenario;
}

// Runs `scenario` in each of `formats` with each of `extras` and expects every run whole.
void expect_whole_runs(const Scenario& scenario, const std::vector<Format>& formats,
                       const std::vector<Extra>& extras = {Extra::None}) {
  if (const auto reason = skip_reason(scenario)) GTEST_SKIP() << *reason;
  for (const std::string& broken : broken_runs(scenario, formats, extras)) ADD_FAILURE() << broken;
}

// A terminal of the test's own: the side the child gets, in raw mode so its bytes arrive
// as written, and the side the test reads.
struct Terminal {
  int master = -1;
  int slave = -1;

  Terminal() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    const char* name = ::ptsname(master);
    if (name == nullptr) return;
    slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode{};
    if (slave >= 0 && ::tcgetattr(slave, &mode) == 0) {
      ::cfmakeraw(&mode);
      ::tcsetattr(slave, TCSANOW, &mode);
    }
  }
  ~Terminal() {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  bool ready() const { return slave >= 0; }
};

// What is in a pipe's reading end now, without waiting for more.
std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  for (pollfd ready{fd, POLLIN, 0}; ::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count <= 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  return text;
}

// A case that changes the process state a report leans on, then crashes: the image that
// finishes the run decides nothing again.
TEST(RescueOutputs, ACaseThatPinsTheRunToOneCpuLosesNothing) {
  // No thread count given: the run counts the CPUs it may use.
  expect_whole_runs(around("pinned_cpu", {"m_pins_cpu"}, ""), kEveryFormat, kEveryExtra);
}

TEST(RescueOutputs, ACaseThatMovesDescriptorOneNeverTakesTheReportWithIt) {
  expect_whole_runs(around("stdout_to_file", {"m_stdout_to_file"}), kEveryFormat, kEveryExtra);
  expect_whole_runs(around("stdout_to_pipe_then_crash", {"m_stdout_to_pipe_then_crashes"}),
                    kEveryFormat);
  // Nothing breaks the process here: without a rescue too, the report stays where it was.
  Scenario passes = around("stdout_to_pipe", {});
  passes.args.push_back("m_stdout_to_pipe_passes");
  passes.passing.push_back("m_stdout_to_pipe_passes");
  passes.status = "0";
  expect_whole_runs(passes, kEveryFormat);
}

// `cli_parse --format json > out.json` typed at a terminal, and the reverse: the image that
// finishes the run finds descriptor 1 on the other stream.
TEST(RescueOutputs, ADocumentWithATerminalOnOneStreamIsWhole) {
  for (const bool terminal_is_stdout : {false, true}) {
    for (const Format format : {Format::Json, Format::Junit}) {
      Scenario scenario = around("terminal", {"m_segfaults"});
      if (const auto reason = skip_reason(scenario)) GTEST_SKIP() << *reason;
      const Terminal terminal;
      ASSERT_TRUE(terminal.ready()) << "no pseudo-terminal";
      scenario.prepare = [&](test_support::Child& child, const fs::path&) {
        if (terminal_is_stdout) {
          child.out = test_support::Sink::Descriptor;
          child.out_fd = terminal.slave;
          child.drain_fd = terminal.master;
        } else {
          child.err = test_support::Sink::Descriptor;
          child.err_fd = terminal.slave;
        }
      };
      const Output output = run_scenario(scenario, format, Extra::None);
      const Problems problems = check_run(scenario, format, Extra::None, output);
      EXPECT_TRUE(problems.empty()) << format_name(format) << ", the terminal on standard "
                                    << (terminal_is_stdout ? "output" : "error") << ":\n"
                                    << describe(output, problems);
    }
  }
}

// Report destinations that are not regular files cannot be reopened where they were: the
// image that finishes the run is handed them open.
TEST(RescueOutputs, DevicesAsDestinationsStayWhole) {
  Scenario log = around("logfile_dev_null", {"m_segfaults"});
  log.args.insert(log.args.begin(), {"--logfile", "/dev/null"});
  expect_whole_runs(log, kEveryFormat);
  Scenario xml = around("xml_output_file_dev_null", {"m_segfaults"});
  xml.env.push_back("XML_OUTPUT_FILE=/dev/null");
  expect_whole_runs(xml, kEveryFormat);
}

TEST(RescueOutputs, ALogOnStandardErrorThatIsAPipeHoldsEveryCaseOnce) {
  for (const Format format : kEveryFormat) {
    Scenario scenario = around("logfile_dev_stderr", {"m_segfaults"});
    if (const auto reason = skip_reason(scenario)) GTEST_SKIP() << *reason;
    scenario.args.insert(scenario.args.begin(), {"--logfile", "/dev/stderr"});
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    scenario.prepare = [&](test_support::Child& child, const fs::path&) {
      child.err = test_support::Sink::Descriptor;
      child.err_fd = ends[1];
    };
    Output output = run_scenario(scenario, format, Extra::None);
    ::close(ends[1]);
    // Standard error also carries the warnings of the command line.
    std::string log;
    for (const std::string& line : lines_of(drain(ends[0]))) {
      if (!line.starts_with("warning: ")) log += line + "\n";
    }
    ::close(ends[0]);
    Problems problems = check_run(scenario, format, Extra::None, output);
    Expected(scenario).check_log(log, problems);
    output.log = log;
    EXPECT_TRUE(problems.empty()) << format_name(format) << ":\n" << describe(output, problems);
  }
}

// The reader of a FIFO sees its end only when the run is over, never at a fresh image.
TEST(RescueOutputs, XmlOutputFileOnAFifoWithOneReaderIsOneDocument) {
  for (const Format format : kEveryFormat) {
    Scenario scenario = around("xml_output_file_fifo", {"m_segfaults"});
    if (const auto reason = skip_reason(scenario)) GTEST_SKIP() << *reason;
    const test_support::TempDir dir;
    const fs::path fifo = dir.path() / "report.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    scenario.env.push_back("XML_OUTPUT_FILE=" + fifo.string());
    std::string document;
    std::thread reader([&] {
      const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return;
      char buffer[4096];
      for (ssize_t count; (count = ::read(fd, buffer, sizeof buffer)) > 0;)
        document.append(buffer, static_cast<std::size_t>(count));
      ::close(fd);
    });
    Output output = run_scenario(scenario, format, Extra::None);
    if (output.child.status == "hung, killed") {
      // Frees the reader should the child never have opened the FIFO.
      const int unblock = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (unblock >= 0) ::close(unblock);
    }
    reader.join();
    Problems problems = check_run(scenario, format, Extra::None, output);
    Expected(scenario).check_junit(document, "the FIFO", problems);
    output.xml = document;
    EXPECT_TRUE(problems.empty()) << format_name(format) << ":\n" << describe(output, problems);
  }
}

// A reader that stalls for longer than anyone would wait, in the middle of a long JSON
// line, while a case crashes: the rescue waits for the write in flight however long, and
// each line arrives once.
TEST(RescueOutputs, AReaderStalledMidLineGetsEveryLineOnce) {
  Scenario scenario = around("stalled_reader", {"m_crashes_later"});
  if (const auto reason = skip_reason(scenario)) GTEST_SKIP() << *reason;
  scenario.args.insert(scenario.args.end(), {"--show-output", "m_prints_320_kb"});
  scenario.passing.push_back("m_prints_320_kb");
  // Longer than half a minute, which a rescue once waited for a write before it went ahead
  // and wrote the line again.
  constexpr auto kStall = std::chrono::seconds(35);
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  scenario.prepare = [&](test_support::Child& child, const fs::path&) {
    child.out = test_support::Sink::Descriptor;
    child.out_fd = ends[1];
    child.patience += kStall;
  };
  std::string out;
  std::thread reader([&] {
    // Well into the long line, then nothing for a while.
    constexpr std::size_t kBeforeStall = 16 * 1024;
    char buffer[1024];
    while (out.size() < kBeforeStall) {
      const ssize_t count = ::read(ends[0], buffer, sizeof buffer);
      if (count <= 0) return;
      out.append(buffer, static_cast<std::size_t>(count));
    }
    std::this_thread::sleep_for(kStall);
    for (ssize_t count; (count = ::read(ends[0], buffer, sizeof buffer)) > 0;)
      out.append(buffer, static_cast<std::size_t>(count));
  });
  Output output = run_scenario(scenario, Format::Json, Extra::None);
  ::close(ends[1]);
  reader.join();
  ::close(ends[0]);
  output.child.out = out;
  const Problems problems = check_run(scenario, Format::Json, Extra::None, output);
  EXPECT_TRUE(problems.empty()) << describe(output, problems);
}

// What a rescue keeps of a case's output is its end: the lines printed just before the
// crash, with a line saying how much of the start is left out.
TEST(RescueOutputs, ACrashAfter80MbKeepsTheLastBytesPrinted) {
  Scenario scenario = around("crash_after_80_mb", {"m_prints_80_mb_then_crashes"});
  std::string printed = kPrinted;
  for (int i = 0; i < 80 * 1024; ++i) printed += std::string(1023, 'x') + "\n";
  printed += "the last line before the fault\n";
  constexpr std::size_t kKept = std::size_t{64} << 20;
  scenario.printed = "[the first " + std::to_string(printed.size() - kKept) +
                     " bytes this case printed are left out; the last " + std::to_string(kKept) +
                     " follow]\n" + printed.substr(printed.size() - kKept);
  // 80 MB printed, copied and read back take a while on a busy machine.
  scenario.prepare = [](test_support::Child& child, const fs::path&) {
    child.patience = std::chrono::seconds(120);
  };
  expect_whole_runs(scenario, {Format::Json, Format::Pretty});
}

// Every case crashes, more of them than the rescue may go through without progress: each
// image reports one, so every one is reported.
TEST(RescueOutputs, ASuiteWhoseEveryCaseCrashesReportsThemAll) {
  Scenario scenario;
  scenario.name = "eleven_hundred_crashes";
  scenario.program = "rescue_many_suite";
  scenario.args = {"--test-threads", "4", "case_"};
  scenario.env = {"RESCUE_ALL_CRASH=1"};
  scenario.messages = {kSegv};
  for (int i = 0; i < 1100; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "case_%04d_crash", i);
    scenario.failing.push_back(name);
  }
  scenario.prepare = [](test_support::Child& child, const fs::path&) {
    child.patience = std::chrono::seconds(240);
  };
  // 1,100 starts of a sanitized program outlast any sensible time limit; the run without
  // a sanitizer shows the same path.
  scenario.interceptions = {
      {Sanitizer::Address, "1,100 starts of a sanitized program take minutes"},
      {Sanitizer::Thread, "1,100 starts of a sanitized program take minutes"}};
  if (const auto reason = skip_reason(scenario)) GTEST_SKIP() << *reason;
  // One run: each of its 1,100 images starts the program again.
  const Output output = run_scenario(scenario, Format::Json, Extra::XmlOutputFile);
  const Problems problems = check_run(scenario, Format::Json, Extra::XmlOutputFile, output);
  EXPECT_TRUE(problems.empty()) << describe(output, problems);
}

}  // namespace
