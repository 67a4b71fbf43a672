// The help text of a test program, compared whole against the expected text.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "harness/options.hpp"

namespace {

// Kept literally so a layout change shows up as a diff; trailing spaces are intended.
constexpr std::string_view expected_help =
    "Usage: cli_parse [OPTIONS] [FILTERS...]\n"
    "\n"
    "Options:\n"
    "        --include-ignored \n"
    "                        Run ignored and not ignored tests\n"
    "        --ignored       Run only ignored tests\n"
    "        --force-run-in-process \n"
    "                        Forces tests to run in-process when panic=abort\n"
    "        --exclude-should-panic \n"
    "                        Excludes tests marked as should_panic\n"
    "        --test          Run tests and not benchmarks\n"
    "        --bench         Run benchmarks instead of tests\n"
    "        --list          List all tests and benchmarks\n"
    "        --fail-fast     Don't start new tests after the first failure\n"
    "    -h, --help          Display this message\n"
    "        --logfile PATH  Write logs to the specified file (deprecated)\n"
    "        --no-capture    don't capture stdout/stderr of each task, allow\n"
    "                        printing directly\n"
    "        --test-threads n_threads\n"
    "                        Number of threads used for running tests in parallel\n"
    "        --skip FILTER   Skip tests whose names contain FILTER (this flag can\n"
    "                        be used multiple times)\n"
    "    -q, --quiet         Display one character per test instead of one line.\n"
    "                        Alias to --format=terse\n"
    "        --exact         Exactly match filters rather than by substring\n"
    "        --color auto|always|never\n"
    "                        Configure coloring of output:\n"
    "                        auto = colorize if stdout is a tty and tests are run\n"
    "                        on serially (default);\n"
    "                        always = always colorize output;\n"
    "                        never = never colorize output;\n"
    "        --format pretty|terse|json|junit\n"
    "                        Configure formatting of output:\n"
    "                        pretty = Print verbose output;\n"
    "                        terse = Display one character per test;\n"
    "                        json = Output a json document;\n"
    "                        junit = Output a JUnit document\n"
    "        --show-output   Show captured stdout of successful tests\n"
    "    -Z unstable-options Enable flags only accepted on the development channel:\n"
    "                        unstable-options = Allow use of experimental features\n"
    "        --report-time   Show execution time of each test.\n"
    "                        Threshold values for colorized output can be\n"
    "                        configured via\n"
    "                        `PELL_TEST_TIME_UNIT`, `PELL_TEST_TIME_INTEGRATION`\n"
    "                        and\n"
    "                        `PELL_TEST_TIME_DOCTEST` environment variables.\n"
    "                        Expected format of environment variable is\n"
    "                        `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
    "                        Durations must be specified in milliseconds, e.g.\n"
    "                        `500,2000` means that the warn time\n"
    "                        is 0.5 seconds, and the critical time is 2 seconds.\n"
    "                        Not available for --format=terse\n"
    "        --ensure-time   Treat excess of the test execution time limit as\n"
    "                        error.\n"
    "                        Threshold values for this option can be configured via\n"
    "                        `PELL_TEST_TIME_UNIT`, `PELL_TEST_TIME_INTEGRATION`\n"
    "                        and\n"
    "                        `PELL_TEST_TIME_DOCTEST` environment variables.\n"
    "                        Expected format of environment variable is\n"
    "                        `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
    "                        `CRITICAL_TIME` here means the limit that should not\n"
    "                        be exceeded by test.\n"
    "        --shuffle       Run tests in random order\n"
    "        --shuffle-seed SEED\n"
    "                        Run tests in random order; seed the random number\n"
    "                        generator with SEED\n"
    "\n"
    "\n"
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

// Parses with a lookup that answers nullopt for each name, so no environment variable of the
// machine reaches the parser through it. Whatever the parser prints goes into `out`, where a test
// can compare it.
harness::OptionsResult parse(const std::vector<std::string>& args, std::ostream& out) {
  return harness::parse_run_options(args, [](std::string_view) { return std::nullopt; }, out);
}

TEST(HelpText, IsTheExpectedTextWhole) {
  // Element zero is printed in the usage line, so it must be the name that expected_help contains.
  std::vector<std::string> args{"cli_parse"};
  // An exact comparison, so spacing counts as well: the space that ends the --include-ignored line
  // and the two blank lines after the options are part of the expected text.
  EXPECT_EQ(harness::help_text(args), expected_help);
}

TEST(HelpText, HelpAndShortHFlagWriteItAndNothingElse) {
  // Both spellings must give the same result. The stream is created inside the loop, so text left
  // by --help cannot make the check for -h pass.
  for (std::string flag : {"--help", "-h"}) {
    SCOPED_TRACE(flag);
    std::ostringstream out;
    // The format would be refused in a run; help stops processing before it is read.
    auto result = parse({"cli_parse", "--format", "bogus", flag, "--logfile", "x.log"}, out);
    // Help is an outcome of its own in the result variant, distinct from parsed options and from
    // an error. The flag stands between a bad --format value and a --logfile, so neither what
    // comes before it nor what comes after it may change that outcome.
    EXPECT_TRUE(std::holds_alternative<harness::HelpShown>(result));
    // Equality and not a search: a second copy of the help, or a warning about the deprecated
    // --logfile written to this stream, would fail here.
    EXPECT_EQ(out.str(), expected_help);
  }
}

TEST(HelpText, UsageLineNamesElementZeroAsGiven) {
  struct Case {
    // The full argument list as a program receives it, program name first. It may be empty, which
    // is a different case from a first element that is an empty string.
    std::vector<std::string> args;
    // The expected first line, including its newline.
    std::string usage;
  };
  // No arguments at all print "..." in place of the name, while an empty name prints nothing and
  // leaves two spaces before [OPTIONS]. A path keeps its directory, backslashes and space, without
  // quotes. The byte FF can never occur in UTF-8, so it is replaced by U+FFFD, which is EF BF BD.
  // The '_' after each escape also ends it; a hex digit in that place would be read as part of the
  // escape.
  const Case cases[] = {
      {{}, "Usage: ... [OPTIONS] [FILTERS...]\n"},
      {{"C:\\tests\\cli parse.exe"}, "Usage: C:\\tests\\cli parse.exe [OPTIONS] [FILTERS...]\n"},
      {{""}, "Usage:  [OPTIONS] [FILTERS...]\n"},
      // Shown only, never parsed: a broken name is repaired, not refused.
      {{"cli\xff_parse"}, "Usage: cli\xEF\xBF\xBD_parse [OPTIONS] [FILTERS...]\n"},
  };
  for (const Case& c : cases) {
    std::string text = harness::help_text(c.args);
    // The + 1 keeps the newline in the compared part. If the text had no newline, npos + 1 would
    // wrap to 0 and the empty string would fail the comparison.
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), c.usage);
    // Everything from the first newline on must equal the expected text, so the program name
    // affects the usage line alone, whatever its length or content.
    EXPECT_EQ(text.substr(text.find('\n')), std::string(expected_help.substr(expected_help.find('\n'))));
  }
}

