// The colors of a real cli_parse run: into files and real pseudo-terminals, with
// descriptions compiled by tic, under mintty's console name, and through the console.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal_fixtures.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"
#ifndef _WIN32
#include "tests/support/child_process.hpp"
#endif

namespace {

#ifndef _WIN32

namespace fs = std::filesystem;
using terminal_test::visible;

// The program comes from the build directory compiled into this test, not from a search of PATH.
const fs::path kProgram = fs::path(PELL_BINARY_DIR) / "cli_parse";

// Descriptions whose sequences differ from each other and from the built-in one, so the
// output tells which was used.
constexpr const char* kDescriptions =
    "fixt|eight colors,\n\tcolors#8, setaf=\\E[3%p1%dm, setab=\\E[4%p1%dm, sgr0=\\E[m,\n"
    "nosetab|no background colors,\n\tcolors#8, setaf=\\E[3%p1%dm, sgr0=\\E[m,\n"
    "sgronly|reset through sgr,\n\tcolors#8, setaf=\\E[3%p1%dm, setab=\\E[4%p1%dm, "
    "sgr=\\E[0;10%?%p1%t;7%;m,\n";

// The status starts at -1, which no row expects, so a run that never took place fails the status
// check.
struct Outcome {
  int status = -1;
  std::string output;
};

// Runs cli_parse with `args` and nothing but `env`, standard output on `out_fd`; while
// it runs, the runner drains `pump_fd`, the other end, when that is a terminal.
Outcome run_program(const std::vector<std::string>& args, const std::vector<std::string>& env,
                    int out_fd, int pump_fd) {
  std::vector<std::string> argv = {kProgram.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  // The environment is not inherited, so a TERM or NO_COLOR set where the tests run cannot change
  // a result. Standard error is dropped to keep the examined text to what went to `out_fd`.
  test_support::Finished finished = test_support::run({.args = argv,
                                                       .env = env,
                                                       .out = test_support::Sink::Descriptor,
                                                       .err = test_support::Sink::DevNull,
                                                       .out_fd = out_fd,
                                                       .drain_fd = pump_fd});
  return {finished.exit_code, std::move(finished.out)};
}

// Gives each test its own directory of descriptions and two ways to run the program against it:
// into a file and on a pseudo-terminal. Both return the output in the same form, so one table can
// drive them.
class CliParseColor : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kProgram)) GTEST_SKIP() << "cli_parse is not built";
    if (!terminal_test::have_ncurses_tools()) GTEST_SKIP() << "tic is not available here";
    ASSERT_TRUE(terminal_test::compile_description(db_.path(), kDescriptions));
    // terminfo files a description under the first letter of its name, so TERM=broken finds this
    // file and fails to read it. That is a different path from a name for which nothing is found.
    test_support::write_file(db_.path() / "b" / "broken", "not a description");
  }

  // The search covers the fixture directory only.
  std::vector<std::string> env(std::vector<std::string> vars) {
    vars.push_back("TERMINFO_DIRS=" + db_.path().string());
    // A terminfo search also looks below the home directory, so HOME is moved too; otherwise
    // descriptions of the user running the tests could be found.
    vars.push_back("HOME=" + db_.path().string());
    return vars;
  }

  Outcome to_file(const std::vector<std::string>& args, const std::vector<std::string>& vars) {
    terminal_test::FileSink sink;
    // There is no other end to drain for a file, hence -1. The text is read back from the file
    // once the program has ended.
    Outcome outcome = run_program(args, env(vars), sink.fd(), -1);
    outcome.output = sink.text();
    return outcome;
  }

  Outcome in_terminal(const std::vector<std::string>& args, const std::vector<std::string>& vars) {
    terminal_test::PseudoTerminal pty;
    // Without a terminal the default Outcome is returned, and its status of -1 fails the row.
    if (!pty.ok()) return {};
    Outcome outcome = run_program(args, env(vars), pty.slave(), pty.master());
    // The runner has already collected what it drained during the run. What is still waiting in
    // the terminal comes after that, so it is appended.
    outcome.output += pty.take();
    return outcome;
  }

  // Filled in SetUp and named in the environment of each run, so it has to last as long as the
  // fixture.
  test_support::TempDir db_;
};

struct ColorCase {
  const char* what;
  bool terminal;
  std::vector<std::string> args;
  std::vector<std::string> vars;
  const char* expected;  // a piece of the output; "" means no escape byte at all
};

