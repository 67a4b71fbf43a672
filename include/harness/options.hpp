// The run options of a test program: its command line and environment settings.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "harness/source_location.hpp"
#include "text/ascii.hpp"
#include "harness/test_case.hpp"

namespace harness {

enum class IgnoredMode : std::uint8_t { Exclude, Include, Only };
enum class ReportFormat : std::uint8_t { Pretty, Terse, Json, Junit };
enum class ColorChoice : std::uint8_t { Auto, Always, Never };

/// Warn and critical durations of one test kind; warn <= critical.
struct TimeThreshold {
  std::chrono::milliseconds warn;
  std::chrono::milliseconds critical;
};

/// Present when --report-time or --ensure-time was given.
struct TimeLimits {
  bool fail_on_excess = false;  ///< --ensure-time
  TimeThreshold unit{std::chrono::milliseconds(50), std::chrono::milliseconds(100)};
  TimeThreshold integration{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
  TimeThreshold doc{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
  TimeThreshold unknown{std::chrono::milliseconds(60000), std::chrono::milliseconds(120000)};

  const TimeThreshold& for_kind(TestKind kind) const;
};

/// Everything the command line and the environment say about a run; read-only once built.
struct RunOptions {
  bool list = false;
  std::vector<std::string> filters;
  bool exact = false;
  std::vector<std::string> skip;
  bool exclude_should_panic = false;
  bool force_run_in_process = false;
  IgnoredMode ignored = IgnoredMode::Exclude;
  bool run_tests = true;
  bool run_benchmarks = false;
  std::optional<std::filesystem::path> logfile;
  bool no_capture = false;
  std::optional<std::size_t> test_threads;
  ColorChoice color = ColorChoice::Auto;
  ReportFormat format = ReportFormat::Pretty;
  bool show_output = false;
  bool fail_fast = false;
  bool shuffle = false;
  std::optional<std::uint64_t> shuffle_seed;
  std::optional<TimeLimits> time_limits;
};

/// Names of the environment settings the harness reads.
namespace env_var {
inline constexpr std::string_view bootstrap = "PELL_TEST_BOOTSTRAP";  ///< lets -Z be accepted
inline constexpr std::string_view no_capture = "PELL_TEST_NOCAPTURE";
inline constexpr std::string_view shuffle = "PELL_TEST_SHUFFLE";
inline constexpr std::string_view shuffle_seed = "PELL_TEST_SHUFFLE_SEED";
inline constexpr std::string_view threads = "PELL_TEST_THREADS";
inline constexpr std::string_view time_unit = "PELL_TEST_TIME_UNIT";
inline constexpr std::string_view time_integration = "PELL_TEST_TIME_INTEGRATION";
inline constexpr std::string_view time_doc = "PELL_TEST_TIME_DOCTEST";
/// Set and not empty: `--color auto` does not colour (the common convention of no-color.org).
inline constexpr std::string_view no_color = "NO_COLOR";
/// Set and not empty: a run also writes its JUnit report to this path (as a test runner
/// such as Bazel's asks of the programs it starts).
inline constexpr std::string_view xml_output_file = "XML_OUTPUT_FILE";
/// Set to anything but "0": each failure report is followed by a backtrace.
inline constexpr std::string_view backtrace = "PELL_TEST_BACKTRACE";
}  // namespace env_var

/// The number rules of the command line and the settings: an optional "+" and decimal
/// digits only (see text/ascii.hpp).
using ascii::NumberError;
using ascii::number_error_text;
using ascii::parse_unsigned;

/// Reads an environment variable; nullopt when unset or not valid Unicode.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

/// The process environment, as the harness reads it.
std::optional<std::string> process_env(std::string_view name);

/// The help text was written; the caller exits with status 0.
struct HelpShown {};
/// A refused command line; the caller writes "error: " + text and exits with 101.
struct OptionsError {
  std::string text;
};

using OptionsResult = std::variant<RunOptions, HelpShown, OptionsError>;

/// A bad environment setting stops the program: reported as a fatal failure of the
/// main thread, status 101.
struct ProgramStop {
  std::string message;
  SourceLocation where = SourceLocation::current();
};

/// Turns the full argument vector (element 0 included) and the environment into run
/// options. Help and the log-file warning go to `out`. Throws ProgramStop for a bad
/// shuffle-seed or threshold variable.
OptionsResult parse_run_options(std::span<const std::string> args, const EnvLookup& env,
                                std::ostream& out);

/// The help text for an argument vector: its usage line names element 0 ("..." when the
/// vector is empty).
std::string help_text(std::span<const std::string> args);

/// Thread count from the thread-count variable, when set; throws ProgramStop when bad.
std::optional<std::size_t> thread_count_from_env(const EnvLookup& env);

/// Whether NO_COLOR is set to a non-empty value; false without a lookup.
bool no_color_from_env(const EnvLookup& env);

/// The path XML_OUTPUT_FILE names, when it is set and not empty.
std::optional<std::filesystem::path> xml_output_file_from_env(const EnvLookup& env);

/// Whether failure reports carry a backtrace: the backtrace variable is set to anything
/// but "0"; false without a lookup.
bool backtrace_from_env(const EnvLookup& env);

/// The selected cases in registry order, each with its ignore flag as selection leaves it.
std::vector<TestCase> select_tests(const RunOptions& options, std::span<const TestCase* const> registry);

}  // namespace harness
