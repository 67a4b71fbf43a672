// Turning the scanned command line and the environment settings into run options.
#include <chrono>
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
#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace pell::harness {

namespace {

using options_detail::Opt;
using options_detail::Scan;
using options_detail::ScanResult;

// ---- refusals of locked unstable items ----

constexpr std::string_view kLockedSuffix =
    "\" is only accepted on the development channel of the toolchain, with -Z unstable-options";

OptionsError locked_flag(std::string_view flag) {
  return {"the flag \"" + std::string(flag) + std::string(kLockedSuffix)};
}

OptionsError locked_option(std::string_view option) {
  return {"the option \"" + std::string(option) + std::string(kLockedSuffix)};
}

OptionsError locked_format(std::string_view format) {
  return {"the format \"" + std::string(format) + std::string(kLockedSuffix)};
}

// ---- environment settings ----

std::optional<std::string> lookup(const EnvLookup& env, std::string_view name) {
  if (!env) return std::nullopt;
  return env(name);
}

// A set variable turns its switch on unless it says "0".
bool switch_set(const EnvLookup& env, std::string_view name) {
  std::optional<std::string> value = lookup(env, name);
  return value && *value != "0";
}

std::chrono::milliseconds to_millis(std::uint64_t count) {
  // Beyond the clock's range a limit is unreachable anyway; saturate rather than wrap.
  constexpr auto kMax =
      static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max());
  return std::chrono::milliseconds(
      static_cast<std::chrono::milliseconds::rep>(count < kMax ? count : kMax));
}

std::uint64_t duration_part(std::string_view name, std::string_view part) {
  auto parsed = parse_unsigned(part);
  if (const auto* value = std::get_if<std::uint64_t>(&parsed)) return *value;
  throw ProgramStop{"Duration value in variable " + std::string(name) +
                    " is expected to be a number, but got " + std::string(part)};
}

void read_threshold(const EnvLookup& env, std::string_view name, TimeThreshold& threshold) {
  std::optional<std::string> value = lookup(env, name);
  if (!value) return;
  std::size_t comma = value->find(',');
  if (comma == std::string::npos) {
    throw ProgramStop{"Duration variable " + std::string(name) +
                      " expected to have 2 numbers separated by comma, but got " + *value};
  }
  std::string_view text = *value;
  std::uint64_t warn = duration_part(name, text.substr(0, comma));
  std::uint64_t critical = duration_part(name, text.substr(comma + 1));
  if (warn > critical)
    throw ProgramStop{"Test execution warn time should be less or equal to the critical time"};
  threshold = TimeThreshold{to_millis(warn), to_millis(critical)};
}

// ---- processing ----

std::string number_refusal(std::string_view start, NumberError error) {
  return std::string(start) + std::string(number_error_text(error)) + ")";
}

