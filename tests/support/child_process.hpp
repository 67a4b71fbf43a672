// Runs a program as a child process with chosen standard streams, environment and
// resource limits, and collects what it wrote and how it ended. POSIX only: it forks.
#pragma once

#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

extern char** environ;

namespace test_support {

/// Where a standard output stream of the child goes.
enum class Sink {
  File,        ///< a file the parent reads afterwards
  Closed,      ///< no descriptor at all
  BrokenPipe,  ///< a pipe whose reading end is already closed
  DevFull,     ///< /dev/full: every write fails with "no space left"
  DevNull,     ///< /dev/null: every write succeeds, and no file size limit applies
  Inherit,     ///< the parent's own descriptor
  Descriptor,  ///< Child::out_fd or Child::err_fd
};

struct Child {
  std::vector<std::string> args{};  ///< args[0] is the program's path unless `program` is set
  std::vector<std::string> env{};   ///< NAME=value; the only variables unless `inherit_env`
  Sink out = Sink::File;
  Sink err = Sink::File;
  std::optional<rlim_t> file_size_limit{};  ///< RLIMIT_FSIZE, bytes
  bool ignore_file_size_signal = false;     ///< SIGXFSZ ignored, so a write past the limit fails
  std::chrono::seconds patience{60};        ///< killed as hung after this long
  std::string program{};                    ///< the file to run, when args[0] is only a name
  bool inherit_env = false;                 ///< the parent's environment too, `env` added to it
  int out_fd = -1;                          ///< standard output for Sink::Descriptor
  int err_fd = -1;                          ///< standard error for Sink::Descriptor
  int drain_fd = -1;  ///< read into Finished::out while the child runs (a pty master side)
};

struct Finished {
  std::string status;  ///< the exit status, "signal N", "hung, killed" or why it did not start
  int exit_code = -1;  ///< the exit status, -1 when the child did not exit by itself
  std::string out;
  std::string err;
};

/// Program paths in the build tree.
inline std::string cli_parse_path() { return PELL_BINARY_DIR "/cli_parse"; }
inline std::string pell_path() { return PELL_BINARY_DIR "/pell"; }
inline std::string fixture_suite_path() { return PELL_BINARY_DIR "/tests/fixture/fixture_suite"; }
inline std::string passing_suite_path() { return PELL_BINARY_DIR "/tests/fixture/passing_suite"; }

/// Runs `child` to its end, standard input on /dev/null (killing it when its patience
/// runs out), and returns what it wrote. Safe to call from several threads at once.
inline Finished run(const Child& child) {
  TempDir dir;
  const std::string out_path = (dir.path() / "stdout").string();
  const std::string err_path = (dir.path() / "stderr").string();
  // Everything the child needs is prepared here: after fork only async-signal-safe calls.
  const auto open_sink = [&child](Sink sink, int fd, const std::string& path) {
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
      case Sink::Inherit:
        return ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
      case Sink::Descriptor: {
        const int given = fd == 1 ? child.out_fd : child.err_fd;
        return given < 0 ? -1 : ::fcntl(given, F_DUPFD_CLOEXEC, 3);
      }
      case Sink::Closed:
        break;
    }
    return -1;
  };
  const int out_fd = open_sink(child.out, 1, out_path);
  const int err_fd = open_sink(child.err, 2, err_path);
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  std::vector<std::string> args = child.args;
  std::vector<std::string> env;
  if (child.inherit_env) {
    for (char** var = environ; *var != nullptr; ++var) env.emplace_back(*var);
  } else {
    // The sanitizer settings of a checked build are not the program's input: pass them on.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
  }
  env.insert(env.end(), child.env.begin(), child.env.end());
  const std::string program = child.program.empty() && !args.empty() ? args[0] : child.program;
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& var : env) envp.push_back(var.data());
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(null_fd, 0);
    if (out_fd >= 0)
      ::dup2(out_fd, 1);
    else
      ::close(1);
    if (err_fd >= 0)
      ::dup2(err_fd, 2);
    else
      ::close(2);
    if (child.file_size_limit) {
      const rlimit limit{*child.file_size_limit, *child.file_size_limit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    struct sigaction action = {};
    action.sa_handler = child.ignore_file_size_signal ? SIG_IGN : SIG_DFL;
    ::sigaction(SIGXFSZ, &action, nullptr);
    action.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &action, nullptr);
    ::execve(program.c_str(), argv.data(), envp.data());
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
  // Short at first, since most children end quickly; then a steady 2 ms.
  auto pause = std::chrono::microseconds(50);
  while (::waitpid(pid, &wait_status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > give_up) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wait_status, 0);
      finished.status = "hung, killed";
      return finished;
    }
    if (child.drain_fd >= 0) {
      // A terminal holds only a few kilobytes; the child would block on a full one.
      pollfd ready{child.drain_fd, POLLIN, 0};
      if (::poll(&ready, 1, 20) > 0) {
        char buffer[4096];
        const ssize_t count = ::read(child.drain_fd, buffer, sizeof buffer);
        if (count > 0) finished.out.append(buffer, static_cast<std::size_t>(count));
      }
      continue;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(2));
  }
  // What the child wrote last is still in the terminal.
  for (pollfd ready{child.drain_fd, POLLIN, 0};
       child.drain_fd >= 0 && ::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0;) {
    char buffer[4096];
    const ssize_t count = ::read(child.drain_fd, buffer, sizeof buffer);
    if (count <= 0) break;
    finished.out.append(buffer, static_cast<std::size_t>(count));
  }
  if (WIFEXITED(wait_status)) {
    finished.exit_code = WEXITSTATUS(wait_status);
    finished.status = std::to_string(finished.exit_code);
  } else {
    finished.status = "signal " + std::to_string(WTERMSIG(wait_status));
  }
  if (child.out == Sink::File) finished.out = read_file(out_path);
  if (child.err == Sink::File) finished.err = read_file(err_path);
  return finished;
}

/// Runs `command` with /bin/sh in this process's environment; standard error stays the
/// parent's unless the command sends it elsewhere.
inline Finished run_shell(const std::string& command) {
  return run({.args = {"/bin/sh", "-c", command}, .err = Sink::Inherit, .inherit_env = true});
}

}  // namespace test_support

#endif
