// The command line of a test program: option table, scan, processing and help text.
#include <array>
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

#include "text/ascii.hpp"
#include "text/utf8.hpp"
#include "harness/options.hpp"

namespace harness {

namespace {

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

constexpr std::size_t option_count = 24;

constexpr std::array<OptionSpec, option_count> option_table{{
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
    {Opt::Exact, '\0', "exact", "", Takes::Nothing, false, "Exactly match filters rather than by substring"},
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
    {Opt::ShowOutput, '\0', "show-output", "", Takes::Nothing, false, "Show captured stdout of successful tests"},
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
     "            Durations must be specified in milliseconds, e.g. `500,2000` means that the warn time\n"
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
    {Opt::NoCaptureHidden, '\0', "nocapture", "", Takes::Nothing, true, "Deprecated, use `--no-capture`"},
}};

constexpr bool table_is_indexed_by_id() {
  for (std::size_t i = 0; i < option_table.size(); ++i) {
    if (static_cast<std::size_t>(option_table[i].id) != i) return false;
  }
  return true;
}
static_assert(table_is_indexed_by_id(), "option_table rows must follow the order of Opt");

// The name errors use: the long name, or the letter for a short-only option.
std::string display_name(const OptionSpec& spec) {
  return spec.long_name.empty() ? std::string(1, spec.short_name) : std::string(spec.long_name);
}

const OptionSpec* find_long(std::string_view name) {
  for (const OptionSpec& spec : option_table) {
    if (!spec.long_name.empty() && spec.long_name == name) return &spec;
  }
  return nullptr;
}

const OptionSpec* find_short(std::string_view letter) {
  if (letter.size() != 1) return nullptr;
  for (const OptionSpec& spec : option_table) {
    if (spec.short_name != '\0' && spec.short_name == letter.front()) return &spec;
  }
  return nullptr;
}

// Length of the character starting at `pos`; the text is already known to be UTF-8.
std::size_t char_length(std::string_view text, std::size_t pos) {
  std::uint32_t cp;
  const std::size_t length = utf8::decode(text, pos, cp);
  return length != 0 ? length : 1;
}

// What the scan found: every occurrence of each option with its value, and the free
// arguments in order.
struct Scan {
  std::array<std::vector<std::string>, option_count> given;
  std::vector<std::string> free;

  bool has(Opt id) const { return !given[static_cast<std::size_t>(id)].empty(); }
  const std::vector<std::string>& values(Opt id) const { return given[static_cast<std::size_t>(id)]; }
  const std::string* value(Opt id) const { return has(id) ? &values(id).front() : nullptr; }
};

using ScanResult = std::variant<Scan, OptionsError>;

OptionsError unrecognized(std::string_view name) { return {"Unrecognized option: '" + std::string(name) + "'"}; }

OptionsError missing_argument(const OptionSpec& spec) {
  return {"Argument to option '" + display_name(spec) + "' missing"};
}

ScanResult scan(std::span<const std::string> args) {
  Scan found;
  bool options_ended = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_ended) {
      found.free.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (arg.size() < 2 || arg.front() != '-') {
      found.free.push_back(arg);
      continue;
    }
    if (arg.starts_with("--")) {
      std::string_view body = std::string_view(arg).substr(2);
      std::size_t equals = body.find('=');
      std::string_view name = body.substr(0, equals);
      const OptionSpec* spec = find_long(name);
      if (spec == nullptr) return unrecognized(name);
      std::string value;
      if (spec->takes == Takes::Nothing) {
        if (equals != std::string_view::npos) {
          return OptionsError{"Option '" + std::string(name) + "' does not take an argument"};
        }
      } else if (equals != std::string_view::npos) {
        value = std::string(body.substr(equals + 1));
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return missing_argument(*spec);
      }
      found.given[static_cast<std::size_t>(spec->id)].push_back(std::move(value));
      continue;
    }
    std::string_view cluster = std::string_view(arg).substr(1);
    for (std::size_t pos = 0; pos < cluster.size();) {
      std::string_view letter = cluster.substr(pos, char_length(cluster, pos));
      const OptionSpec* spec = find_short(letter);
      if (spec == nullptr) return unrecognized(letter);
      pos += letter.size();
      std::string value;
      if (spec->takes != Takes::Nothing) {
        if (pos < cluster.size()) {
          value = std::string(cluster.substr(pos));
          pos = cluster.size();
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          return missing_argument(*spec);
        }
      }
      found.given[static_cast<std::size_t>(spec->id)].push_back(std::move(value));
    }
  }
  for (const OptionSpec& spec : option_table) {
    if (spec.takes != Takes::RepeatedValue && found.values(spec.id).size() > 1) {
      return OptionsError{"Option '" + display_name(spec) + "' given more than once"};
    }
  }
  return found;
}

// ---- refusals of locked unstable items ----

constexpr std::string_view locked_suffix =
    "\" is only accepted on the development channel of the toolchain, with -Z unstable-options";

OptionsError locked_flag(std::string_view flag) { return {"the flag \"" + std::string(flag) + std::string(locked_suffix)}; }

OptionsError locked_option(std::string_view option) {
  return {"the option \"" + std::string(option) + std::string(locked_suffix)};
}

OptionsError locked_format(std::string_view format) {
  return {"the format \"" + std::string(format) + std::string(locked_suffix)};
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
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max());
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(count < max ? count : max));
}

