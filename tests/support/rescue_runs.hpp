// Runs a fixture suite whose cases break the process as a child, in every report format
// and with each extra destination, and reads the reports as their readers do: every
// selected case exactly once, counts that add up, one JSON stream, one well-formed JUnit
// document, the misbehaving case's message, the exit status. The rescue tests describe
// their scenarios with it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/files.hpp"
#include "tests/support/json.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xml.hpp"

namespace rescue_runs {

namespace fs = std::filesystem;
using Problems = std::vector<std::string>;

// A sanitizer that gets to a scenario's fault before the harness does, and what it does.
enum class Sanitizer { Address, Thread };
struct Interception {
  Sanitizer by;
  std::string what;
};

struct Scenario {
  std::string name;
  std::string program;            // a fixture suite
  std::vector<std::string> args;  // threads and filters
  std::vector<std::string> env;   // NAME=value
  std::vector<std::string> passing;
  std::vector<std::string> failing;
  std::vector<std::string> messages;  // each failing case's report holds one of them
  std::string status = "101";
  std::vector<Interception> interceptions;
  bool slow_reader = false;  // standard output is a full pipe, read a little at a time
  bool fail_fast = false;    // the run ends at the first failure: cases after it may be missing
  // The run may end at the first failure without being asked to (no rescue can be made),
  // which the reports are read as with fail_fast.
  bool ends_at_failure = false;
  // A failing case whose report points at a line other than its PELL_TEST macro: its name
  // and the text of that line (a test function in a suite with its own registry).
  std::map<std::string, std::string> failure_lines{};
  // Only a fresh image ends this misbehaviour: without one, the time limit needs the case's
  // thread to take a signal (or a thread of its own to watch the clock), and this case
  // gives neither.
  bool needs_rescue = false;
  // A launcher that runs the program this many times slower (valgrind, say): the run is
  // given as much longer before it counts as hung.
  int slowdown = 1;
  // Shapes the child before it starts (its standard streams, a wrapper program, more
  // arguments), given the run's own directory; the child ends before `dir` goes.
  std::function<void(test_support::Child& child, const fs::path& dir)> prepare{};
  // Reads standard output instead of the child's own Finished::out, once it has ended
  // (a terminal's master side, say); empty: what the child wrote to its standard output.
  std::function<std::string(const fs::path& dir)> collect_out{};
  // What a failing case's output starts with, when not kPrinted.
  std::optional<std::string> printed{};
};

inline void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

enum class Format { Pretty, Terse, Json, Junit };
enum class Extra { None, LogFile, XmlOutputFile };

inline std::string format_name(Format format) {
  switch (format) {
    case Format::Pretty:
      return "pretty";
    case Format::Terse:
      return "terse";
    case Format::Json:
      return "json";
    case Format::Junit:
      return "junit";
  }
  return "?";
}

inline std::string extra_name(Extra extra) {
  switch (extra) {
    case Extra::None:
      return "alone";
    case Extra::LogFile:
      return "with --logfile";
    case Extra::XmlOutputFile:
      return "with XML_OUTPUT_FILE";
  }
  return "?";
}

// Long enough for a time-out, the rescue and a loaded machine; a run still going then hung.
#if defined(PELL_ADDRESS_SANITIZER) || defined(PELL_THREAD_SANITIZER)
// A sanitized program starts and runs several times slower, and a rescue starts it again.
constexpr int kSlowdown = 4;
#else
constexpr int kSlowdown = 1;
#endif
constexpr std::chrono::seconds kPatience{10 * kSlowdown};
// Runs at once: the children are mostly waiting (time-outs, sleeps) on two cores.
constexpr std::size_t kRunsAtOnce = 4;

inline fs::path program_path(const std::string& program) {
  return fs::path(PELL_BINARY_DIR) / "tests" / "fixture" / program;
}

// ---------------------------------------------------------------------------------------
// Running a scenario.

struct Output {
  test_support::Finished child;
  std::optional<std::string> log;  // the log file, when one was asked for and written
  std::optional<std::string> xml;  // the XML_OUTPUT_FILE copy, likewise
};

// Reads `fd` 64 bytes at a time with a pause after each read, so the writer keeps finding
// the pipe full; ends at end of file, or `deadline` once `done` is set.
inline std::string read_slowly(int fd, const std::atomic<bool>& done,
                               std::chrono::steady_clock::time_point deadline) {
  std::string text;
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, 100);
    if (polled > 0) {
      char buffer[64];
      const ssize_t count = ::read(fd, buffer, sizeof buffer);
      if (count <= 0) return text;
      text.append(buffer, static_cast<std::size_t>(count));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } else if (done && std::chrono::steady_clock::now() > deadline) {
      return text;
    }
  }
}

