// Helpers shared by the run driver's tests.
#pragma once

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <unistd.h>

#include "harness/options.hpp"

namespace run_test {

/// Sends file descriptors 1 and 2 to temporary files while it lives, so a test can read
/// what the driver wrote.
class RedirectedStdio {
 public:
  RedirectedStdio() : out_(redirect(1, out_file_)), err_(redirect(2, err_file_)) {}
  ~RedirectedStdio() { restore(); }
  RedirectedStdio(const RedirectedStdio&) = delete;
  RedirectedStdio& operator=(const RedirectedStdio&) = delete;

  /// Puts the original descriptors back; returns what was written to each.
  std::pair<std::string, std::string> finish() {
    restore();
    return {slurp(out_file_), slurp(err_file_)};
  }

 private:
  static int redirect(int fd, std::string& path) {
    std::fflush(nullptr);
    char name[] = "/tmp/pell-run-test-XXXXXX";
    const int file = ::mkstemp(name);
    path = name;
    const int saved = ::dup(fd);
    ::dup2(file, fd);
    ::close(file);
    return saved;
  }

  static std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::remove(path.c_str());
    return text;
  }

  void restore() {
    if (out_ < 0) return;
    ::dup2(out_, 1);
    ::dup2(err_, 2);
    ::close(out_);
    ::close(err_);
    out_ = err_ = -1;
  }

  std::string out_file_;
  std::string err_file_;
  int out_;
  int err_;
};

/// An environment made of the given variables only.
inline harness::EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    const auto found = vars.find(std::string(name));
    if (found == vars.end()) return std::nullopt;
    return found->second;
  };
}

}  // namespace run_test
