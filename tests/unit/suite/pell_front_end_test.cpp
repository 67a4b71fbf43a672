// The pell front end: values and help on standard output with status 0, refusals on
// standard error with status 2.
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

TEST(PellFrontEnd, HelpAndVersionGoToStandardOutput) {
  for (const char* args : {"", "--help", "live", "help send", "--version"}) {
    const Outcome run = pell(args);
    EXPECT_EQ(run.status, 0) << args;
    EXPECT_NE(run.out, "") << args;
    EXPECT_EQ(run.err, "") << args;
  }
  EXPECT_EQ(pell("-V").out, "pell 1.10.6\n");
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
