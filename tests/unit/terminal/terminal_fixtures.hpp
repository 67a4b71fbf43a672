// Shared pieces of the terminal tests: descriptions compiled by the real tic, and
// descriptors whose output a test reads back.
#pragma once

#include <fcntl.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <io.h>
#else
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#endif

#include "harness/options/options.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"
#ifndef _WIN32
#include "tests/support/child_process.hpp"
#endif

namespace terminal_test {

namespace fs = std::filesystem;

/// Whether the ncurses tools can be run here (not, for instance, under wine).
inline bool have_ncurses_tools() {
#ifdef _WIN32
  return false;
#else
  static const bool available = test_support::run_shell(
                                    "tic -V >/dev/null 2>&1 && infocmp -V >/dev/null 2>&1 && "
                                    "tput -V >/dev/null 2>&1")
                                    .exit_code == 0;
  return available;
#endif
}

/// Compiles terminfo `source` with tic (extended capabilities kept) into `dir`, in its
/// first-letter layout. False when tic refused it or is not available.
inline bool compile_description(const fs::path& dir, std::string_view source) {
#ifdef _WIN32
  (void)dir;
  (void)source;
  return false;
#else
  if (!have_ncurses_tools()) return false;
  const fs::path file = dir / "source.ti";
  test_support::write_file(file, source);
  const std::string command =
      "tic -x -o '" + dir.string() + "' '" + file.string() + "' >/dev/null 2>&1";
  const bool ok = test_support::run_shell(command).exit_code == 0;
  fs::remove(file);
  return ok;
#endif
}

/// A temporary file opened for writing: the stand-in for standard output, read back
/// by name at any moment since nothing is buffered in between.
class FileSink {
 public:
  FileSink() : path_(dir_.path() / "out") {
#ifdef _WIN32
    fd_ = _open(path_.string().c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
#else
    fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
#endif
  }
  ~FileSink() {
#ifdef _WIN32
    _close(fd_);
#else
    close(fd_);
#endif
  }
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  int fd() const { return fd_; }
  std::string text() const { return test_support::read_file(path_); }

 private:
  test_support::TempDir dir_;
  fs::path path_;
  int fd_ = -1;
};

/// An environment of fixed variables; everything else is unset.
inline pell::harness::EnvLookup fake_env(
    std::initializer_list<std::pair<const char*, std::string>> vars) {
  std::vector<std::pair<std::string, std::string>> table;
  for (const auto& [name, value] : vars) table.emplace_back(name, value);
  return [table](std::string_view name) -> std::optional<std::string> {
    for (const auto& [key, value] : table) {
      if (key == name) return value;
    }
    return std::nullopt;
  };
}

/// The terminal settings of an environment of fixed variables.
inline pell::harness::TerminalSettings fake_terminal(
    std::initializer_list<std::pair<const char*, std::string>> vars) {
  return pell::harness::terminal_settings_from_env(fake_env(vars));
}

/// Shows control bytes readably in failure messages: ESC as "\e", others as "\xNN".
inline std::string visible(std::string_view bytes) {
  std::string out;
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned char c : bytes) {
    if (c == 0x1b) {
      out += "\\e";
    } else if (c < 0x20 || c >= 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

#ifndef _WIN32

// A pseudo-terminal in raw mode: the slave side plays standard output, the test reads
// the master side.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    termios mode{};
    if (slave_ >= 0 && tcgetattr(slave_, &mode) == 0) {
      cfmakeraw(&mode);
      tcsetattr(slave_, TCSANOW, &mode);
    }
  }
  ~PseudoTerminal() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool ok() const { return slave_ >= 0; }
  int master() const { return master_; }
  int slave() const { return slave_; }

  // Everything written so far: writes a marker and reads up to it.
  std::string take() {
    const std::string marker = "<end>";
    if (write(slave_, marker.data(), marker.size()) != static_cast<ssize_t>(marker.size()))
      return "<write failed>";
    std::string got;
    while (got.size() < marker.size() ||
           got.compare(got.size() - marker.size(), marker.size(), marker) != 0) {
      pollfd ready{master_, POLLIN, 0};
      if (poll(&ready, 1, 5000) <= 0) return got + "<timeout>";
      char buffer[256];
      const ssize_t count = read(master_, buffer, sizeof buffer);
      if (count <= 0) return got + "<eof>";
      got.append(buffer, static_cast<std::size_t>(count));
    }
    return got.substr(0, got.size() - marker.size());
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

#endif

}  // namespace terminal_test