// Fills the pipe, made as small as the system allows, without blocking; returns how many
// bytes it holds. The child's writes then wait for the reader from the first one on.
inline std::size_t fill_pipe(int write_end) {
#ifdef F_SETPIPE_SZ
  ::fcntl(write_end, F_SETPIPE_SZ, 4096);
#endif
  const int flags = ::fcntl(write_end, F_GETFL);
  // The flag belongs to the pipe, which the child shares: cleared again before it starts.
  ::fcntl(write_end, F_SETFL, flags | O_NONBLOCK);
  std::size_t filled = 0;
  for (const std::size_t chunk : {std::size_t{256}, std::size_t{1}}) {
    const std::string filler(chunk, '#');
    while (::write(write_end, filler.data(), chunk) == static_cast<ssize_t>(chunk)) filled += chunk;
  }
  ::fcntl(write_end, F_SETFL, flags);
  return filled;
}

inline test_support::Finished run_child(test_support::Child child, bool slow_reader) {
  if (!slow_reader) return test_support::run(child);
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    test_support::Finished failed;
    failed.status = "no pipe for standard output";
    return failed;
  }
  const std::size_t filled = fill_pipe(ends[1]);
  child.out = test_support::Sink::Descriptor;
  child.out_fd = ends[1];
  std::atomic<bool> done{false};
  std::string out;
  std::thread reader([&] {
    // Whatever the child left running with the pipe open gets a little longer, no more.
    out = read_slowly(ends[0], done, std::chrono::steady_clock::now() + kPatience + kPatience);
  });
  test_support::Finished finished = test_support::run(child);
  ::close(ends[1]);
  done = true;
  reader.join();
  ::close(ends[0]);
  if (out.compare(0, filled, std::string(filled, '#')) != 0) {
    finished.status += " (and the bytes before the child's were lost)";
  }
  out.erase(0, filled);
  finished.out = std::move(out);
  return finished;
}

inline Output run_scenario(const Scenario& scenario, Format format, Extra extra,
                           std::vector<std::string> more_env = {}) {
  const test_support::TempDir dir;
  const fs::path log_path = dir.path() / "run.log";
  const fs::path xml_path = dir.path() / "report.xml";
  std::vector<std::string> args{scenario.program};
  std::vector<std::string> env = scenario.env;
  env.insert(env.end(), more_env.begin(), more_env.end());
  if (format == Format::Terse) args.push_back("-q");
  if (format == Format::Json || format == Format::Junit || scenario.fail_fast) {
    args.insert(args.end(), {"-Z", "unstable-options"});
    env.push_back("PELL_TEST_BOOTSTRAP=1");
  }
  if (format == Format::Json || format == Format::Junit) {
    args.insert(args.end(), {"--format", format_name(format)});
  }
  if (scenario.fail_fast) args.push_back("--fail-fast");
  if (extra == Extra::LogFile) args.insert(args.end(), {"--logfile", log_path.string()});
  if (extra == Extra::XmlOutputFile) env.push_back("XML_OUTPUT_FILE=" + xml_path.string());
  args.insert(args.end(), scenario.args.begin(), scenario.args.end());
  Output output;
  test_support::Child child{.args = args,
                            .env = env,
                            .patience = kPatience * scenario.slowdown,
                            .program = program_path(scenario.program).string()};
  if (scenario.prepare) scenario.prepare(child, dir.path());
  output.child = run_child(std::move(child), scenario.slow_reader);
  if (scenario.collect_out) output.child.out = scenario.collect_out(dir.path());
  if (fs::exists(log_path)) output.log = test_support::read_file(log_path);
  if (fs::exists(xml_path)) output.xml = test_support::read_file(xml_path);
  return output;
}