std::uint64_t duration_part(std::string_view name, std::string_view part) {
  auto parsed = parse_unsigned(part);
  if (const auto* value = std::get_if<std::uint64_t>(&parsed)) return *value;
  throw ProgramStop{"Duration value in variable " + std::string(name) + " is expected to be a number, but got " +
                    std::string(part)};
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
  if (warn > critical) throw ProgramStop{"Test execution warn time should be less or equal to the critical time"};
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
    if (!lookup(env, env_var::bootstrap)) {
      return OptionsError{"the option `Z` is only accepted on the development channel of the toolchain; set " +
                          std::string(env_var::bootstrap) + " to accept it here"};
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
    read_threshold(env, env_var::time_unit, limits.unit);
    read_threshold(env, env_var::time_integration, limits.integration);
    read_threshold(env, env_var::time_doc, limits.doc);
    options.time_limits = limits;
  }

  if (found.has(Opt::Shuffle)) {
    if (!unlocked) return locked_flag("--shuffle");
    options.shuffle = true;
  } else if (unlocked) {
    options.shuffle = switch_set(env, env_var::shuffle);
  }

  if (const std::string* seed = found.value(Opt::ShuffleSeed)) {
    if (!unlocked) return locked_option("--shuffle-seed");
    auto parsed = parse_unsigned(*seed);
    if (const auto* error = std::get_if<NumberError>(&parsed)) {
      return OptionsError{number_refusal("argument for --shuffle-seed must be a number (error: ", *error)};
    }
    options.shuffle_seed = std::get<std::uint64_t>(parsed);
  } else if (unlocked) {
    if (std::optional<std::string> value = lookup(env, env_var::shuffle_seed)) {
      auto parsed = parse_unsigned(*value);
      if (!std::holds_alternative<std::uint64_t>(parsed)) {
        throw ProgramStop{std::string(env_var::shuffle_seed) + " is `" + *value + "`, should be a number."};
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

  if (const std::string* path = found.value(Opt::Logfile)) options.logfile = std::filesystem::path(*path);

  if (include_ignored && found.has(Opt::Ignored)) {
    return OptionsError{"the options --include-ignored and --ignored are mutually exclusive"};
  }
  options.ignored = include_ignored         ? IgnoredMode::Include
                    : found.has(Opt::Ignored) ? IgnoredMode::Only
                                              : IgnoredMode::Exclude;

  options.no_capture = found.has(Opt::NoCapture) || found.has(Opt::NoCaptureHidden) ||
                       switch_set(env, env_var::no_capture);

  if (const std::string* threads = found.value(Opt::TestThreads)) {
    auto parsed = parse_unsigned(*threads, std::numeric_limits<std::size_t>::max());
    if (const auto* error = std::get_if<NumberError>(&parsed)) {
      return OptionsError{number_refusal("argument for --test-threads must be a number > 0 (error: ", *error)};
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
      return OptionsError{"argument for --color must be auto, always, or never (was " + *color + ")"};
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
      return OptionsError{"argument for --format must be pretty, terse, json or junit (was " + *format + ")"};
    }
  } else {
    options.format = quiet ? ReportFormat::Terse : ReportFormat::Pretty;
  }

  options.show_output = found.has(Opt::ShowOutput);

  if (options.logfile) out << "warning: `--logfile` is deprecated";
  return options;
}

// ---- help text ----

constexpr std::size_t description_column = 24;
constexpr std::size_t description_width = 54;

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::vector<std::string> wrap_description(std::string_view description) {
  std::vector<std::string> lines;
  std::string_view rest = ascii::trim(description);
  while (true) {
    std::size_t end = rest.find('\n');
    std::string_view stored = rest.substr(0, end);
    std::string current;
    std::size_t start = 0;
    while (start < stored.size()) {
      while (start < stored.size() && ascii::is_space(stored[start])) ++start;
      std::size_t stop = start;
      while (stop < stored.size() && !ascii::is_space(stored[stop])) ++stop;
      if (stop == start) break;
      std::string_view word = stored.substr(start, stop - start);
      if (current.empty()) {
        current = word;
      } else if (char_count(current) + 1 + char_count(word) <= description_width) {
        current += ' ';
        current += word;
      } else {
        lines.push_back(std::move(current));
        current = word;
      }
      start = stop;
    }
    if (!current.empty()) lines.push_back(std::move(current));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return lines;
}

std::string option_block(const OptionSpec& spec) {
  std::string row = "    ";
  if (spec.short_name != '\0') {
    row += '-';
    row += spec.short_name;
    row += spec.long_name.empty() ? " " : ", ";
  } else {
    row += "    ";
  }
  if (!spec.long_name.empty()) {
    row += "--";
    row += spec.long_name;
    row += ' ';
  }
  if (spec.takes != Takes::Nothing) row += spec.value_name;
  const std::string indent(description_column, ' ');
  if (row.size() < description_column) {
    row.append(description_column - row.size(), ' ');
  } else {
    row += '\n';
    row += indent;
  }
  std::vector<std::string> lines = wrap_description(spec.description);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) {
      row += '\n';
      row += indent;
    }
    row += lines[i];
  }
  return row;
}

constexpr std::string_view explanation =
    "The FILTER string is tested against the name of all tests, and only those\n"
    "tests whose names contain the filter are run. Multiple filter strings may\n"
    "be passed, which will run all tests matching any of the filters.\n"
    "\n"
    "By default, all tests are run in parallel. This can be altered with the\n"
    "--test-threads flag when running tests (set it to 1).\n"
    "\n"
    "By default, the tests are run in alphabetical order. Use --shuffle to run\n"
    "the tests in random order. Pass the generated \"shuffle seed\" to\n"
    "--shuffle-seed to run the tests in the same order again. Note that\n"
    "--shuffle and --shuffle-seed do not affect whether the tests are run in\n"
    "parallel.\n"
    "\n"
    "All tests have their standard output and standard error captured by default.\n"
    "This can be overridden with the --no-capture flag to a value other than \"0\".\n"
    "Logging is not captured by default.\n"
    "\n"
    "Test Attributes:\n"
    "\n"
    "    `test_fn`      - A TestCase whose test_fn is set is a plain test: the\n"
    "                     function takes no arguments and returns a TestResult.\n"
    "    `bench_fn`     - A TestCase whose bench_fn is set is a benchmark: the\n"
    "                     function takes one argument, a harness::Bencher&.\n"
    "    `should_panic` - Set on a test, the test passes only if it fails. An\n"
    "                     optional expected message must be contained in the\n"
    "                     failure text.\n"
    "    `ignore`       - A test with this field set is skipped in normal runs;\n"
    "                     run it with --ignored or --include-ignored.\n";

}  // namespace

std::string help_text(std::span<const std::string> args) {
  std::string text = "Usage: ";
  // Element 0 is only shown, never parsed, so a broken one is repaired rather than refused.
  text += args.empty() ? std::string("...") : utf8::lossy(args.front());
  text += " [OPTIONS] [FILTERS...]\n\nOptions:\n";
  for (const OptionSpec& spec : option_table) {
    if (spec.hidden) continue;
    text += option_block(spec);
    text += '\n';
  }
  text += "\n\n";
  text += explanation;
  return text;
}

OptionsResult parse_run_options(std::span<const std::string> args, const EnvLookup& env, std::ostream& out) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (!utf8::is_valid(args[i])) {
      return OptionsError{"argument " + std::to_string(i) + " is not valid Unicode: \"" +
                          utf8::lossy(args[i]) + "\""};
    }
  }
  ScanResult scanned = scan(args);
  if (auto* error = std::get_if<OptionsError>(&scanned)) return std::move(*error);
  return process(std::get<Scan>(scanned), args, env, out);
}

}  // namespace harness
