// The run options of a test program: its command line and environment settings.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "harness/options/types.hpp"
#include "pell/harness/source_location.hpp"
#include "pell/harness/test_case.hpp"
#include "pell/text/ascii.hpp"
#include "pell/text/language.hpp"

namespace pell::harness {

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
  /// Lines for standard error before anything runs (without line breaks).
  std::vector<std::string> warnings;
};

/// Names of the environment settings the harness reads.
namespace env_var {
inline constexpr std::string_view kBootstrap = "PELL_TEST_BOOTSTRAP";  ///< lets -Z be accepted
inline constexpr std::string_view kNoCapture = "PELL_TEST_NOCAPTURE";
inline constexpr std::string_view kShuffle = "PELL_TEST_SHUFFLE";
inline constexpr std::string_view kShuffleSeed = "PELL_TEST_SHUFFLE_SEED";
inline constexpr std::string_view kThreads = "PELL_TEST_THREADS";
inline constexpr std::string_view kTimeUnit = "PELL_TEST_TIME_UNIT";
inline constexpr std::string_view kTimeIntegration = "PELL_TEST_TIME_INTEGRATION";
inline constexpr std::string_view kTimeDoc = "PELL_TEST_TIME_DOCTEST";
inline constexpr std::string_view kMinStack = "PELL_TEST_MIN_STACK";  ///< bytes per case thread
/// Whole seconds a case may run; past that it fails and the run ends. Unset: no limit.
inline constexpr std::string_view kTimeout = "PELL_TEST_TIMEOUT";
/// Bazel's premature-exit protocol: created when a run starts, removed when it ends
/// normally, so a file left behind tells the runner the program died on the way.
inline constexpr std::string_view kPrematureExitFile = "TEST_PREMATURE_EXIT_FILE";
/// Bazel's sharding protocol: run case i of the selection when i mod total is the index,
/// and touch the status file to say the protocol was understood.
inline constexpr std::string_view kTotalShards = "TEST_TOTAL_SHARDS";
inline constexpr std::string_view kShardIndex = "TEST_SHARD_INDEX";
inline constexpr std::string_view kShardStatusFile = "TEST_SHARD_STATUS_FILE";
/// Set and not empty: `--color auto` does not color (the common convention of no-color.org).
inline constexpr std::string_view kNoColor = "NO_COLOR";
/// Set and not empty: a run also writes its JUnit report to this path (as a test runner
/// such as Bazel's asks of the programs it starts).
inline constexpr std::string_view kXmlOutputFile = "XML_OUTPUT_FILE";
/// Set to anything but "0": each failure report is followed by a backtrace.
inline constexpr std::string_view kBacktrace = "PELL_TEST_BACKTRACE";
/// `0`: a case that breaks the process ends the run instead of a fresh image finishing it
inline constexpr std::string_view kRescue = "PELL_TEST_RESCUE";
/// Not a setting: how one image of a rescued run hands its journal to the next
inline constexpr std::string_view kRescueJournal = "PELL_TEST_RESCUE_JOURNAL";
}  // namespace env_var

/// The number rules of the command line and the settings: an optional "+" and decimal
/// digits only (see text/ascii.hpp).
using ascii::number_error_text;
using ascii::NumberError;
using ascii::parse_unsigned;

/// The process environment, as the harness reads it (harness/options/platform.cpp).
std::optional<std::string> process_env(std::string_view name);

/// The help text was written; the caller exits with status 0.
struct HelpShown {};
/// A refused command line; the caller writes "error: " + text and exits with 101.
struct OptionsError {
  std::string text;
};

using OptionsResult = std::variant<RunOptions, HelpShown, OptionsError>;

/// Turns the full argument vector (element 0 included) and the environment into run
/// options. Help goes to `out`; warnings are left in the options for the caller. Throws ProgramStop
/// for a bad shuffle-seed or threshold variable.
OptionsResult parse_run_options(std::span<const std::string> args, const EnvLookup& env,
                                std::ostream& out);

/// The help text for an argument vector: its usage line names element 0 ("..." when the
/// vector is empty).
std::string help_text(std::span<const std::string> args);

// ---- environment settings ----
// Each setting has one reader here, all of them in harness/options/environment.cpp, which
// alone looks variables up. Without a lookup every variable reads as unset.

/// A value of a setting that cannot be used; `text` is what the program stops with.
struct SettingError {
  std::string text;
};

/// A setting's value, or why the variable's value cannot be used.
template <typename T>
using Setting = std::variant<T, SettingError>;

/// The value of `setting`, or a ProgramStop with its error, reported where the caller is.
template <typename T>
T or_stop(Setting<T> setting, SourceLocation where = SourceLocation::current()) {
  if (auto* error = std::get_if<SettingError>(&setting))
    throw ProgramStop{std::move(error->text), where};
  return std::get<T>(std::move(setting));
}