// Runs `jobs`, at most `width` at a time.
inline void run_all(const std::vector<std::function<void()>>& jobs, std::size_t width) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < std::min(width, jobs.size()); ++i) {
    workers.emplace_back([&] {
      for (std::size_t job = next++; job < jobs.size(); job = next++) jobs[job]();
    });
  }
  for (std::thread& worker : workers) worker.join();
}

// How many cases the program has: what a run filters out is the rest.
// The environment of a scenario may shape the suite itself.
inline std::size_t registry_size(const std::string& program,
                                 const std::vector<std::string>& env = {}) {
  static std::mutex mutex;
  static std::map<std::string, std::size_t> sizes;
  const std::lock_guard lock(mutex);
  std::string key = program;
  for (const std::string& variable : env) key += "\n" + variable;
  if (const auto known = sizes.find(key); known != sizes.end()) return known->second;
  const test_support::Finished listing = test_support::run(
      {.args = {program, "--list"}, .env = env, .program = program_path(program).string()});
  std::size_t count = 0;
  std::istringstream lines(listing.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.ends_with(": test") || line.ends_with(": benchmark")) ++count;
  }
  return sizes[key] = count;
}

// ---------------------------------------------------------------------------------------
// Reading the reports.

inline const std::string kPrinted = "before the fault\n";

// The source line of the code a failing case's report points at: its case macro, the
// test function of a case in the suite with its own registry, or the line `failure_lines`
// gives for it.
inline std::string failure_position(const std::string& program, const std::string& name,
                                    const std::map<std::string, std::string>& failure_lines = {}) {
  const std::string file = "tests/fixture/" + program + ".cpp";
  std::string marker = "PELL_TEST(" + name + ")";
  if (program == "rescue_many_suite") {
    marker = name == "hang_on_driver" ? "TestResult hangs()" : "TestResult crashes()";
  }
  if (const auto line = failure_lines.find(name); line != failure_lines.end()) {
    marker = line->second;
  }
  std::istringstream lines(test_support::read_file(fs::path(PELL_SOURCE_DIR) / file));
  std::size_t number = 1;
  for (std::string line; std::getline(lines, line); ++number) {
    if (line.find(marker) != std::string::npos) return file + ":" + std::to_string(number);
  }
  return file + ":<no line with " + marker + ">";
}

inline std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

inline bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

class Expected {
 public:
  explicit Expected(const Scenario& scenario)
      : scenario_(scenario),
        filtered_out_(registry_size(scenario.program, scenario.env) - scenario.passing.size() -
                      scenario.failing.size()) {}

  std::size_t selected() const { return scenario_.passing.size() + scenario_.failing.size(); }
  bool selects(const std::string& name) const {
    return contains(scenario_.passing, name) || contains(scenario_.failing, name);
  }
  bool fails(const std::string& name) const { return contains(scenario_.failing, name); }
  const std::vector<std::string>& failing() const { return scenario_.failing; }
  bool ends_early() const { return scenario_.fail_fast || scenario_.ends_at_failure; }

  // Each case once in `seen` (name → times), and nothing else; with --fail-fast the
  // passing cases at most once.
  void expect_each_once(const std::map<std::string, int>& seen, const std::string& what,
                        Problems& problems) const {
    for (const auto& names : {scenario_.passing, scenario_.failing}) {
      for (const std::string& name : names) {
        const auto found = seen.find(name);
        const int times = found == seen.end() ? 0 : found->second;
        if (times != 1 && !(ends_early() && times == 0 && !fails(name))) {
          problems.push_back(what + " of " + name + ": " + std::to_string(times) + " times");
        }
      }
    }
    for (const auto& [name, times] : seen) {
      if (!selects(name)) problems.push_back(what + " of a case not selected: " + name);
    }
  }

