// The pell front end: values, help asked for and the version on standard output with
// status 0; refusals, and the help shown because words are missing, on standard error
// with status 2.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

std::string slurp(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

Outcome pell(const std::string& args) {
  // CTest runs each of these tests as its own process, in parallel: the files are per process.
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  const std::string stem = "pell_front_end." + std::to_string(getpid());
  const std::string out = (dir / (stem + ".out")).string(), err = (dir / (stem + ".err")).string();
  const std::string command = "'" PELL_BINARY_DIR "/pell' " + args + " >'" + out + "' 2>'" + err + "'";
  const int raw = std::system(command.c_str());
  Outcome outcome{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return outcome;
}

TEST(PellFrontEnd, PrintsTheValue) {
  const Outcome run = pell("send target from --deferred");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Send { target: \"target\", from: Some(\"from\"), reply_to: None, deferred: true }\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(pell("live pulse-wait 120").out, "Live { command: PulseWait { seconds: 120 } }\n");
}

TEST(PellFrontEnd, HelpAskedForGoesToStandardOutputAndHelpForMissingWordsIsAUsageError) {
  const std::string program_help = pell("--help").out;
  const std::string live_help = pell("live --help").out;
  const std::string send_help = pell("send --help").out;
  ASSERT_EQ(program_help.rfind("Carrier pell messaging for Claude Code\n", 0), 0u) << program_help;
  ASSERT_NE(live_help.find("Usage: pell live"), std::string::npos) << live_help;
  ASSERT_NE(send_help.find("Usage: pell send"), std::string::npos) << send_help;
  struct Case {
    const char* args;
    int status;
    bool on_stdout;  // else on standard error, with nothing on standard output
    const std::string& text;
  };
  const std::string version = "pell 1.10.6\n";
  const Case cases[] = {
      {"", 2, false, program_help},         {"live", 2, false, live_help},
      {"--help", 0, true, program_help},    {"-h", 0, true, program_help},
      {"help", 0, true, program_help},      {"live --help", 0, true, live_help},
      {"live -h", 0, true, live_help},      {"help live", 0, true, live_help},
      {"live help", 0, true, live_help},    {"help send", 0, true, send_help},
      {"--version", 0, true, version},      {"-V", 0, true, version},
  };
  for (const Case& c : cases) {
    const Outcome run = pell(c.args);
    EXPECT_EQ(run.status, c.status) << "pell " << c.args;
    EXPECT_EQ(c.on_stdout ? run.out : run.err, c.text) << "pell " << c.args;
    EXPECT_EQ(c.on_stdout ? run.err : run.out, "") << "pell " << c.args;
  }
}

TEST(PellFrontEnd, RefusalsGoToStandardErrorWithStatus2) {
  const Outcome run = pell("foobar");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "error: unrecognized subcommand 'foobar'\n\nUsage: pell [COMMAND]\n\nFor more information, try '--help'.\n");
  EXPECT_EQ(pell("send --version").status, 2);
  EXPECT_EQ(pell("stop --all --all").status, 2);
}

}  // namespace
#endif
