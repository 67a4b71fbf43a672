// The command line of a test program as a table of options, and the scan that finds
// them in an argument vector. Private to the option parser: the scan, the processing
// into run options and the help text all read the one table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "harness/options/options.hpp"

namespace pell::harness::options_detail {

// Rows of the option table; the order is the help order and the order of the
// "given more than once" checks.
enum class Opt : std::uint8_t {
  IncludeIgnored,
  Ignored,
  ForceRunInProcess,
  ExcludeShouldPanic,
  Test,
  Bench,
  List,
  FailFast,
  Help,
  Logfile,
  NoCapture,
  TestThreads,
  Skip,
  Quiet,
  Exact,
  Color,
  Format,
  ShowOutput,
  Z,
  ReportTime,
  EnsureTime,
  Shuffle,
  ShuffleSeed,
  NoCaptureHidden,
};

enum class Takes : std::uint8_t { Nothing, Value, RepeatedValue };

struct OptionSpec {
  Opt id;
  char short_name;  // '\0' when the option has no short form
  std::string_view long_name;
  std::string_view value_name;
  Takes takes;
  bool hidden;
  // Continuation lines are indented and separated by blank lines for readability
  // here; the help layout drops both.
  std::string_view description;
};

inline constexpr std::size_t kOptionCount = 24;

inline constexpr std::array<OptionSpec, kOptionCount> option_table{{
    {Opt::IncludeIgnored, '\0', "include-ignored", "", Takes::Nothing, false,
     "Run ignored and not ignored tests"},
    {Opt::Ignored, '\0', "ignored", "", Takes::Nothing, false, "Run only ignored tests"},
    {Opt::ForceRunInProcess, '\0', "force-run-in-process", "", Takes::Nothing, false,
     "Forces tests to run in-process when panic=abort"},
    {Opt::ExcludeShouldPanic, '\0', "exclude-should-panic", "", Takes::Nothing, false,
     "Excludes tests marked as should_panic"},
    {Opt::Test, '\0', "test", "", Takes::Nothing, false, "Run tests and not benchmarks"},
    {Opt::Bench, '\0', "bench", "", Takes::Nothing, false, "Run benchmarks instead of tests"},
    {Opt::List, '\0', "list", "", Takes::Nothing, false, "List all tests and benchmarks"},
    {Opt::FailFast, '\0', "fail-fast", "", Takes::Nothing, false,
     "Don't start new tests after the first failure"},
    {Opt::Help, 'h', "help", "", Takes::Nothing, false, "Display this message"},
    {Opt::Logfile, '\0', "logfile", "PATH", Takes::Value, false,
     "Write logs to the specified file (deprecated)"},
    {Opt::NoCapture, '\0', "no-capture", "", Takes::Nothing, false,
     "don't capture stdout/stderr of each task, allow printing directly"},
    {Opt::TestThreads, '\0', "test-threads", "n_threads", Takes::Value, false,
     "Number of threads used for running tests in parallel"},
    {Opt::Skip, '\0', "skip", "FILTER", Takes::RepeatedValue, false,
     "Skip tests whose names contain FILTER (this flag can be used multiple times)"},
    {Opt::Quiet, 'q', "quiet", "", Takes::Nothing, false,
     "Display one character per test instead of one line. Alias to --format=terse"},
    {Opt::Exact, '\0', "exact", "", Takes::Nothing, false,
     "Exactly match filters rather than by substring"},
    {Opt::Color, '\0', "color", "auto|always|never", Takes::Value, false,
     "Configure coloring of output:\n"
     "            auto   = colorize if stdout is a tty and tests are run on serially (default);\n"
     "            always = always colorize output;\n"
     "            never  = never colorize output;\n"},
    {Opt::Format, '\0', "format", "pretty|terse|json|junit", Takes::Value, false,
     "Configure formatting of output:\n"
     "            pretty = Print verbose output;\n"
     "            terse  = Display one character per test;\n"
     "            json   = Output a json document;\n"
     "            junit  = Output a JUnit document\n"},
    {Opt::ShowOutput, '\0', "show-output", "", Takes::Nothing, false,
     "Show captured stdout of successful tests"},
    {Opt::Z, 'Z', "", "unstable-options", Takes::Value, false,
     "Enable flags only accepted on the development channel:\n"
     "            unstable-options = Allow use of experimental features"},
    {Opt::ReportTime, '\0', "report-time", "", Takes::Nothing, false,
     "Show execution time of each test.\n"
     "\n"
     "            Threshold values for colorized output can be configured via\n"
     "            `PELL_TEST_TIME_UNIT`, `PELL_TEST_TIME_INTEGRATION` and\n"
     "            `PELL_TEST_TIME_DOCTEST` environment variables.\n"
     "\n"
     "            Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
     "            Durations must be specified in milliseconds, e.g. `500,2000` means that the warn "
     "time\n"
     "            is 0.5 seconds, and the critical time is 2 seconds.\n"
     "\n"
     "            Not available for --format=terse"},
    {Opt::EnsureTime, '\0', "ensure-time", "", Takes::Nothing, false,
     "Treat excess of the test execution time limit as error.\n"
     "\n"
     "            Threshold values for this option can be configured via\n"
     "            `PELL_TEST_TIME_UNIT`, `PELL_TEST_TIME_INTEGRATION` and\n"
     "            `PELL_TEST_TIME_DOCTEST` environment variables.\n"
     "\n"
     "            Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
     "\n"
     "            `CRITICAL_TIME` here means the limit that should not be exceeded by test."},
    {Opt::Shuffle, '\0', "shuffle", "", Takes::Nothing, false, "Run tests in random order"},
    {Opt::ShuffleSeed, '\0', "shuffle-seed", "SEED", Takes::Value, false,
     "Run tests in random order; seed the random number generator with SEED"},
    {Opt::NoCaptureHidden, '\0', "nocapture", "", Takes::Nothing, true,
     "Deprecated, use `--no-capture`"},
}};

consteval bool table_is_indexed_by_id() {
  for (std::size_t i = 0; i < option_table.size(); ++i) {
    if (static_cast<std::size_t>(option_table[i].id) != i) return false;
  }
  return true;
}
static_assert(table_is_indexed_by_id(), "option_table rows must follow the order of Opt");

/// The name errors use: the long name, or the letter for a short-only option.
std::string display_name(const OptionSpec& spec);

// What the scan found: every occurrence of each option with its value, and the free
// arguments in order.
struct Scan {
  std::array<std::vector<std::string>, kOptionCount> given;
  std::vector<std::string> free;

  bool has(Opt id) const { return !given[static_cast<std::size_t>(id)].empty(); }
  const std::vector<std::string>& values(Opt id) const {
    return given[static_cast<std::size_t>(id)];
  }
  const std::string* value(Opt id) const { return has(id) ? &values(id).front() : nullptr; }
};

using ScanResult = std::variant<Scan, OptionsError>;

/// Finds the options and free arguments of `args` (element 0 is the program); refuses
/// unknown options, missing or unexpected values, and repeats of single options.
ScanResult scan(std::span<const std::string> args);

}  // namespace pell::harness::options_detail