  // A failing case's output in its report: what it printed, the panic head at its
  // position, then one of the scenario's messages.
  void expect_failure_output(const std::string& name, std::string_view output,
                             Problems& problems) const {
    const auto refuse = [&](const std::string& why) {
      constexpr std::size_t kShown = 4096;
      problems.push_back(name + ": " + why + "; its output reads:\n" +
                         std::string(output.substr(0, kShown)) +
                         (output.size() > kShown ? "[...]" : ""));
    };
    const std::string head = scenario_.printed.value_or(kPrinted) + "\nthread '" + name + "' (";
    if (!output.starts_with(head)) {
      return refuse("not what it printed, then \"thread '" + name + "' (\"");
    }
    std::size_t at = head.size();
    const auto digits = [&] {
      const std::size_t start = at;
      while (at < output.size() && output[at] >= '0' && output[at] <= '9') ++at;
      return at > start;
    };
    const std::string position = failure_position(scenario_.program, name, scenario_.failure_lines);
    const std::string where = ") panicked at " + position + ":";
    if (!digits() || output.substr(at, where.size()) != where) {
      return refuse("no panic head at " + position);
    }
    at += where.size();
    if (!digits() || output.substr(at, 2) != ":\n") return refuse("no column in the panic head");
    at += 2;
    for (const std::string& message : scenario_.messages) {
      if (output.substr(at).starts_with(message + "\n")) return;
    }
    refuse("not the message `" + scenario_.messages.front() + "`");
  }

  // The counts of a summary; `reported_passing` is how many passes the report showed,
  // which must be all of them unless the run ended early.
  void expect_counts(std::uint64_t passed, std::uint64_t failed, std::uint64_t ignored,
                     std::uint64_t measured, std::uint64_t filtered_out,
                     std::size_t reported_passing, const std::string& what,
                     Problems& problems) const {
    const auto expect = [&](const char* count, std::uint64_t actual, std::uint64_t wanted) {
      if (actual != wanted) {
        problems.push_back(what + ": " + count + " " + std::to_string(actual) + ", expected " +
                           std::to_string(wanted));
      }
    };
    expect("passed", passed, ends_early() ? reported_passing : scenario_.passing.size());
    expect("failed", failed, scenario_.failing.size());
    expect("ignored", ignored, 0);
    expect("measured", measured, 0);
    expect("filtered out", filtered_out, filtered_out_);
  }

