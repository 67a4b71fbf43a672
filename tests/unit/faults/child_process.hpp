// Runs a built program as a child process with chosen standard streams, environment and
// resource limits, and collects what it wrote and how it ended.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace faults {

namespace fs = std::filesystem;

/// Where a standard stream of the child goes.
enum class Sink {
  File,        ///< a file the parent reads afterwards
  Closed,      ///< no descriptor at all
  BrokenPipe,  ///< a pipe whose reading end is already closed
  DevFull,     ///< /dev/full: every write fails with "no space left"
  DevNull,     ///< /dev/null: every write succeeds, and no file size limit applies
};

struct Child {
  std::vector<std::string> args{};  ///< args[0] is the program's path
  std::vector<std::string> env{};   ///< NAME=value entries; nothing else is inherited
  Sink out = Sink::File;
  Sink err = Sink::File;
  std::optional<rlim_t> file_size_limit{};  ///< RLIMIT_FSIZE, bytes
  bool ignore_file_size_signal = false;   ///< SIGXFSZ ignored, so a write past the limit fails
  std::chrono::seconds patience{60};      ///< killed as hung after this long
};

struct Finished {
  std::string status;  ///< the exit status, "signal N", or "hung, killed"
  std::string out;
  std::string err;
};

/// A fresh directory, removed with its contents.
class ScratchDir {
 public:
  ScratchDir() {
    static int counter = 0;
    path_ = fs::temp_directory_path() /
            ("pell-faults-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// Program paths in the build tree.
inline std::string cli_parse_path() { return PELL_BINARY_DIR "/cli_parse"; }
inline std::string fixture_suite_path() { return PELL_BINARY_DIR "/tests/fixture/fixture_suite"; }

/// Runs `child` to its end (killing it when its patience runs out) and returns what it
/// wrote.
inline Finished run(const Child& child) {
  ScratchDir dir;
  const std::string out_path = (dir.path() / "stdout").string();
  const std::string err_path = (dir.path() / "stderr").string();
  // Everything the child needs is prepared here: after fork only async-signal-safe calls.
  const auto open_sink = [](Sink sink, const std::string& path) {
    switch (sink) {
      case Sink::File:
        return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      case Sink::DevFull:
        return ::open("/dev/full", O_WRONLY | O_CLOEXEC);
      case Sink::DevNull:
        return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      case Sink::BrokenPipe: {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
        ::close(ends[0]);
        return ends[1];
      }
      case Sink::Closed:
        break;
    }
    return -1;
  };
  const int out_fd = open_sink(child.out, out_path);
  const int err_fd = open_sink(child.err, err_path);
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  std::vector<std::string> args = child.args;
  std::vector<std::string> env = child.env;
  // The sanitizer settings of a checked build are not the program's input: pass them on.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& var : env) envp.push_back(var.data());
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(null_fd, 0);
    if (out_fd >= 0) ::dup2(out_fd, 1);
    else ::close(1);
    if (err_fd >= 0) ::dup2(err_fd, 2);
    else ::close(2);
    if (child.file_size_limit) {
      const rlimit limit{*child.file_size_limit, *child.file_size_limit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    struct sigaction action = {};
    action.sa_handler = child.ignore_file_size_signal ? SIG_IGN : SIG_DFL;
    ::sigaction(SIGXFSZ, &action, nullptr);
    action.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &action, nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  for (const int fd : {out_fd, err_fd, null_fd}) {
    if (fd >= 0) ::close(fd);
  }
  Finished finished;
  if (pid < 0) {
    finished.status = "fork failed";
    return finished;
  }
  int wait_status = 0;
  const auto give_up = std::chrono::steady_clock::now() + child.patience;
  while (::waitpid(pid, &wait_status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > give_up) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wait_status, 0);
      finished.status = "hung, killed";
      return finished;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  finished.status = WIFEXITED(wait_status) ? std::to_string(WEXITSTATUS(wait_status))
                                           : "signal " + std::to_string(WTERMSIG(wait_status));
  if (child.out == Sink::File) finished.out = slurp(out_path);
  if (child.err == Sink::File) finished.err = slurp(err_path);
  return finished;
}

}  // namespace faults
