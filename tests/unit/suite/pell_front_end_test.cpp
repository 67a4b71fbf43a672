// The pell front end: values, help asked for and the version on standard output with
// status 0; refusals, and the help shown because words are missing, on standard error
// with status 2.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include "tests/support/child_process.hpp"

namespace {

// One finished run, with the two streams kept apart so that a test can tell which of them a text
// went to.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// `args`: words separated by single spaces.
Outcome pell(const std::string& args) {
  std::vector<std::string> argv{test_support::pell_path()};
  std::istringstream words(args);
  // Extraction skips whitespace, so "" adds no word and the program runs with its path alone. An
  // argument that itself contains a space cannot be passed this way.
  for (std::string word; words >> word;) argv.push_back(word);
  test_support::Finished run = test_support::run({.args = argv, .inherit_env = true});
  return {run.exit_code, std::move(run.out), std::move(run.err)};
}

TEST(PellFrontEnd, PrintsTheValue) {
  const Outcome run = pell("send target from --deferred");
  EXPECT_EQ(run.status, 0);
  // The second bare word fills `from`, and the absent option prints as None. The value takes
  // exactly one line, newline included.
  EXPECT_EQ(run.out,
            "Send { target: \"target\", from: Some(\"from\"), reply_to: None, deferred: true }\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(pell("live pulse-wait 120").out, "Live { command: PulseWait { seconds: 120 } }\n");
}

TEST(PellFrontEnd, HelpAskedForGoesToStandardOutputAndHelpForMissingWordsIsAUsageError) {
  // These three outputs are the reference for the table below, which compares other spellings with
  // them byte for byte.
  const std::string program_help = pell("--help").out;
  const std::string live_help = pell("live --help").out;
  const std::string send_help = pell("send --help").out;
  // Checks the references themselves. If all help came out empty, the comparisons below would hold
  // without proving anything.
  ASSERT_EQ(program_help.rfind("Carrier pell messaging for Claude Code\n", 0), 0u) << program_help;
  ASSERT_NE(live_help.find("Usage: pell live"), std::string::npos) << live_help;
  ASSERT_NE(send_help.find("Usage: pell send"), std::string::npos) << send_help;
  struct Case {
    const char* args;
    int status;
    bool on_stdout;  // else on standard error, with nothing on standard output
    // A reference, so the help texts and the version are named locals that live as long as the
    // table.
    const std::string& text;
  };
  // Has to be changed together with the version the program reports.
  const std::string version = "pell 1.10.6\n";
  // The first two rows expect the same text as an explicit request for help; only the stream and
  // the status differ. The rows after them reach one text by several routes, such as "live -h",
  // "help live" and "live help".
  const Case cases[] = {
      {"", 2, false, program_help},      {"live", 2, false, live_help},
      {"--help", 0, true, program_help}, {"-h", 0, true, program_help},
      {"help", 0, true, program_help},   {"live --help", 0, true, live_help},
      {"live -h", 0, true, live_help},   {"help live", 0, true, live_help},
      {"live help", 0, true, live_help}, {"help send", 0, true, send_help},
      {"--version", 0, true, version},   {"-V", 0, true, version},
  };
  for (const Case& c : cases) {
    const Outcome run = pell(c.args);
    EXPECT_EQ(run.status, c.status) << "pell " << c.args;
    EXPECT_EQ(c.on_stdout ? run.out : run.err, c.text) << "pell " << c.args;
    // The stream that was not chosen must stay empty, so a text printed to both would fail here.
    EXPECT_EQ(c.on_stdout ? run.err : run.out, "") << "pell " << c.args;
  }
}

TEST(PellFrontEnd, RefusalsGoToStandardErrorWithStatus2) {
  const Outcome run = pell("foobar");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "error: unrecognized subcommand 'foobar'\n\nUsage: pell [COMMAND]\n\nFor more "
            "information, try '--help'.\n");
  // `--version` is accepted at the top level, as the table above shows, but not after a
  // subcommand.
  EXPECT_EQ(pell("send --version").status, 2);
  // Giving the same flag twice is refused, not taken as one.
  EXPECT_EQ(pell("stop --all --all").status, 2);
}

// A value, help or version that cannot be written is not silent: one line on standard
// error says why, and the status is 1.
TEST(PellFrontEnd, StandardOutputThatCannotBeWrittenIsSaidOnStandardError) {
  // Each row pairs a broken standard output with the system's text for the error it causes: a
  // write to /dev/full fails for lack of space, and a write to a closed descriptor fails as a bad
  // descriptor. The wording is that of the C library.
  const struct {
    test_support::Sink out;
    std::vector<std::string> words;
    std::string reason;
  } rows[] = {
      {test_support::Sink::DevFull, {"send", "target"}, "No space left on device"},
      {test_support::Sink::DevFull, {"--help"}, "No space left on device"},
      {test_support::Sink::Closed, {"--version"}, "Bad file descriptor"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> argv{test_support::pell_path()};
    argv.insert(argv.end(), row.words.begin(), row.words.end());
    // Only standard output is replaced. Standard error keeps its default, so the message can still
    // be read from the result.
    const test_support::Finished run =
        test_support::run({.args = argv, .out = row.out, .inherit_env = true});
    EXPECT_EQ(run.exit_code, 1) << row.words[0];
    // The whole stream is compared, so a second line or a repeated message would fail too.
    EXPECT_EQ(run.err, "pell: cannot write to standard output: " + row.reason + "\n")
        << row.words[0];
  }
}

}  // namespace
#endif