  // The pretty and terse reports: one header, one result per case, one section and one
  // list entry per failing case, one summary that adds up.
  void check_human(const std::string& out, bool terse, Problems& problems) const {
    const std::vector<std::string> lines = lines_of(out);
    const std::string header = "running " + std::to_string(selected()) + " tests";
    std::size_t at = 0;
    while (at < lines.size() && lines[at].empty()) ++at;
    if (at == lines.size() || lines[at] != header) {
      problems.push_back("the report does not begin with `" + header + "`");
    }
    std::size_t headers = 0;
    for (const std::string& line : lines) headers += line.starts_with("running ") ? 1 : 0;
    if (headers != 1) problems.push_back(std::to_string(headers) + " `running` lines");

    // The results, up to the failures or the summary.
    std::map<std::string, int> results;
    std::size_t dots = 0;
    std::size_t written = 0;
    for (++at; at < lines.size(); ++at) {
      const std::string& line = lines[at];
      if (line == "failures:" || line.starts_with("test result: ")) break;
      if (line.empty()) continue;
      if (terse) {
        if (line.ends_with(" --- FAILED")) {
          const std::string name = line.substr(0, line.size() - 11);
          ++results[name];
          ++written;
          if (!fails(name)) problems.push_back("reported failed: " + name);
          continue;
        }
        const std::size_t marks = line.find_first_not_of('.');
        dots += marks == std::string::npos ? line.size() : marks;
        written += marks == std::string::npos ? line.size() : marks;
        if (marks == std::string::npos) continue;
        const std::string progress =
            " " + std::to_string(written) + "/" + std::to_string(selected());
        if (line.substr(marks) != progress) problems.push_back("a terse line: `" + line + "`");
        continue;
      }
      static const std::regex result(R"(test (\S+) \.\.\. (ok|FAILED))");
      std::smatch match;
      if (!std::regex_match(line, match, result)) {
        problems.push_back("a line among the results: `" + line + "`");
        continue;
      }
      ++results[match[1]];
      if ((match[2] == "FAILED") != fails(match[1])) {
        problems.push_back("reported " + match[2].str() + ": " + match[1].str());
      }
    }
    std::size_t reported_passing = dots;
    if (terse) {
      if (dots != scenario_.passing.size() && !ends_early()) {
        problems.push_back(std::to_string(dots) + " dots for " +
                           std::to_string(scenario_.passing.size()) + " passing cases");
      }
      for (const std::string& name : failing()) {
        if (results[name] != 1) {
          problems.push_back(name + " --- FAILED: " + std::to_string(results[name]) + " times");
        }
      }
    } else {
      expect_each_once(results, "result lines", problems);
      for (const std::string& name : scenario_.passing) reported_passing += results[name];
    }

    // One section per failing case, none for the others.
    for (const auto& names : {scenario_.passing, scenario_.failing}) {
      for (const std::string& name : names) {
        const std::string section = "\n---- " + name + " stdout ----\n";
        const std::size_t first = out.find(section);
        const bool again =
            first != std::string::npos && out.find(section, first + 1) != std::string::npos;
        if (!fails(name)) {
          if (first != std::string::npos) problems.push_back("a section for passing " + name);
        } else if (first == std::string::npos || again) {
          problems.push_back("not one section for " + name);
        } else {
          expect_failure_output(name, std::string_view(out).substr(first + section.size()),
                                problems);
        }
      }
    }

    // The list of failures, then the summary.
    std::map<std::string, int> listed;
    const auto list = std::find(lines.rbegin(), lines.rend(), "failures:");
    if (list != lines.rend()) {
      for (auto line = list.base(); line != lines.end() && line->starts_with("    "); ++line) {
        ++listed[line->substr(4)];
      }
    }
    for (const std::string& name : failing()) {
      if (listed[name] != 1) {
        problems.push_back(name + " listed " + std::to_string(listed[name]) + " times");
      }
    }
    for (const auto& [name, times] : listed) {
      if (!fails(name)) problems.push_back("listed as failed: " + name);
    }
    std::size_t summaries = 0;
    std::string last;
    for (const std::string& line : lines) {
      if (!line.empty()) last = line;
      summaries += line.starts_with("test result: ") ? 1 : 0;
    }
    static const std::regex summary(
        R"(test result: (ok|FAILED)\. (\d+) passed; (\d+) failed; (\d+) ignored; (\d+) measured; )"
        R"((\d+) filtered out; finished in \d+\.\d\ds)");
    std::smatch match;
    if (summaries != 1 || !std::regex_match(last, match, summary)) {
      problems.push_back(std::to_string(summaries) + " summaries, the last line `" + last + "`");
      return;
    }
    if ((match[1] == "ok") != failing().empty()) {
      problems.push_back("the summary says " + match[1].str());
    }
    const auto count = [&](int index) { return std::stoull(match[index].str()); };
    expect_counts(count(2), count(3), count(4), count(5), count(6), reported_passing, "the summary",
                  problems);
  }