TEST_F(CliParseColor, ColorReachesFilesAndTerminalsAsChosen) {
  // The expected bytes follow from the descriptions: in fixt, color 2 put into `\E[3%p1%dm` gives
  // `\x1b[32m`. In sgronly, `sgr` with all parameters 0 skips its conditional part and gives
  // `\x1b[0;10m`. Under auto, a NO_COLOR that is not empty turns color off, while `--color always`
  // overrides it. The pieces end in a bare newline, so the pseudo-terminal must not turn it into a
  // carriage return and newline.
  const std::vector<ColorCase> cases = {
      {"always, into a file, with a found description",
       false,
       {"--color", "always"},
       {"TERM=fixt"},
       "... \x1b[32mok\x1b[m\n"},
      {"never, with a found description", false, {"--color", "never"}, {"TERM=fixt"}, ""},
      {"never, on a terminal", true, {"--color", "never"}, {"TERM=fixt"}, ""},
      {"auto, into a file", false, {}, {"TERM=fixt"}, ""},
      {"auto, on a terminal", true, {}, {"TERM=fixt"}, "... \x1b[32mok\x1b[m\n"},
      {"auto with --no-capture, on a terminal", true, {"--no-capture"}, {"TERM=fixt"}, ""},
      {"auto with NO_COLOR=1, on a terminal", true, {}, {"TERM=fixt", "NO_COLOR=1"}, ""},
      {"auto with an empty NO_COLOR, on a terminal",
       true,
       {},
       {"TERM=fixt", "NO_COLOR="},
       "... \x1b[32mok\x1b[m\n"},
      {"always with NO_COLOR=1, on a terminal",
       true,
       {"--color", "always"},
       {"TERM=fixt", "NO_COLOR=1"},
       "... \x1b[32mok\x1b[m\n"},
      {"always with an empty NO_COLOR, on a terminal",
       true,
       {"--color", "always"},
       {"TERM=fixt", "NO_COLOR="},
       "... \x1b[32mok\x1b[m\n"},
      {"no setab: no color, reset still sent",
       false,
       {"--color", "always"},
       {"TERM=nosetab"},
       "... ok\x1b[m\n"},
      {"no sgr0: reset through sgr",
       false,
       {"--color", "always"},
       {"TERM=sgronly"},
       "... \x1b[32mok\x1b[0;10m\n"},
      {"unknown TERM under mintty",
       false,
       {"--color", "always"},
       {"TERM=no-such-terminal", "MSYSCON=mintty.exe"},
       "... \x1b[32mok\x1b[0m\n"},
      {"malformed description under mintty",
       false,
       {"--color", "always"},
       {"TERM=broken", "MSYSCON=mintty.exe"},
       "... \x1b[32mok\x1b[0m\n"},
      {"malformed description, no mintty: console, into a file",
       false,
       {"--color", "always"},
       {"TERM=broken"},
       ""},
      {"TERM unset under mintty: console, into a file",
       false,
       {"--color", "always"},
       {"MSYSCON=mintty.exe"},
       ""},
      {"TERM unset under mintty: console, on a terminal",
       true,
       {"--color", "always"},
       {"MSYSCON=mintty.exe"},
       "... \x1b[0;32mok\x1b[0m\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    // The name filter keeps each run to the case the checks below look for.
    args.push_back("parse_send");
    const Outcome outcome = c.terminal ? in_terminal(args, c.vars) : to_file(args, c.vars);
    EXPECT_EQ(outcome.status, 0) << c.what;
    // Shows that the case really printed its line. Without it, an empty output would satisfy the
    // rows that expect no escape byte.
    EXPECT_NE(outcome.output.find("test parse_send ..."), std::string::npos)
        << c.what << ": " << visible(outcome.output);
    // An empty `expected` needs its own branch, because searching for "" succeeds in any text.
    if (*c.expected == '\0') {
      EXPECT_EQ(outcome.output.find('\x1b'), std::string::npos)
          << c.what << ": " << visible(outcome.output);
    } else {
      // Escape bytes are made visible in the message so that a failure does not color the terminal
      // it is read on.
      EXPECT_NE(outcome.output.find(c.expected), std::string::npos)
          << c.what << ": expected " << visible(c.expected) << " in " << visible(outcome.output);
    }
  }
}

#else

// Leaves a skipped test with its reason in the results where the others are not built.
TEST(CliParseColor, RunsOnlyWherePseudoTerminalsAndTicExist) { GTEST_SKIP() << "POSIX only"; }

#endif

}  // namespace