/// Whether the bootstrap variable is set at all, which lets -Z be accepted.
bool bootstrap_from_env(const EnvLookup& env);

/// The warn and critical times of each kind of case, from the three threshold variables
/// read in turn (unit, integration, doc tests); defaults for those unset. Each is two
/// numbers of milliseconds separated by a comma, the first not above the second.
Setting<TimeLimits> time_limits_from_env(const EnvLookup& env);

/// Whether the shuffle variable is set to anything but "0".
bool shuffle_from_env(const EnvLookup& env);

/// The shuffle seed, when its variable is set; a number.
Setting<std::optional<std::uint64_t>> shuffle_seed_from_env(const EnvLookup& env);

/// Whether the no-capture variable is set to anything but "0".
bool no_capture_from_env(const EnvLookup& env);

/// Thread count from the thread-count variable, when set; a positive integer.
Setting<std::optional<std::size_t>> thread_count_from_env(const EnvLookup& env);

/// Stack size of a case thread when PELL_TEST_MIN_STACK is not set.
inline constexpr std::size_t kDefaultStackSize = std::size_t{2} << 20;

/// Case threads' stack size from PELL_TEST_MIN_STACK, a number, or the default.
Setting<std::size_t> stack_size_from_env(const EnvLookup& env);

/// This process's share of a sharded run: case i of the selection runs on shard i mod total.
struct Shard {
  std::size_t index = 0;
  std::size_t total = 1;
};

/// The shard named by TEST_SHARD_INDEX and TEST_TOTAL_SHARDS, or nothing when neither is
/// set. Touches TEST_SHARD_STATUS_FILE first when it is set, to say sharding was
/// understood; a file that cannot be touched, or bad or half-given values, are errors.
Setting<std::optional<Shard>> shard_from_env(const EnvLookup& env);

/// The case time limit from PELL_TEST_TIMEOUT in seconds, nothing when unset; a positive
/// integer.
Setting<std::optional<std::uint64_t>> timeout_from_env(const EnvLookup& env);

/// Whether NO_COLOR is set to a non-empty value.
bool no_color_from_env(const EnvLookup& env);

/// The values that choose the report's terminal description: TERM, TERMINFO,
/// TERMINFO_DIRS, HOME, USERPROFILE and MSYSCON.
TerminalSettings terminal_settings_from_env(const EnvLookup& env);

/// The path XML_OUTPUT_FILE names, when it is set and not empty.
std::optional<std::filesystem::path> xml_output_file_from_env(const EnvLookup& env);

/// Whether failure reports carry a backtrace: the backtrace variable is set to anything
/// but "0".
bool backtrace_from_env(const EnvLookup& env);

/// Whether a run may be finished by a fresh image of the program when a case breaks the
/// process (on unless the rescue variable is `0`), and the journal an earlier image of
/// this run handed over, if any.
struct RescueSetting {
  bool enabled = true;
  std::optional<std::string> journal;
};
RescueSetting rescue_from_env(const EnvLookup& env);

/// The path TEST_PREMATURE_EXIT_FILE names, when it is set and not empty.
std::optional<std::filesystem::path> premature_exit_file_from_env(const EnvLookup& env);

/// The settings a run or listing starts with, before its options are read. None can be bad.
struct StartSettings {
  bool backtrace = false;
  RescueSetting rescue;
  std::optional<std::filesystem::path> premature_exit_file;
};
StartSettings start_settings_from_env(const EnvLookup& env);

/// The settings a run's plan takes from the environment.
struct PlanSettings {
  std::optional<std::size_t> threads;  ///< read only when asked for
  std::size_t stack_size = kDefaultStackSize;
  std::optional<Shard> shard;
  std::optional<std::uint64_t> timeout_seconds;
  bool no_color = false;
  TerminalSettings terminal;
  std::optional<std::filesystem::path> xml_output_file;
};

/// Reads the plan's settings in the order of the struct (the thread count only when
/// `read_threads`: the command line may have given it); the first bad one throws
/// ProgramStop.
PlanSettings plan_settings_from_env(const EnvLookup& env, bool read_threads);

/// The selected cases in registry order, each with its ignore flag as selection leaves it.
std::vector<TestCase> select_tests(const RunOptions& options,
                                   std::span<const TestCase* const> registry);

/// The same without copying a case: each entry is the registry's own, or, for a case whose
/// ignore flag selection changes (--ignored, --include-ignored), a copy kept in `adjusted`.
std::vector<const TestCase*> select_test_entries(
    const RunOptions& options, std::span<const TestCase* const> registry,
    std::vector<std::unique_ptr<const TestCase>>& adjusted);

}  // namespace pell::harness