  // One JSON value per line: the suite's start, a start and a result per case, and the
  // suite's result at the end.
  void check_json(const std::string& out, Problems& problems) const {
    const std::vector<std::string> lines = lines_of(out);
    if (!out.ends_with("\n")) problems.push_back("the stream does not end with a newline");
    std::map<std::string, int> started;
    std::map<std::string, int> finished;
    std::size_t suite_starts = 0;
    std::optional<test_support::json::Value> suite_end;
    std::size_t suite_ends = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string where = "line " + std::to_string(i + 1);
      std::string error;
      const std::optional<test_support::json::Value> event =
          test_support::json::parse(lines[i], error);
      if (!event) {
        problems.push_back(where + " is not JSON (" + error + "): " + lines[i]);
        continue;
      }
      const std::string type = event->string_at("type").value_or("");
      const std::string kind = event->string_at("event").value_or("");
      const std::string name = event->string_at("name").value_or("");
      if (type == "suite" && kind == "started") {
        ++suite_starts;
        if (i != 0) problems.push_back(where + ": the suite starts");
        if (event->count_at("test_count") != selected()) {
          problems.push_back(where + ": test_count is not " + std::to_string(selected()));
        }
      } else if (type == "suite") {
        ++suite_ends;
        if (i + 1 != lines.size()) problems.push_back(where + ": the suite ends");
        if (kind != (failing().empty() ? "ok" : "failed")) problems.push_back(where + ": " + kind);
        suite_end = event;
      } else if (type == "test" && kind == "started") {
        if (++started[name] > 1) problems.push_back(where + ": " + name + " starts again");
      } else if (type == "test") {
        ++finished[name];
        if (started[name] != 1) problems.push_back(where + ": " + name + " ends unstarted");
        if (kind != (fails(name) ? "failed" : "ok")) {
          problems.push_back(where + ": " + name + " " + kind);
        } else if (fails(name)) {
          expect_failure_output(name, event->string_at("stdout").value_or(""), problems);
        }
      } else {
        problems.push_back(where + ": an event of no known type");
      }
    }
    if (suite_starts != 1 || suite_ends != 1) {
      problems.push_back(std::to_string(suite_starts) + " suite starts and " +
                         std::to_string(suite_ends) + " suite results");
    }
    expect_each_once(started, "started events", problems);
    expect_each_once(finished, "result events", problems);
    if (suite_end) {
      std::size_t reported_passing = 0;
      for (const std::string& name : scenario_.passing) reported_passing += finished[name];
      const auto count = [&](const char* key) { return suite_end->count_at(key).value_or(~0ull); };
      expect_counts(count("passed"), count("failed"), count("ignored"), count("measured"),
                    count("filtered_out"), reported_passing, "the suite result", problems);
    }
  }

  // One document: one suite, one testcase per case, a failure in each failing one. The
  // `--format junit` document counts the cases selected; the XML_OUTPUT_FILE one
  // (`counts_held`) the cases it holds, which a run that ends early makes fewer.
  void check_junit(const std::string& document, const std::string& what, Problems& problems,
                   bool counts_held = false) const {
    std::string error;
    const std::optional<test_support::xml::Element> root =
        test_support::xml::parse(document, error);
    if (!root) return problems.push_back(what + " is not well-formed: " + error);
    const std::vector<const test_support::xml::Element*> suites = root->children_named("testsuite");
    if (root->name != "testsuites" || suites.size() != 1) {
      return problems.push_back(what + ": not one testsuite in testsuites");
    }
    const test_support::xml::Element& suite = *suites.front();
    const auto expect_attribute = [&](const char* key, std::size_t wanted) {
      const std::string* value = suite.attribute(key);
      if (value == nullptr || *value != std::to_string(wanted)) {
        problems.push_back(what + ": " + key + "=\"" + (value ? *value : "") + "\", expected " +
                           std::to_string(wanted));
      }
    };
    std::size_t failures = 0;
    for (const test_support::xml::Element* test : suite.children_named("testcase"))
      failures += test->children_named("failure").size();
    expect_attribute("tests", counts_held ? suite.children_named("testcase").size() : selected());
    expect_attribute("failures", counts_held ? failures : failing().size());
    expect_attribute("errors", 0);
    std::map<std::string, int> cases;
    for (const test_support::xml::Element* test : suite.children_named("testcase")) {
      const std::string name = test->attribute("name") ? *test->attribute("name") : "";
      ++cases[name];
      const bool failed = !test->children_named("failure").empty();
      if (failed != fails(name)) {
        problems.push_back(what + ": " + name + (failed ? " failed" : " did not fail"));
      } else if (failed) {
        const std::vector<const test_support::xml::Element*> out =
            test->children_named("system-out");
        expect_failure_output(name, out.empty() ? "" : out.front()->text, problems);
      }
    }
    expect_each_once(cases, what + " testcases", problems);
  }

  // A line per case: its result word, its name, perhaps its time.
  void check_log(const std::string& log, Problems& problems) const {
    std::map<std::string, int> logged;
    static const std::regex line_form(R"((ok|failed.*) (\S+?)( <\d+\.\d{3}s>)?)");
    for (const std::string& line : lines_of(log)) {
      std::smatch match;
      if (!std::regex_match(line, match, line_form)) {
        problems.push_back("a log line: `" + line + "`");
        continue;
      }
      ++logged[match[2]];
      if ((match[1] != "ok") != fails(match[2])) {
        problems.push_back("logged " + match[1].str() + ": " + match[2].str());
      }
    }
    expect_each_once(logged, "log lines", problems);
  }

 private:
  const Scenario& scenario_;
  std::size_t filtered_out_;
};