// The renderings the layout rules single out, one per rule of the layout.
TEST(HelpText, BlocksFollowTheColumnRules) {
  // Each block begins and ends with a newline, so it matches whole lines only, and an extra or
  // missing space at either end breaks the match. Worked widths: "--ignored" after 8 spaces ends
  // at 17 and gets 7 spaces; "--include-ignored" ends at 25, past 23, so its text moves to the
  // next line; "-Z unstable-options" after 4 spaces ends at exactly 23. In the --no-capture text
  // the first line has 47 characters, and a space plus "printing" would make 56, over the limit of
  // 54.
  const std::string_view blocks[] = {
      // longer than 23: break after the option, the long-form space kept
      "\n        --include-ignored \n                        Run ignored and not ignored tests\n",
      // padded to column 24
      "\n        --ignored       Run only ignored tests\n",
      // short and long form
      "\n    -h, --help          Display this message\n",
      // wrapped at 54 characters, continued at column 24
      "\n        --no-capture    don't capture stdout/stderr of each task, allow\n"
      "                        printing directly\n",
      // exactly 23 characters: one space of padding
      "\n    -Z unstable-options Enable flags only accepted on the development channel:\n"
      "                        unstable-options = Allow use of experimental features\n",
      // indentation and inner runs of spaces of stored lines are not kept
      "\n                        auto = colorize if stdout is a tty and tests are run\n"
      "                        on serially (default);\n",
  };
  // No block contains the usage line, so the program name does not matter here.
  std::string text = harness::help_text(std::vector<std::string>{"p"});
  for (std::string_view block : blocks) {
    // A search, so the order of the blocks and what surrounds them are left to the whole-text
    // comparison. A failure here prints the one block whose layout rule broke.
    EXPECT_NE(text.find(block), std::string::npos) << block;
  }
  // The hyphen in --no-capture keeps the current spelling from matching, so only the old one can
  // trip this check.
  EXPECT_EQ(text.find("nocapture"), std::string::npos) << "the deprecated spelling stays hidden";
}

}  // namespace
