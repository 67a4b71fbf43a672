// Command line and environment settings of a test program, turned into run options.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "harness/options/options.hpp"
#include "pell/text/utf8.hpp"

namespace {

using pell::harness::ColorChoice;
using pell::harness::IgnoredMode;
using pell::harness::NumberError;
using pell::harness::OptionsResult;
using pell::harness::ReportFormat;
using pell::harness::RunOptions;
using Env = std::map<std::string, std::string, std::less<>>;
using std::chrono::milliseconds;

// Starts with the closing quote of the option name, so an expected text is built as "the flag
// \"--shuffle" plus this tail. It is a string_view, which operator+ for strings does not take
// here, hence the std::string around it at the places of use.
constexpr std::string_view kLockedTail =
    "\" is only accepted on the development channel of the toolchain, with -Z unstable-options";

// The returned lookup holds a reference to `env`, not a copy, so the map must outlive each call
// made through it.
pell::harness::EnvLookup lookup_in(const Env& env) {
  return [&env](std::string_view name) -> std::optional<std::string> {
    // Env compares with std::less<>, so find takes the string_view directly and no temporary
    // string is made for the key.
    auto found = env.find(name);
    // Unset and set-to-empty must stay distinct: a missing name gives nullopt, while
    // {"PELL_TEST_NOCAPTURE", ""} gives an empty string and switches capture off.
    if (found == env.end()) return std::nullopt;
    return found->second;
  };
}

// Parses `args` after a program name, as a test program would see them.
struct Parse {
  // Holds the options, an error or the sign that help was shown; error_of and options_of pick the
  // alternative with get_if, so a wrong one never throws.
  OptionsResult result;
  // All that the parser wrote to its stream. expect_refusals requires it to be empty, which
  // catches a message printed on the way to a refusal.
  std::string out;
};

// Takes `args` by value because the program name is put in front of them. A ProgramStop thrown by
// the parser is not caught here; stop_message relies on it passing through.
Parse parse(std::vector<std::string> args, const Env& env = {}) {
  // The name becomes element zero, so the caller's arguments count from 1. That is the numbering
  // the messages use: in {"ok", bad} the bad one is "argument 2".
  args.insert(args.begin(), "cli_parse");
  std::ostringstream out;
  OptionsResult result = pell::harness::parse_run_options(args, lookup_in(env), out);
  // The result is moved by hand because a local named inside a braced return value would otherwise
  // be copied.
  return {std::move(result), out.str()};
}

// One of the two halves of unlocking: the variable permits -Z unstable-options, and -Z then
// unlocks the unstable items. Tests that need the variable without the option pass this map to
// parse directly.
const Env unlockable{{"PELL_TEST_BOOTSTRAP", "1"}};

// Parses with the unstable options unlocked.
Parse parse_unlocked(std::vector<std::string> args, Env env = {}) {
  // Map insert keeps entries that already exist, so a test that sets PELL_TEST_BOOTSTRAP itself
  // would keep its own value.
  env.insert(unlockable.begin(), unlockable.end());
  // The pair goes in front so that a "--" among the caller's arguments cannot turn it into
  // filters. Callers must not pass -Z themselves, since a second one is refused as a repetition.
  args.insert(args.begin(), {"-Z", "unstable-options"});
  return parse(std::move(args), env);
}

// Returns a marker instead of failing, so a comparison with the expected error shows "<accepted>"
// in its output. Help shown counts as accepted here too, because only the error alternative is
// looked for.
std::string error_of(const Parse& parsed) {
  if (const auto* error = std::get_if<pell::harness::OptionsError>(&parsed.result))
    return error->text;
  return "<accepted>";
}

// Returns a copy, so it can be called on a temporary Parse. The failure has to be non-fatal, as
// the ASSERT macros need a function returning void; the caller goes on with default options, and
// its later expectations may then fail as a consequence of this one.
RunOptions options_of(const Parse& parsed) {
  if (const auto* options = std::get_if<RunOptions>(&parsed.result)) return *options;
  ADD_FAILURE() << "not accepted: " << error_of(parsed);
  return {};
}

// Gives the message of a ProgramStop, which is thrown, as opposed to an OptionsError, which is
// returned. If the parser returns normally, the text in angle brackets matches no expected message
// and shows what came back instead.
std::string stop_message(const std::vector<std::string>& args, const Env& env) {
  try {
    Parse parsed = parse(args, env);
    return "<no stop: " + error_of(parsed) + ">";
  } catch (const pell::harness::ProgramStop& stop) {
    return stop.message;
  }
}

// `args` leaves out the program name, which parse adds, and `error` is the whole message, compared
// for equality and not as a part.
struct RefusalCase {
  std::vector<std::string> args;
  std::string error;
};

// Parses each case afresh under the same environment, so no case depends on the one before it.
void expect_refusals(const std::vector<RefusalCase>& cases, const Env& env = {}) {
  for (const RefusalCase& c : cases) {
    std::string joined;
    // Brackets keep empty and spaced arguments visible in a failure: {"-Z", ""} is traced as
    // [-Z][].
    for (const std::string& arg : c.args) joined += "[" + arg + "]";
    SCOPED_TRACE(joined);
    Parse parsed = parse(c.args, env);
    EXPECT_EQ(error_of(parsed), c.error);
    EXPECT_EQ(parsed.out, "") << "a refusal writes nothing to the output";
  }
}

// ---- defaults ----

TEST(RunOptionsDefaults, NoArgumentsGiveTheDefaultRun) {
  // Covers a vector without even a program name as well as one holding just the name. The parse
  // helper cannot be used, because it puts the name in every time.
  for (bool empty_vector : {false, true}) {
    std::ostringstream out;
    std::vector<std::string> args;
    if (!empty_vector) args.push_back("cli_parse");
    // The empty map is a temporary that the lookup refers to. It lives until the end of this full
    // expression, which is long enough because the parser runs within it.
    OptionsResult result = pell::harness::parse_run_options(args, lookup_in({}), out);
    // Fatal, so that std::get below is not reached with another alternative, where it would throw.
    ASSERT_TRUE(std::holds_alternative<RunOptions>(result));
    const auto& options = std::get<RunOptions>(result);
    EXPECT_FALSE(options.list);
    EXPECT_TRUE(options.filters.empty());
    EXPECT_FALSE(options.exact);
    EXPECT_TRUE(options.skip.empty());
    EXPECT_FALSE(options.exclude_should_panic);
    EXPECT_FALSE(options.force_run_in_process);
    EXPECT_EQ(options.ignored, IgnoredMode::Exclude);
    EXPECT_TRUE(options.run_tests);
    EXPECT_FALSE(options.run_benchmarks);
    EXPECT_FALSE(options.logfile);
    EXPECT_FALSE(options.no_capture);
    // An optional without a value, which lets later code tell "not given" from a count; zero is no
    // way to say it, since --test-threads 0 is refused.
    EXPECT_FALSE(options.test_threads);
    EXPECT_EQ(options.color, ColorChoice::Auto);
    EXPECT_EQ(options.format, ReportFormat::Pretty);
    EXPECT_FALSE(options.show_output);
    EXPECT_FALSE(options.fail_fast);
    EXPECT_FALSE(options.shuffle);
    EXPECT_FALSE(options.shuffle_seed);
    EXPECT_FALSE(options.time_limits);
    EXPECT_EQ(out.str(), "");
  }
}

// ---- syntax ----

TEST(RunOptionsSyntax, ScanErrorsNameTheOptionWithoutDashes) {
  // In a cluster of short options the error names the character that failed, not the whole
  // argument: -qx accepts q and reports 'x', and in -q= the equals sign is read as one more option
  // character. An option that takes a value reports it missing when nothing follows, even at the
  // end of a cluster as in -qZ.
  expect_refusals({
      {{"--frobnicate"}, "Unrecognized option: 'frobnicate'"},
      {{"--form", "pretty"}, "Unrecognized option: 'form'"},  // no abbreviation
      {{"--Exact"}, "Unrecognized option: 'Exact'"},
      {{"---exact"}, "Unrecognized option: '-exact'"},
      {{"--=x"}, "Unrecognized option: ''"},
      {{"-x"}, "Unrecognized option: 'x'"},
      {{"-qx"}, "Unrecognized option: 'x'"},
      {{"-q="}, "Unrecognized option: '='"},
      {{"-\xC3\xA9"}, "Unrecognized option: '\xC3\xA9'"},  // a whole character, not a byte
      {{"--skip"}, "Argument to option 'skip' missing"},
      {{"--exact", "--test-threads"}, "Argument to option 'test-threads' missing"},
      {{"-Z"}, "Argument to option 'Z' missing"},
      {{"-qZ"}, "Argument to option 'Z' missing"},
      {{"--exact=1"}, "Option 'exact' does not take an argument"},
      {{"--exact="}, "Option 'exact' does not take an argument"},
      {{"--help=yes"}, "Option 'help' does not take an argument"},
      {{"--nocapture=1"}, "Option 'nocapture' does not take an argument"},
      // The first scan error wins, and scan errors come before repetition checks.
      {{"--exact", "--exact", "--frobnicate", "--skip"}, "Unrecognized option: 'frobnicate'"},
      {{"--help", "--frobnicate"}, "Unrecognized option: 'frobnicate'"},
      {{"-h", "-y"}, "Unrecognized option: 'y'"},
  });
}

// Repetitions are counted per option and not per spelling, so -q with --quiet is two of 'quiet',
// and so is -qq. The check runs before the one for locked items: --shuffle twice and -Z twice are
// reported as repeated here although nothing is unlocked.
TEST(RunOptionsSyntax, RepeatedOptionsAreRefusedInTableOrder) {
  expect_refusals({
      {{"--exact", "--exact"}, "Option 'exact' given more than once"},
      {{"-q", "--quiet"}, "Option 'quiet' given more than once"},
      {{"-qq"}, "Option 'quiet' given more than once"},
      {{"-h", "--help"}, "Option 'help' given more than once"},
      {{"--format", "pretty", "--format=pretty"}, "Option 'format' given more than once"},
      {{"-Z", "a", "-Zb"}, "Option 'Z' given more than once"},
      {{"--nocapture", "--nocapture"}, "Option 'nocapture' given more than once"},
      // --list comes before --exact in the table, whatever the command-line order
      {{"--exact", "--exact", "--list", "--list"}, "Option 'list' given more than once"},
      {{"--shuffle", "--shuffle", "--include-ignored", "--include-ignored"},
       "Option 'include-ignored' given more than once"},
  });
}

// A long option is split at its first equals sign, so --skip=a=b gives "a=b", and --skip= gives an
// empty value where a bare --skip at the end would be an error. Just the first "--" is consumed: x
// -- -- -q leaves the filters x, -- and -q.
TEST(RunOptionsSyntax, ValuesFreeArgumentsAndTheEndMarker) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> filters;
    std::vector<std::string> skip;
    bool list;
  };
  const Case cases[] = {
      {{"b", "--exact", "a"}, {"b", "a"}, {}, false},
      {{"-"}, {"-"}, {}, false},
      {{""}, {""}, {}, false},
      {{"--", "--list"}, {"--list"}, {}, false},
      {{"x", "--", "--", "-q"}, {"x", "--", "-q"}, {}, false},
      {{"--skip", "--list"}, {}, {"--list"}, false},  // a value is taken whatever it looks like
      {{"--skip=a=b", "--skip", "b", "--skip="}, {}, {"a=b", "b", ""}, false},
      {{"--list", "--skip", " spaced "}, {}, {" spaced "}, true},
  };
  // Comparing whole vectors also checks the order: filters and skips keep the order of the command
  // line, and filters may stand between options.
  for (const Case& c : cases) {
    RunOptions options = options_of(parse(c.args));
    EXPECT_EQ(options.filters, c.filters);
    EXPECT_EQ(options.skip, c.skip);
    EXPECT_EQ(options.list, c.list);
  }
}