// Everything wrong with one run's reports.
inline Problems check_run(const Scenario& scenario, Format format, Extra extra,
                          const Output& output) {
  const Expected expected(scenario);
  Problems problems;
  // What a killed child wrote is not kept, so there is nothing more to read.
  if (output.child.status == "hung, killed") {
    return {"hung: killed after " + std::to_string(kPatience.count() * scenario.slowdown) + " s"};
  }
  if (output.child.status != scenario.status) {
    problems.push_back("status " + output.child.status + ", expected " + scenario.status);
  }
  switch (format) {
    case Format::Pretty:
    case Format::Terse:
      expected.check_human(output.child.out, format == Format::Terse, problems);
      break;
    case Format::Json:
      expected.check_json(output.child.out, problems);
      break;
    case Format::Junit:
      expected.check_junit(output.child.out, "standard output", problems);
      break;
  }
  if (extra == Extra::LogFile) {
    if (!output.log) {
      problems.push_back("no log file");
    } else {
      expected.check_log(*output.log, problems);
    }
  }
  if (extra == Extra::XmlOutputFile) {
    if (!output.xml) {
      problems.push_back("no XML_OUTPUT_FILE");
    } else {
      expected.check_junit(*output.xml, "XML_OUTPUT_FILE", problems, /*counts_held=*/true);
    }
  }
  return problems;
}

// The problems and what the run wrote, cut short where a thousand cases would drown them.
inline std::string describe(const Output& output, const Problems& problems) {
  constexpr std::size_t kProblemsShown = 40;
  constexpr std::size_t kBytesShown = 16 * 1024;
  const auto cut = [](const std::string& text) {
    if (text.size() <= kBytesShown) return text;
    return text.substr(0, kBytesShown) + "\n[... " + std::to_string(text.size() - kBytesShown) +
           " more bytes]\n";
  };
  std::string text;
  for (std::size_t i = 0; i < problems.size() && i < kProblemsShown; ++i) {
    text += "  - " + problems[i] + "\n";
  }
  if (problems.size() > kProblemsShown) {
    text += "  [... " + std::to_string(problems.size() - kProblemsShown) + " more problems]\n";
  }
  text += "--- stdout\n" + cut(output.child.out) + "--- stderr\n" + cut(output.child.err);
  if (output.log) text += "--- log file\n" + cut(*output.log);
  if (output.xml) text += "--- XML_OUTPUT_FILE\n" + cut(*output.xml);
  return text;
}

inline const std::vector<Format> kEveryFormat = {Format::Pretty, Format::Terse, Format::Json,
                                                 Format::Junit};
inline const std::vector<Extra> kEveryExtra = {Extra::None, Extra::LogFile, Extra::XmlOutputFile};

// Runs `scenario` in each of `formats` with each of `extras`, a few at a time, and returns
// what was wrong with each run that was not whole: its format and destination, its
// problems and what it wrote.
inline std::vector<std::string> broken_runs(const Scenario& scenario,
                                            const std::vector<Format>& formats = kEveryFormat,
                                            const std::vector<Extra>& extras = kEveryExtra) {
  struct Row {
    Format format;
    Extra extra;
    Output output;
  };
  std::vector<Row> rows;
  for (const Format format : formats) {
    for (const Extra extra : extras) rows.push_back({format, extra, {}});
  }
  std::vector<std::function<void()>> jobs;
  for (Row& row : rows) {
    jobs.push_back([&] { row.output = run_scenario(scenario, row.format, row.extra); });
  }
  run_all(jobs, kRunsAtOnce);
  std::vector<std::string> broken;
  for (const Row& row : rows) {
    const Problems problems = check_run(scenario, row.format, row.extra, row.output);
    if (problems.empty()) continue;
    broken.push_back(scenario.name + ", " + format_name(row.format) + " " + extra_name(row.extra) +
                     ":\n" + describe(row.output, problems));
  }
  return broken;
}

// Skips what a sanitizer of this build gets to before the harness does.
inline std::optional<std::string> skip_reason(const Scenario& scenario) {
  for (const Interception& interception : scenario.interceptions) {
#ifdef PELL_ADDRESS_SANITIZER
    if (interception.by == Sanitizer::Address) return interception.what;
#endif
#ifdef PELL_THREAD_SANITIZER
    if (interception.by == Sanitizer::Thread) return interception.what;
#endif
    static_cast<void>(interception);
  }
  if (!fs::exists(program_path(scenario.program))) return scenario.program + " is not built";
  return std::nullopt;
}

}  // namespace rescue_runs