OptionsResult process(const Scan& found, std::span<const std::string> args, const EnvLookup& env,
                      std::ostream& out) {
  if (found.has(Opt::Help)) {
    out << help_text(args);
    return HelpShown{};
  }

  bool unlocked = false;
  if (const std::string* z = found.value(Opt::Z)) {
    if (!lookup(env, env_var::kBootstrap)) {
      return OptionsError{
          "the option `Z` is only accepted on the development channel of the toolchain; set " +
          std::string(env_var::kBootstrap) + " to accept it here"};
    }
    if (*z != "unstable-options") return OptionsError{"Unrecognized option to `Z`"};
    unlocked = true;
  }

  constexpr std::array<std::pair<Opt, std::string_view>, 5> unstable_flags{{
      {Opt::ForceRunInProcess, "--force-run-in-process"},
      {Opt::ExcludeShouldPanic, "--exclude-should-panic"},
      {Opt::FailFast, "--fail-fast"},
      {Opt::ReportTime, "--report-time"},
      {Opt::EnsureTime, "--ensure-time"},
  }};
  for (const auto& [id, flag] : unstable_flags) {
    if (found.has(id) && !unlocked) return locked_flag(flag);
  }

  RunOptions options;
  options.force_run_in_process = found.has(Opt::ForceRunInProcess);
  options.exclude_should_panic = found.has(Opt::ExcludeShouldPanic);
  options.fail_fast = found.has(Opt::FailFast);

  if (found.has(Opt::ReportTime) || found.has(Opt::EnsureTime)) {
    TimeLimits limits;
    limits.fail_on_excess = found.has(Opt::EnsureTime);
    read_threshold(env, env_var::kTimeUnit, limits.unit);
    read_threshold(env, env_var::kTimeIntegration, limits.integration);
    read_threshold(env, env_var::kTimeDoc, limits.doc);
    options.time_limits = limits;
  }

  if (found.has(Opt::Shuffle)) {
    if (!unlocked) return locked_flag("--shuffle");
    options.shuffle = true;
  } else if (unlocked) {
    options.shuffle = switch_set(env, env_var::kShuffle);
  }

  if (const std::string* seed = found.value(Opt::ShuffleSeed)) {
    if (!unlocked) return locked_option("--shuffle-seed");
    auto parsed = parse_unsigned(*seed);
    if (const auto* error = std::get_if<NumberError>(&parsed)) {
      return OptionsError{
          number_refusal("argument for --shuffle-seed must be a number (error: ", *error)};
    }
    options.shuffle_seed = std::get<std::uint64_t>(parsed);
  } else if (unlocked) {
    if (std::optional<std::string> value = lookup(env, env_var::kShuffleSeed)) {
      auto parsed = parse_unsigned(*value);
      if (!std::holds_alternative<std::uint64_t>(parsed)) {
        throw ProgramStop{std::string(env_var::kShuffleSeed) + " is `" + *value +
                          "`, should be a number."};
      }
      options.shuffle_seed = std::get<std::uint64_t>(parsed);
    }
  }

  bool include_ignored = found.has(Opt::IncludeIgnored);
  bool quiet = found.has(Opt::Quiet);
  options.exact = found.has(Opt::Exact);
  options.list = found.has(Opt::List);
  options.filters = found.free;
  options.skip = found.values(Opt::Skip);
  options.run_benchmarks = found.has(Opt::Bench);
  options.run_tests = !options.run_benchmarks || found.has(Opt::Test);

  if (const std::string* path = found.value(Opt::Logfile))
    options.logfile = std::filesystem::path(*path);

  if (include_ignored && found.has(Opt::Ignored)) {
    return OptionsError{"the options --include-ignored and --ignored are mutually exclusive"};
  }
  options.ignored = include_ignored           ? IgnoredMode::Include
                    : found.has(Opt::Ignored) ? IgnoredMode::Only
                                              : IgnoredMode::Exclude;

  options.no_capture = found.has(Opt::NoCapture) || found.has(Opt::NoCaptureHidden) ||
                       switch_set(env, env_var::kNoCapture);

  if (const std::string* threads = found.value(Opt::TestThreads)) {
    auto parsed = parse_unsigned(*threads, std::numeric_limits<std::size_t>::max());
    if (const auto* error = std::get_if<NumberError>(&parsed)) {
      return OptionsError{
          number_refusal("argument for --test-threads must be a number > 0 (error: ", *error)};
    }
    const std::uint64_t count = std::get<std::uint64_t>(parsed);
    if (count == 0) return OptionsError{"argument for --test-threads must not be 0"};
    options.test_threads = static_cast<std::size_t>(count);
  }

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
      if (!unlocked) return locked_format(*format);
      options.format = *format == "json" ? ReportFormat::Json : ReportFormat::Junit;
    } else {
      return OptionsError{"argument for --format must be pretty, terse, json or junit (was " +
                          *format + ")"};
    }
  } else {
    options.format = quiet ? ReportFormat::Terse : ReportFormat::Pretty;
  }

  options.show_output = found.has(Opt::ShowOutput);

  if (options.logfile) options.warnings.emplace_back("warning: `--logfile` is deprecated");
  return options;
}

}  // namespace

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
  if (auto* error = std::get_if<OptionsError>(&scanned)) return std::move(*error);
  return process(std::get<Scan>(scanned), args, env, out);
}

}  // namespace pell::harness
