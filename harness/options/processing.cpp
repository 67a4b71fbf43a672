// Turning the scanned command line and the environment settings into run options.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "harness/options/command_line.hpp"
#include "harness/options/options.hpp"
#include "pell/text/ascii.hpp"
#include "pell/text/utf8.hpp"

namespace pell::harness {

namespace {

using options_detail::Opt;
using options_detail::Scan;
using options_detail::ScanResult;

// ---- refusals of locked unstable items ----

constexpr std::string_view kLockedSuffix =
    "\" is only accepted on the development channel of the toolchain, with -Z unstable-options";

// kLockedSuffix starts with the closing quotation mark, so these helpers open the quotation and
// leave it to the suffix to close it. With "--shuffle" the text begins: the flag "--shuffle" is
// only accepted on the development channel.
OptionsError locked_flag(std::string_view flag) {
  return {"the flag \"" + std::string(flag) + std::string(kLockedSuffix)};
}

OptionsError locked_option(std::string_view option) {
  return {"the option \"" + std::string(option) + std::string(kLockedSuffix)};
}

OptionsError locked_format(std::string_view format) {
  return {"the format \"" + std::string(format) + std::string(kLockedSuffix)};
}

// ---- processing ----
// Each phase reads its part of the scanned command line, and the environment settings
// that part depends on, into the options; a refusal ends the processing. The phases run
// in the order of `process`, which is the order refusals are found in: a bad threshold
// variable stops the program before a bad --color is refused.

using Refusal = std::optional<OptionsError>;

// Adds the closing parenthesis itself, so `start` has to end inside an open one, as in "must be a
// number (error: ".
std::string number_refusal(std::string_view start, NumberError error) {
  return std::string(start) + std::string(number_error_text(error)) + ")";
}

// -Z unstable-options, which needs the bootstrap variable; sets `unlocked`.
Refusal unlock(const Scan& found, const EnvLookup& env, bool& unlocked) {
  const std::string* z = found.value(Opt::Z);
  // Without -Z, `unlocked` keeps the caller's false and the bootstrap variable is not looked up.
  if (z == nullptr) return std::nullopt;
  // Checked before the value, so an unknown -Z value given without the bootstrap variable is
  // answered with the channel message, not with "Unrecognized option".
  if (!bootstrap_from_env(env)) {
    return OptionsError{
        "the option `Z` is only accepted on the development channel of the toolchain; set " +
        std::string(env_var::kBootstrap) + " to accept it here"};
  }
  if (*z != "unstable-options") return OptionsError{"Unrecognized option to `Z`"};
  unlocked = true;
  return std::nullopt;
}

Refusal read_unstable_flags(const Scan& found, bool unlocked, RunOptions& options) {
  constexpr std::array<std::pair<Opt, std::string_view>, 5> unstable_flags{{
      {Opt::ForceRunInProcess, "--force-run-in-process"},
      {Opt::ExcludeShouldPanic, "--exclude-should-panic"},
      {Opt::FailFast, "--fail-fast"},
      {Opt::ReportTime, "--report-time"},
      {Opt::EnsureTime, "--ensure-time"},
  }};
  // Table order decides which flag a refusal names: with --report-time and --fail-fast both given
  // while locked, --fail-fast is named.
  for (const auto& [id, flag] : unstable_flags) {
    if (found.has(id) && !unlocked) return locked_flag(flag);
  }
  // From here on, a flag that is present is also unlocked, so the options can take the scan's
  // answers directly.
  options.force_run_in_process = found.has(Opt::ForceRunInProcess);
  options.exclude_should_panic = found.has(Opt::ExcludeShouldPanic);
  options.fail_fast = found.has(Opt::FailFast);
  return std::nullopt;
}

// The thresholds are read only when times are reported; a bad one stops the program.
void read_time_limits(const Scan& found, const EnvLookup& env, RunOptions& options) {
  // With neither flag, `time_limits` stays empty and the threshold variables are not read, so a
  // bad value in them does no harm to such a run.
  if (!found.has(Opt::ReportTime) && !found.has(Opt::EnsureTime)) return;
  // A bad threshold leaves as a ProgramStop exception, which is why this phase returns no Refusal.
  TimeLimits limits = or_stop(time_limits_from_env(env));
  // --ensure-time alone is enough to set limits and fail on excess; --report-time alone sets the
  // limits with `fail_on_excess` false.
  limits.fail_on_excess = found.has(Opt::EnsureTime);
  options.time_limits = limits;
}

// The command line's shuffle and seed, or else, once unlocked, the environment's.
Refusal read_shuffle(const Scan& found, const EnvLookup& env, bool unlocked, RunOptions& options) {
  // While locked, the flag is refused but the shuffle variable is passed over silently, so having
  // it set does not break an ordinary run.
  if (found.has(Opt::Shuffle)) {
    if (!unlocked) return locked_flag("--shuffle");
    options.shuffle = true;
  } else if (unlocked) {
    options.shuffle = shuffle_from_env(env);
  }

  // A seed does not switch shuffling on: --shuffle-seed 7 alone stores 7 and leaves `shuffle` as
  // decided above.
  if (const std::string* seed = found.value(Opt::ShuffleSeed)) {
    if (!unlocked) return locked_option("--shuffle-seed");
    auto parsed = parse_unsigned(*seed);
    if (const auto* error = std::get_if<NumberError>(&parsed)) {
      return OptionsError{
          number_refusal("argument for --shuffle-seed must be a number (error: ", *error)};
    }
    options.shuffle_seed = std::get<std::uint64_t>(parsed);
  } else if (unlocked) {
    // Read even when `shuffle` is false, so once unlocked a bad seed variable stops the program
    // unless --shuffle-seed replaces it.
    options.shuffle_seed = or_stop(shuffle_seed_from_env(env));
  }
  return std::nullopt;
}

// Which cases: filters, skips, ignored ones, tests or benchmarks; and a listing.
Refusal read_selection(const Scan& found, RunOptions& options) {
  const bool include_ignored = found.has(Opt::IncludeIgnored);
  options.exact = found.has(Opt::Exact);
  options.list = found.has(Opt::List);
  options.filters = found.free;
  options.skip = found.values(Opt::Skip);
  options.run_benchmarks = found.has(Opt::Bench);
  // --bench alone turns tests off, --bench with --test runs both, and neither flag runs tests
  // only.
  options.run_tests = !options.run_benchmarks || found.has(Opt::Test);

  if (const std::string* path = found.value(Opt::Logfile))
    options.logfile = std::filesystem::path(*path);

  if (include_ignored && found.has(Opt::Ignored)) {
    return OptionsError{"the options --include-ignored and --ignored are mutually exclusive"};
  }
  // Both flags together were refused above, so the order of these two conditions does not matter.
  options.ignored = include_ignored           ? IgnoredMode::Include
                    : found.has(Opt::Ignored) ? IgnoredMode::Only
                                              : IgnoredMode::Exclude;
  return std::nullopt;
}

// Capture and threads.
Refusal read_execution(const Scan& found, const EnvLookup& env, RunOptions& options) {
  // The variable can only add to the flags: no option here turns capture back on when the
  // environment has turned it off. Neither source needs unlocking.
  options.no_capture =
      found.has(Opt::NoCapture) || found.has(Opt::NoCaptureHidden) || no_capture_from_env(env);

  if (const std::string* threads = found.value(Opt::TestThreads)) {
    // The bound is the largest size_t, which keeps the cast below from losing digits where size_t
    // is narrower than 64 bits.
    auto parsed = parse_unsigned(*threads, std::numeric_limits<std::size_t>::max());
    if (const auto* error = std::get_if<NumberError>(&parsed)) {
      return OptionsError{
          number_refusal("argument for --test-threads must be a number > 0 (error: ", *error)};
    }
    const std::uint64_t count = std::get<std::uint64_t>(parsed);
    // Zero parses as a valid number, so it needs a refusal of its own.
    if (count == 0) return OptionsError{"argument for --test-threads must not be 0"};
    options.test_threads = static_cast<std::size_t>(count);
  }
  return std::nullopt;
}

// Color, format and the output shown; the deprecation warning of --logfile.
Refusal read_output(const Scan& found, bool unlocked, RunOptions& options) {
  if (const std::string* color = found.value(Opt::Color)) {
    if (*color == "auto") {
      options.color = ColorChoice::Auto;
    } else if (*color == "always") {
      options.color = ColorChoice::Always;
    } else if (*color == "never") {
      options.color = ColorChoice::Never;
    } else {
      return OptionsError{"argument for --color must be auto, always, or never (was " + *color +
                          ")"};
    }
  }

  if (const std::string* format = found.value(Opt::Format)) {
    if (*format == "pretty") {
      options.format = ReportFormat::Pretty;
    } else if (*format == "terse") {
      options.format = ReportFormat::Terse;
    } else if (*format == "json" || *format == "junit") {
      // Tested only after the name is recognized, so a misspelled format gets the list of accepted
      // names whether or not -Z was given.
      if (!unlocked) return locked_format(*format);
      options.format = *format == "json" ? ReportFormat::Json : ReportFormat::Junit;
    } else {
      return OptionsError{"argument for --format must be pretty, terse, json or junit (was " +
                          *format + ")"};
    }
  } else {
    // --quiet counts only when --format is absent: --quiet --format pretty stays Pretty.
    options.format = found.has(Opt::Quiet) ? ReportFormat::Terse : ReportFormat::Pretty;
  }

  options.show_output = found.has(Opt::ShowOutput);

  // Relies on read_selection having filled `logfile`, so this phase must come after that one.
  if (options.logfile) options.warnings.emplace_back("warning: `--logfile` is deprecated");
  return std::nullopt;
}

// Runs the phases in a fixed order over one RunOptions and returns the first refusal, dropping
// what was filled in so far. Help is answered before any phase, so --help with a bad --color still
// prints the help. `unlock` has to come first among the phases because later ones read `unlocked`.
// A ProgramStop from a bad setting passes through uncaught.
OptionsResult process(const Scan& found, std::span<const std::string> args, const EnvLookup& env,
                      std::ostream& out) {
  if (found.has(Opt::Help)) {
    out << help_text(args);
    return HelpShown{};
  }
  bool unlocked = false;
  if (Refusal refusal = unlock(found, env, unlocked)) return std::move(*refusal);
  RunOptions options;
  if (Refusal refusal = read_unstable_flags(found, unlocked, options)) return std::move(*refusal);
  read_time_limits(found, env, options);
  if (Refusal refusal = read_shuffle(found, env, unlocked, options)) return std::move(*refusal);
  if (Refusal refusal = read_selection(found, options)) return std::move(*refusal);
  if (Refusal refusal = read_execution(found, env, options)) return std::move(*refusal);
  if (Refusal refusal = read_output(found, unlocked, options)) return std::move(*refusal);
  return options;
}

}  // namespace

// Checks the text of the arguments, scans them, then hands the scan to `process`. The check covers
// every argument after element 0 before scanning, so invalid text is refused even beside --help.
// The number in the message is the index in `args`: for a program name, one good argument and one
// bad one, it says "argument 2".
OptionsResult parse_run_options(std::span<const std::string> args, const EnvLookup& env,
                                std::ostream& out) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (!utf8::is_valid(args[i])) {
      // Shown escaped: the argument may hold terminal control sequences.
      return OptionsError{"argument " + std::to_string(i) +
                          " is not valid Unicode: " + utf8::debug_quoted(utf8::lossy(args[i]))};
    }
  }
  ScanResult scanned = options_detail::scan(args);
  // A scan error returns before `process`, so it takes precedence over help and over bad
  // environment settings.
  if (auto* error = std::get_if<OptionsError>(&scanned)) return std::move(*error);
  return process(std::get<Scan>(scanned), args, env, out);
}

}  // namespace pell::harness
