// The help text of a test program, compared whole against its golden file.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "harness/options/options.hpp"
#include "tests/support/files.hpp"

namespace {

// The help text lives in one place, the golden output of `fixture_suite --help`; each
// test here wants it under the name cli_parse.
std::string expected_help() {
  const std::string golden = test_support::read_file(PELL_SOURCE_DIR "/tests/e2e/help.txt");
  const std::string usage = "--- stdout\nUsage: fixture_suite ";
  const std::size_t from = golden.find(usage), to = golden.find("--- stderr\n");
  if (from == std::string::npos || to == std::string::npos || to < from) {
    ADD_FAILURE()
        << "tests/e2e/help.txt does not hold the help of fixture_suite on standard output";
    return {};
  }
  return "Usage: cli_parse " + golden.substr(from + usage.size(), to - from - usage.size());
}

pell::harness::OptionsResult parse(const std::vector<std::string>& args, std::ostream& out) {
  return pell::harness::parse_run_options(
      args, [](std::string_view) { return std::nullopt; }, out);
}

TEST(HelpText, IsTheExpectedTextWhole) {
  std::vector<std::string> args{"cli_parse"};
  EXPECT_EQ(pell::harness::help_text(args), expected_help());
}

TEST(HelpText, HelpAndShortHFlagWriteItAndNothingElse) {
  for (std::string flag : {"--help", "-h"}) {
    SCOPED_TRACE(flag);
    std::ostringstream out;
    // The format would be refused in a run; help stops processing before it is read.
    auto result = parse({"cli_parse", "--format", "bogus", flag, "--logfile", "x.log"}, out);
    EXPECT_TRUE(std::holds_alternative<pell::harness::HelpShown>(result));
    EXPECT_EQ(out.str(), expected_help());
  }
}

TEST(HelpText, UsageLineNamesElementZeroAsGiven) {
  struct Case {
    std::vector<std::string> args;
    std::string usage;
  };
  const Case cases[] = {
      {{}, "Usage: ... [OPTIONS] [FILTERS...]\n"},
      {{"C:\\tests\\cli parse.exe"}, "Usage: C:\\tests\\cli parse.exe [OPTIONS] [FILTERS...]\n"},
      {{""}, "Usage:  [OPTIONS] [FILTERS...]\n"},
      // Shown only, never parsed: a broken name is repaired, not refused.
      {{"cli\xff_parse"}, "Usage: cli\xEF\xBF\xBD_parse [OPTIONS] [FILTERS...]\n"},
  };
  const std::string expected = expected_help();
  if (expected.empty()) return;  // already reported
  for (const Case& c : cases) {
    std::string text = pell::harness::help_text(c.args);
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), c.usage);
    EXPECT_EQ(text.substr(text.find('\n')), expected.substr(expected.find('\n')));
  }
}

// The renderings the layout rules single out, one per rule of the layout.
TEST(HelpText, BlocksFollowTheColumnRules) {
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
  std::string text = pell::harness::help_text(std::vector<std::string>{"p"});
  for (std::string_view block : blocks) {
    EXPECT_NE(text.find(block), std::string::npos) << block;
  }
  EXPECT_EQ(text.find("nocapture"), std::string::npos) << "the deprecated spelling stays hidden";
}

}  // namespace