// Once Z is met in a cluster, the rest of the argument is its value, or the next argument if
// nothing is left. So -qZunstable-options is -q followed by -Z unstable-options.
TEST(RunOptionsSyntax, ShortValueJoinedOrNextArgumentIsTheSame) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"-Z", "unstable-options", "--shuffle"},
           {"-Zunstable-options", "--shuffle"},
           {"-qZunstable-options", "--shuffle"},
           {"-qZ", "unstable-options", "--shuffle"},
       }) {
    // Uses parse with the variable set, not parse_unlocked, whose added -Z would make the one
    // under test a repetition.
    RunOptions options = options_of(parse(args, unlockable));
    // --shuffle is refused while locked, so its acceptance shows that the value of -Z was read
    // correctly in this spelling.
    EXPECT_TRUE(options.shuffle);
  }
  // The q in front of Z must still count, which shows as the terse format.
  EXPECT_EQ(options_of(parse({"-qZunstable-options"}, unlockable)).format, ReportFormat::Terse);
}

// Bytes that are not UTF-8 appear as U+FFFD (EF BF BD) in the message, one for the cut-off pair E2
// 82 but two for C0 80, as neither of those bytes can begin a character. The literals are split
// after \xff because a hex escape would otherwise take the following b as another digit.
TEST(RunOptionsSyntax, ArgumentsThatAreNotUnicodeAreRefusedByPosition) {
  expect_refusals({
      {{"ok",
        "a\xff"
        "b"},
       "argument 2 is not valid Unicode: \"a\xEF\xBF\xBD"
       "b\""},
      {{"--skip", "\xC0\x80"}, "argument 2 is not valid Unicode: \"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      // checked before anything else, help included
      {{"--help", "\xED\xA0\x80"},
       "argument 2 is not valid Unicode: \"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {{"\xE2\x82", "--frobnicate"}, "argument 1 is not valid Unicode: \"\xEF\xBF\xBD\""},
      // Control sequences are shown escaped, never sent to the terminal as they are.
      {{"\x1b]0;title\x07\xff", "x"},
       "argument 1 is not valid Unicode: \"\\u{1b}]0;title\\u{7}\xEF\xBF\xBD\""},
      {{"ok", "\x1b[2J\xfe\"\\"},
       "argument 2 is not valid Unicode: \"\\u{1b}[2J\xEF\xBF\xBD\\\"\\\\\""},
  });
  // Valid characters of two and four bytes pass through unchanged as filters.
  EXPECT_EQ(options_of(parse({"caf\xC3\xA9", "\xF0\x9F\x98\x80"})).filters,
            (std::vector<std::string>{"caf\xC3\xA9", "\xF0\x9F\x98\x80"}));
}

// ---- processing order ----

TEST(RunOptionsProcessing, FirstRefusalInProcessingOrderWins) {
  // The pairs put the option judged first later on the command line, so a parser that judged from
  // left to right would fail here. For example, --color x --test-threads 0 reports the thread
  // count, and --format y --color x reports the color, which places threads before color before
  // format. A locked option is refused before its value is looked at: --shuffle-seed x complains
  // of the lock, not of the x.
  expect_refusals({
      // -Z is judged before anything it would unlock
      {{"--format", "json", "-Z", "unstable-options"},
       "the option `Z` is only accepted on the development channel of the toolchain; set "
       "PELL_TEST_BOOTSTRAP to "
       "accept it here"},
      {{"--ensure-time", "--force-run-in-process"},
       "the flag \"--force-run-in-process" + std::string(kLockedTail)},
      {{"--fail-fast", "--exclude-should-panic"},
       "the flag \"--exclude-should-panic" + std::string(kLockedTail)},
      {{"--shuffle", "--fail-fast"}, "the flag \"--fail-fast" + std::string(kLockedTail)},
      {{"--ensure-time", "--report-time"}, "the flag \"--report-time" + std::string(kLockedTail)},
      {{"--shuffle-seed", "1", "--shuffle"}, "the flag \"--shuffle" + std::string(kLockedTail)},
      {{"--format", "json", "--shuffle-seed", "x"},
       "the option \"--shuffle-seed" + std::string(kLockedTail)},
      {{"--test-threads", "0", "--ignored", "--include-ignored"},
       "the options --include-ignored and --ignored are mutually exclusive"},
      {{"--color", "x", "--test-threads", "0"}, "argument for --test-threads must not be 0"},
      {{"--format", "y", "--color", "x"},
       "argument for --color must be auto, always, or never (was x)"},
      {{"--format", "json", "--color", "never"}, "the format \"json" + std::string(kLockedTail)},
      // a refused run writes no log-file warning
      {{"--logfile", "run.log", "--format", "bogus"},
       "argument for --format must be pretty, terse, json or junit (was bogus)"},
  });
}

// Three checks apply to -Z in turn: repetition, then the variable, then the value. Without the
// variable even the right value is refused; with it, a wrong value gets its own message.
TEST(RunOptionsProcessing, ZNeedsTheBootstrapVariableAndTheOneValue) {
  expect_refusals(
      {{{"-Z", "unstable-options"},
        "the option `Z` is only accepted on the development channel of the toolchain; set "
        "PELL_TEST_BOOTSTRAP to accept it here"}});
  expect_refusals({{{"-Z", "unstable"}, "Unrecognized option to `Z`"},
                   {{"-Z", ""}, "Unrecognized option to `Z`"},
                   {{"-Z", "unstable-options", "-Zx"}, "Option 'Z' given more than once"}},
                  unlockable);
  // Any value of the variable unlocks, the empty one included.
  for (std::string value : {"", "0", "anything"}) {
    // --fail-fast is the probe here: it is accepted only if the variable's value did not matter,
    // "0" included.
    RunOptions options = options_of(
        parse({"-Z", "unstable-options", "--fail-fast"}, {{"PELL_TEST_BOOTSTRAP", value}}));
    EXPECT_TRUE(options.fail_fast);
  }
}

// The message says "flag" for an option without a value, "option" for --shuffle-seed, which takes
// one, and "format" for json and junit. In the last case the value is what is locked, as --format
// pretty needs no unlocking.
TEST(RunOptionsProcessing, LockedUnstableItemsAreRefusedByKind) {
  expect_refusals({
      {{"--force-run-in-process"}, "the flag \"--force-run-in-process" + std::string(kLockedTail)},
      {{"--exclude-should-panic"}, "the flag \"--exclude-should-panic" + std::string(kLockedTail)},
      {{"--fail-fast"}, "the flag \"--fail-fast" + std::string(kLockedTail)},
      {{"--report-time"}, "the flag \"--report-time" + std::string(kLockedTail)},
      {{"--ensure-time"}, "the flag \"--ensure-time" + std::string(kLockedTail)},
      {{"--shuffle"}, "the flag \"--shuffle" + std::string(kLockedTail)},
      {{"--shuffle-seed", "1"}, "the option \"--shuffle-seed" + std::string(kLockedTail)},
      {{"--format", "json"}, "the format \"json" + std::string(kLockedTail)},
      {{"--format=junit"}, "the format \"junit" + std::string(kLockedTail)},
  });
  // The bootstrap variable alone unlocks nothing.
  expect_refusals({{{"--fail-fast"}, "the flag \"--fail-fast" + std::string(kLockedTail)}},
                  unlockable);
}

// Sets the unlocked items together to show that they do not exclude one another. json needs a
// parse of its own because --format may be given once.
TEST(RunOptionsProcessing, UnlockedItemsAreAccepted) {
  RunOptions options =
      options_of(parse_unlocked({"--force-run-in-process", "--exclude-should-panic", "--fail-fast",
                                 "--shuffle", "--shuffle-seed", "+7", "--format", "junit"}));
  EXPECT_TRUE(options.force_run_in_process);
  EXPECT_TRUE(options.exclude_should_panic);
  EXPECT_TRUE(options.fail_fast);
  EXPECT_TRUE(options.shuffle);
  EXPECT_EQ(options.shuffle_seed, 7u);
  EXPECT_EQ(options.format, ReportFormat::Junit);
  EXPECT_EQ(options_of(parse_unlocked({"--format", "json"})).format, ReportFormat::Json);
}

// ---- values ----

TEST(RunOptionsValues, TestThreads) {
  // An empty `error` marks a case that must be accepted, and then `threads` is compared; otherwise
  // `threads` is left unset and ignored.
  struct Case {
    std::vector<std::string> args;
    std::optional<std::size_t> threads;
    std::string error;
  };
  // Holds the text up to the reason; each case adds the reason and the closing parenthesis. Zero
  // has a message of its own, and it is recognised after conversion, so "+00" gets that one too.
  const std::string bad = "argument for --test-threads must be a number > 0 (error: ";
  const Case cases[] = {
      {{"--test-threads", "4"}, 4, ""},
      {{"--test-threads", "+4"}, 4, ""},
      {{"--test-threads=007"}, 7, ""},
      {{"--test-threads", "0"}, {}, "argument for --test-threads must not be 0"},
      {{"--test-threads", "+00"}, {}, "argument for --test-threads must not be 0"},
      {{"--test-threads", "x"}, {}, bad + "invalid digit found in string)"},
      {{"--test-threads", "-1"}, {}, bad + "invalid digit found in string)"},
      {{"--test-threads", "+"}, {}, bad + "invalid digit found in string)"},
      {{"--test-threads", " 4"}, {}, bad + "invalid digit found in string)"},
      {{"--test-threads", "4.0"}, {}, bad + "invalid digit found in string)"},
      {{"--test-threads="}, {}, bad + "cannot parse integer from empty string)"},
      {{"--test-threads", ""}, {}, bad + "cannot parse integer from empty string)"},
      {{"--test-threads", "18446744073709551616"},
       {},
       bad + "number too large to fit in target type)"},
  };
  for (const Case& c : cases) {
    // The last argument carries the value in both spellings, so it is enough to tell the cases
    // apart.
    SCOPED_TRACE(c.args.back());
    Parse parsed = parse(c.args);
    if (c.error.empty()) {
      EXPECT_EQ(options_of(parsed).test_threads, c.threads);
    } else {
      EXPECT_EQ(error_of(parsed), c.error);
    }
  }
}

// The seed follows the same number rules as the thread count, but zero is a valid seed. The limits
// are tested on both sides: 18446744073709551615 is the largest 64-bit value and is accepted, one
// more is too large.
TEST(RunOptionsValues, ShuffleSeed) {
  const std::string bad = "argument for --shuffle-seed must be a number (error: ";
  EXPECT_EQ(options_of(parse_unlocked({"--shuffle-seed", "18446744073709551615"})).shuffle_seed,
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(options_of(parse_unlocked({"--shuffle-seed", "0"})).shuffle_seed, 0u);
  EXPECT_FALSE(options_of(parse_unlocked({"--shuffle-seed", "3"})).shuffle)
      << "a seed alone leaves shuffle off";
  EXPECT_EQ(error_of(parse_unlocked({"--shuffle-seed", "abc"})),
            bad + "invalid digit found in string)");
  EXPECT_EQ(error_of(parse_unlocked({"--shuffle-seed="})),
            bad + "cannot parse integer from empty string)");
  EXPECT_EQ(error_of(parse_unlocked({"--shuffle-seed", "18446744073709551616"})),
            bad + "number too large to fit in target type)");
}

// -q does no more than change the default format, so an explicit --format wins on either side of
// it. Names are matched with their case, which is why "Always" and "JSON" are refused, and
// --format -q takes "-q" as its value.
TEST(RunOptionsValues, ColorAndFormat) {
  struct Case {
    std::vector<std::string> args;
    ColorChoice color;
    ReportFormat format;
  };
  const Case cases[] = {
      {{"--color", "auto"}, ColorChoice::Auto, ReportFormat::Pretty},
      {{"--color=always"}, ColorChoice::Always, ReportFormat::Pretty},
      {{"--color", "never"}, ColorChoice::Never, ReportFormat::Pretty},
      {{"--format", "terse"}, ColorChoice::Auto, ReportFormat::Terse},
      {{"-q"}, ColorChoice::Auto, ReportFormat::Terse},
      {{"--quiet"}, ColorChoice::Auto, ReportFormat::Terse},
      {{"-q", "--format", "pretty"},
       ColorChoice::Auto,
       ReportFormat::Pretty},  // explicit format wins
      {{"--format=pretty", "-q"}, ColorChoice::Auto, ReportFormat::Pretty},
  };
  for (const Case& c : cases) {
    RunOptions options = options_of(parse(c.args));
    EXPECT_EQ(options.color, c.color);
    EXPECT_EQ(options.format, c.format);
  }
  expect_refusals({
      {{"--color", "maybe"}, "argument for --color must be auto, always, or never (was maybe)"},
      {{"--color", "Always"}, "argument for --color must be auto, always, or never (was Always)"},
      {{"--color="}, "argument for --color must be auto, always, or never (was )"},
      {{"--format", "-q"}, "argument for --format must be pretty, terse, json or junit (was -q)"},
      {{"--format", "JSON"},
       "argument for --format must be pretty, terse, json or junit (was JSON)"},
  });
}

// --bench alone turns tests off, so benchmarks replace them instead of being added; giving --test
// as well brings them back. --test alone equals the default.
TEST(RunOptionsValues, ModesAndFlags) {
  RunOptions bench = options_of(parse({"--bench"}));
  EXPECT_FALSE(bench.run_tests);
  EXPECT_TRUE(bench.run_benchmarks);
  RunOptions both = options_of(parse({"--test", "--bench"}));
  EXPECT_TRUE(both.run_tests);
  EXPECT_TRUE(both.run_benchmarks);
  RunOptions test_only = options_of(parse({"--test"}));
  EXPECT_TRUE(test_only.run_tests);
  EXPECT_FALSE(test_only.run_benchmarks);

  EXPECT_EQ(options_of(parse({"--ignored"})).ignored, IgnoredMode::Only);
  EXPECT_EQ(options_of(parse({"--include-ignored"})).ignored, IgnoredMode::Include);
  expect_refusals({{{"--ignored", "--include-ignored"},
                    "the options --include-ignored and --ignored are mutually exclusive"}});

  RunOptions flags = options_of(parse({"--list", "--exact", "--show-output"}));
  EXPECT_TRUE(flags.list);
  EXPECT_TRUE(flags.exact);
  EXPECT_TRUE(flags.show_output);
}

// The warning travels in the options and not through the stream, so whoever runs the tests decides
// where it goes and the report output stays as it was.
TEST(RunOptionsValues, LogfileWarnsApartFromTheReport) {
  Parse parsed = parse({"--logfile", "logs/run one.log"});
  EXPECT_EQ(options_of(parsed).logfile, std::filesystem::path("logs/run one.log"));
  EXPECT_EQ(parsed.out, "");
  EXPECT_EQ(options_of(parsed).warnings,
            std::vector<std::string>{"warning: `--logfile` is deprecated"});
}

// ---- environment settings ----

TEST(RunOptionsEnvironment, CaptureSwitch) {
  // The variable is compared as text and not as a number: exactly "0" leaves capture on, while
  // "00" and the empty string turn it off.
  struct Case {
    std::vector<std::string> args;
    Env env;
    bool no_capture;
  };
  const Case cases[] = {
      {{}, {}, false},
      {{"--no-capture"}, {}, true},
      {{"--nocapture"}, {}, true},
      {{"--nocapture", "--no-capture"}, {}, true},  // two spellings, not a repetition
      {{}, {{"PELL_TEST_NOCAPTURE", "1"}}, true},
      {{}, {{"PELL_TEST_NOCAPTURE", ""}}, true},
      {{}, {{"PELL_TEST_NOCAPTURE", "0"}}, false},
      {{}, {{"PELL_TEST_NOCAPTURE", "00"}}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(options_of(parse(c.args, c.env)).no_capture, c.no_capture);
}

// A locked shuffle variable is ignored without an error, unlike the --shuffle flag, which is
// refused. "0" means off, as it does for PELL_TEST_NOCAPTURE.
TEST(RunOptionsEnvironment, ShuffleVariablesCountOnlyWhenUnlocked) {
  EXPECT_TRUE(options_of(parse_unlocked({}, {{"PELL_TEST_SHUFFLE", "yes"}})).shuffle);
  EXPECT_FALSE(options_of(parse_unlocked({}, {{"PELL_TEST_SHUFFLE", "0"}})).shuffle);
  EXPECT_FALSE(options_of(parse({}, {{"PELL_TEST_SHUFFLE", "1"}})).shuffle);

  EXPECT_EQ(options_of(parse_unlocked({}, {{"PELL_TEST_SHUFFLE_SEED", "+42"}})).shuffle_seed, 42u);
  // The command line wins over the environment: 5 is kept and 9 is dropped.
  EXPECT_EQ(options_of(parse_unlocked({"--shuffle-seed", "5"}, {{"PELL_TEST_SHUFFLE_SEED", "9"}}))
                .shuffle_seed,
            5u);
  // Not read while locked, nor when the option is given, so a bad value does no harm there.
  EXPECT_FALSE(options_of(parse({}, {{"PELL_TEST_SHUFFLE_SEED", "bad"}})).shuffle_seed);
  EXPECT_EQ(options_of(parse_unlocked({"--shuffle-seed", "5"}, {{"PELL_TEST_SHUFFLE_SEED", "bad"}}))
                .shuffle_seed,
            5u);
}

// A bad option value comes back as an OptionsError, but a bad variable throws a ProgramStop, so
// this needs stop_message and not error_of. All four kinds of bad value share one text without a
// reason.
TEST(RunOptionsEnvironment, BadShuffleSeedVariableStopsTheProgram) {
  Env env = unlockable;
  for (std::string value : {"bad", "", "-1", "18446744073709551616"}) {
    // Assignment replaces the value of the previous round; insert would leave the first one in
    // place.
    env["PELL_TEST_SHUFFLE_SEED"] = value;
    EXPECT_EQ(stop_message({"-Z", "unstable-options"}, env),
              "PELL_TEST_SHUFFLE_SEED is `" + value + "`, should be a number.");
  }
}

// Both flags fill in the limits; --ensure-time also sets fail_on_excess, which --report-time
// leaves off.
TEST(RunOptionsEnvironment, TimeLimitsFromDefaultsAndVariables) {
  std::optional<pell::harness::TimeLimits> report =
      options_of(parse_unlocked({"--report-time"})).time_limits;
  // Fatal because the lines below read through the optional, which must hold a value for that.
  ASSERT_TRUE(report);
  EXPECT_FALSE(report->fail_on_excess);
  EXPECT_EQ(report->unit.warn, milliseconds(50));
  EXPECT_EQ(report->unit.critical, milliseconds(100));
  EXPECT_EQ(report->integration.warn, milliseconds(500));
  EXPECT_EQ(report->integration.critical, milliseconds(1000));
  EXPECT_EQ(report->doc.warn, milliseconds(500));
  EXPECT_EQ(report->doc.critical, milliseconds(1000));

  // Each variable holds the warning and the critical time in milliseconds. Equal values are
  // allowed, as in "+7,7", and a leading plus is accepted as in the other numbers. The last number
  // fits an unsigned 64-bit integer but not the signed count of milliseconds.
  Env env{{"PELL_TEST_TIME_UNIT", "10,20"},
          {"PELL_TEST_TIME_INTEGRATION", "+7,7"},
          {"PELL_TEST_TIME_DOCTEST", "0,18446744073709551615"}};
  std::optional<pell::harness::TimeLimits> ensure =
      options_of(parse_unlocked({"--ensure-time"}, env)).time_limits;
  ASSERT_TRUE(ensure);
  EXPECT_TRUE(ensure->fail_on_excess);
  EXPECT_EQ(ensure->unit.warn, milliseconds(10));
  EXPECT_EQ(ensure->unit.critical, milliseconds(20));
  EXPECT_EQ(ensure->integration.warn, milliseconds(7));
  EXPECT_EQ(ensure->integration.critical, milliseconds(7));
  EXPECT_EQ(ensure->doc.warn, milliseconds(0));
  EXPECT_EQ(ensure->doc.critical, milliseconds::max()) << "beyond the clock's range saturates";
  // The fourth pair keeps its default of one and two minutes although all three variables are set.
  EXPECT_EQ(ensure->unknown.warn, milliseconds(60000));
  EXPECT_EQ(ensure->unknown.critical, milliseconds(120000));

  // Without either flag the variables are not read at all.
  EXPECT_FALSE(options_of(parse_unlocked({}, {{"PELL_TEST_TIME_UNIT", "bad"}})).time_limits);
}

// The text is split at the first comma: "5,6,7" gives "5" and "6,7", and the second is then
// refused as a number. "5," leaves an empty second part, so its message ends right after "got ".
TEST(RunOptionsEnvironment, BadThresholdVariableStopsTheProgram) {
  struct Case {
    Env env;
    std::string message;
  };
  const std::string value_prefix =
      "Duration value in variable PELL_TEST_TIME_UNIT is expected to be a number, but got ";
  const Case cases[] = {
      {{{"PELL_TEST_TIME_UNIT", "100"}},
       "Duration variable PELL_TEST_TIME_UNIT expected to have 2 numbers separated by comma, but "
       "got 100"},
      {{{"PELL_TEST_TIME_UNIT", ""}},
       "Duration variable PELL_TEST_TIME_UNIT expected to have 2 numbers separated by comma, but "
       "got "},
      {{{"PELL_TEST_TIME_UNIT", "a,5"}}, value_prefix + "a"},
      {{{"PELL_TEST_TIME_UNIT", "5,"}}, value_prefix},
      {{{"PELL_TEST_TIME_UNIT", "5,6,7"}}, value_prefix + "6,7"},
      {{{"PELL_TEST_TIME_UNIT", " 5,6"}}, value_prefix + " 5"},
      {{{"PELL_TEST_TIME_UNIT", "9,5"}},
       "Test execution warn time should be less or equal to the critical time"},
      {{{"PELL_TEST_TIME_DOCTEST", "x,1"}},
       "Duration value in variable PELL_TEST_TIME_DOCTEST is expected to be a number, but got x"},
      // unit first, then integration, then documentation
      {{{"PELL_TEST_TIME_INTEGRATION", "1"}, {"PELL_TEST_TIME_UNIT", "2"}},
       "Duration variable PELL_TEST_TIME_UNIT expected to have 2 numbers separated by comma, but "
       "got 2"},
      {{{"PELL_TEST_TIME_INTEGRATION", "1"}, {"PELL_TEST_TIME_DOCTEST", "2"}},
       "Duration variable PELL_TEST_TIME_INTEGRATION expected to have 2 numbers separated by "
       "comma, but got 1"},
  };
  for (const Case& c : cases) {
    // A copy, because the case is const and the unlocking variable has to be added; without it -Z
    // would be refused before any threshold is read.
    Env env = c.env;
    env.insert(unlockable.begin(), unlockable.end());
    EXPECT_EQ(stop_message({"-Z", "unstable-options", "--report-time"}, env), c.message);
  }
  // Step 4 precedes the later checks, so the stop comes before a bad --color.
  Env env{{"PELL_TEST_TIME_UNIT", "9,5"}};
  env.insert(unlockable.begin(), unlockable.end());
  // --color x comes first on the command line and would be refused by itself, so seeing the
  // threshold message proves the order.
  EXPECT_EQ(stop_message({"--color", "x", "-Z", "unstable-options", "--ensure-time"}, env),
            "Test execution warn time should be less or equal to the critical time");
}

TEST(ThreadCountFromEnv, ReadsAPositiveCount) {
  using Count = std::optional<std::size_t>;
  // Here nullopt in `value` means that the variable is unset, which is different from set to an
  // empty string: the first gives no count, the second is an error.
  struct Case {
    std::optional<std::string> value;
    std::optional<std::size_t> count;
  };
  const Case good[] = {{std::nullopt, std::nullopt}, {"4", 4}, {"+2", 2}, {"01", 1}};
  for (const Case& c : good) {
    Env env;
    // The entry is made only when there is a value, since storing an empty string would test the
    // wrong case.
    if (c.value) env["PELL_TEST_THREADS"] = *c.value;
    const auto setting = pell::harness::thread_count_from_env(lookup_in(env));
    ASSERT_TRUE(std::holds_alternative<Count>(setting)) << c.value.value_or("unset");
    EXPECT_EQ(std::get<Count>(setting), c.count);
  }
  // Zero is refused in any spelling, so a count that comes through is at least 1. This function
  // returns its error as a SettingError; plan_settings_from_env throws the same text as a
  // ProgramStop.
  for (std::string value : {"0", "+0", "x", "", "-3", "18446744073709551616"}) {
    Env env{{"PELL_TEST_THREADS", value}};
    const auto setting = pell::harness::thread_count_from_env(lookup_in(env));
    const auto* error = std::get_if<pell::harness::SettingError>(&setting);
    ASSERT_NE(error, nullptr) << "accepted " << value;
    EXPECT_EQ(error->text, "PELL_TEST_THREADS is `" + value + "`, should be a positive integer.");
  }
  // A default-constructed lookup must be accepted and treated as an environment with nothing set.
  EXPECT_EQ(std::get<Count>(pell::harness::thread_count_from_env(pell::harness::EnvLookup{})),
            std::nullopt);
}

// The plan's settings are read in one order, so of several bad values the first stops
// the program; the thread count is not read at all when the command line gives it.
TEST(PlanSettingsFromEnv, FirstBadValueInReadingOrderStops) {
  // `read_threads` is false where the command line has already given a thread count.
  struct Case {
    Env env;
    bool read_threads;
    std::string message;
  };
  // Four settings, each bad in its own way; TEST_TOTAL_SHARDS is bad because TEST_SHARD_INDEX is
  // missing beside it.
  const Env all_bad{{"PELL_TEST_THREADS", "0"},
                    {"PELL_TEST_MIN_STACK", "x"},
                    {"TEST_TOTAL_SHARDS", "2"},
                    {"PELL_TEST_TIMEOUT", "0"}};
  // The cases remove the earlier bad values step by step, which shows the reading order: threads,
  // stack size, shards, timeout. Shard indexes count from zero, so with a total of 2 the index 2
  // is already out of range.
  const Case cases[] = {
      {all_bad, true, "PELL_TEST_THREADS is `0`, should be a positive integer."},
      {all_bad, false, "PELL_TEST_MIN_STACK is `x`, should be a number."},
      {{{"TEST_TOTAL_SHARDS", "2"}, {"PELL_TEST_TIMEOUT", "0"}},
       true,
       "TEST_SHARD_INDEX is not set, but TEST_TOTAL_SHARDS is; sharding needs both"},
      {{{"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", "2"}},
       true,
       "TEST_SHARD_INDEX is `2`, should be a number below TEST_TOTAL_SHARDS (2)."},
      {{{"PELL_TEST_TIMEOUT", "0"}},
       true,
       "PELL_TEST_TIMEOUT is `0`, should be a positive integer."},
  };
  for (const Case& c : cases) {
    try {
      // The result is dropped on purpose: the call has to throw, and reaching the next line is the
      // failure.
      pell::harness::plan_settings_from_env(lookup_in(c.env), c.read_threads);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const pell::harness::ProgramStop& stop) {
      EXPECT_EQ(stop.message, c.message);
    }
  }

  // Valid values for the same settings, with others added that the bad cases leave out, so that
  // each field can be matched to its variable.
  const Env good{{"PELL_TEST_THREADS", "3"}, {"PELL_TEST_MIN_STACK", "+65536"},
                 {"TEST_TOTAL_SHARDS", "4"}, {"TEST_SHARD_INDEX", "1"},
                 {"PELL_TEST_TIMEOUT", "9"}, {"NO_COLOR", "1"},
                 {"TERM", "xterm"},          {"XML_OUTPUT_FILE", "out.xml"}};
  const pell::harness::PlanSettings read =
      pell::harness::plan_settings_from_env(lookup_in(good), true);
  EXPECT_EQ(read.threads, 3u);
  EXPECT_EQ(read.stack_size, 65536u);
  ASSERT_TRUE(read.shard);
  EXPECT_EQ(read.shard->index, 1u);
  EXPECT_EQ(read.shard->total, 4u);
  EXPECT_EQ(read.timeout_seconds, 9u);
  EXPECT_TRUE(read.no_color);
  EXPECT_EQ(read.terminal.term, "xterm");
  EXPECT_EQ(read.xml_output_file, std::filesystem::path("out.xml"));
  // The variable still says 3, so an empty count shows that it was skipped and not merely
  // overridden.
  EXPECT_EQ(pell::harness::plan_settings_from_env(lookup_in(good), false).threads, std::nullopt);

  // Without a lookup every variable reads as unset.
  const pell::harness::PlanSettings none =
      pell::harness::plan_settings_from_env(pell::harness::EnvLookup{}, true);
  EXPECT_EQ(none.threads, std::nullopt);
  EXPECT_EQ(none.stack_size, pell::harness::kDefaultStackSize);
  EXPECT_FALSE(none.shard);
  EXPECT_FALSE(none.timeout_seconds);
  EXPECT_FALSE(none.xml_output_file);
  // The start settings are read by a separate function, which must cope with a missing lookup too.
  // Rescue is enabled by default; the other three are off or unset.
  const pell::harness::StartSettings start =
      pell::harness::start_settings_from_env(pell::harness::EnvLookup{});
  EXPECT_FALSE(start.backtrace);
  EXPECT_TRUE(start.rescue.enabled);
  EXPECT_FALSE(start.rescue.journal);
  EXPECT_FALSE(start.premature_exit_file);
}

// ---- helpers the driver shares ----

TEST(NumberRules, OptionalPlusThenDigitsOnly) {
  // `expected` holds either the number or the reason for refusal; variants compare equal only when
  // both the alternative and its value agree.
  struct Case {
    std::string_view text;
    std::variant<std::uint64_t, NumberError> expected;
  };
  // Leading zeros do not count towards the size, so a long run of them before the largest value is
  // still accepted. The text has to be read to its end even after an overflow, or the x in the
  // last case would be missed and TooLarge reported.
  const Case cases[] = {
      {"0", std::uint64_t{0}},
      {"+18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"", NumberError::Empty},
      {"+", NumberError::InvalidDigit},
      {"-", NumberError::InvalidDigit},
      {"-0", NumberError::InvalidDigit},
      {"++1", NumberError::InvalidDigit},
      {"1_000", NumberError::InvalidDigit},
      {"18446744073709551616", NumberError::TooLarge},
      {"000000000000000000000000018446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      // a character that is not a digit outweighs the size
      {"99999999999999999999x", NumberError::InvalidDigit},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pell::harness::parse_unsigned(c.text), c.expected) << c.text;
}

TEST(Utf8Rules, ValidityAndReplacement) {
  struct Case {
    std::string_view text;
    std::string_view repaired;  // equal to text when valid
  };
  // The number of replacements follows from where a sequence breaks. E2 82 and F0 9F 98 are proper
  // beginnings that stop too soon, so each run becomes one U+FFFD, and the z after the second is
  // kept. E0 9F and ED A0 are already impossible at the second byte, so each byte of those
  // sequences is replaced by itself.
  const Case cases[] = {
      {"plain", "plain"},
      {"\xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
       "\xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
      {"a\x80z", "a\xEF\xBF\xBDz"},                              // stray continuation byte
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xE0\x9F\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong, three bytes
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"\xE2\x82", "\xEF\xBF\xBD"},  // cut short: one replacement
      {"\xF0\x9F\x98z", "\xEF\xBF\xBDz"},
  };
  for (const Case& c : cases) {
    // Validity needs no column of its own: a text is valid exactly when repairing it changes
    // nothing.
    EXPECT_EQ(pell::utf8::is_valid(c.text), c.text == c.repaired) << c.text;
    EXPECT_EQ(pell::utf8::lossy(c.text), c.repaired);
  }
}

#ifndef _WIN32
// Left out on Windows, which has no setenv. A value that is not valid UTF-8 reads as unset, while
// an empty value reads as set.
TEST(ProcessEnv, ReadsSetUnicodeValuesOnly) {
  ::setenv("PELL_OPTIONS_TEST_SET", "value", 1);
  ::setenv("PELL_OPTIONS_TEST_EMPTY", "", 1);
  ::setenv("PELL_OPTIONS_TEST_BROKEN", "ab\xff", 1);
  ::unsetenv("PELL_OPTIONS_TEST_UNSET");
  EXPECT_EQ(pell::harness::process_env("PELL_OPTIONS_TEST_SET"), "value");
  EXPECT_EQ(pell::harness::process_env("PELL_OPTIONS_TEST_EMPTY"), "");
  EXPECT_EQ(pell::harness::process_env("PELL_OPTIONS_TEST_BROKEN"), std::nullopt);
  EXPECT_EQ(pell::harness::process_env("PELL_OPTIONS_TEST_UNSET"), std::nullopt);
  // The explicit length of 23 takes in the NUL and the X: 21 characters for the name and two more.
  // A lookup that passed the name on as a C string would stop at the NUL and wrongly find
  // PELL_OPTIONS_TEST_SET.
  EXPECT_EQ(pell::harness::process_env(std::string_view("PELL_OPTIONS_TEST_SET\0X", 23)),
            std::nullopt);
}
#endif

}  // namespace
