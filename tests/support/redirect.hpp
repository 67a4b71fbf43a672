// Standard output and error pointed elsewhere for a while, to read what code under test
// writes to descriptors 1 and 2.
#pragma once

#include <fcntl.h>

#include <cstdio>
#include <string>
#include <utility>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace test_support {

namespace detail {
#ifdef _WIN32
inline int dup_fd(int fd) { return _dup(fd); }
inline int dup2_fd(int from, int to) { return _dup2(from, to); }
inline int close_fd(int fd) { return _close(fd); }
inline int create_file(const std::string& path) {
  return _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
}
#else
inline int dup_fd(int fd) { return ::dup(fd); }
inline int dup2_fd(int from, int to) { return ::dup2(from, to); }
inline int close_fd(int fd) { return ::close(fd); }
inline int create_file(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
}
#endif
}  // namespace detail

/// Points descriptor `fd` at what `target` refers to while it lives. C stdio is flushed
/// at both ends, so buffered text lands where it was written.
class FdRedirect {
 public:
  FdRedirect(int fd, int target) : fd_(fd) {
    std::fflush(nullptr);
    saved_ = detail::dup_fd(fd);
    if (saved_ >= 0 && detail::dup2_fd(target, fd) < 0) {
      detail::close_fd(saved_);
      saved_ = -1;
    }
  }
  ~FdRedirect() { restore(); }
  FdRedirect(const FdRedirect&) = delete;
  FdRedirect& operator=(const FdRedirect&) = delete;

  bool ok() const { return saved_ >= 0; }

  /// Points the descriptor at `target` instead, still restoring the original later.
  void retarget(int target) {
    std::fflush(nullptr);
    if (ok()) detail::dup2_fd(target, fd_);
  }

  void restore() {
    if (saved_ < 0) return;
    std::fflush(nullptr);
    detail::dup2_fd(saved_, fd_);
    detail::close_fd(saved_);
    saved_ = -1;
  }

 private:
  int fd_;
  int saved_ = -1;
};

/// Sends descriptors 1 and 2 to files while it lives.
class CapturedStdio {
 public:
  CapturedStdio() {
    detail::close_fd(out_file_);
    detail::close_fd(err_file_);
  }
  CapturedStdio(const CapturedStdio&) = delete;
  CapturedStdio& operator=(const CapturedStdio&) = delete;

  /// Puts the original descriptors back; returns what was written to 1 and to 2.
  std::pair<std::string, std::string> finish() {
    out_.restore();
    err_.restore();
    return {read_file(dir_.path() / "stdout"), read_file(dir_.path() / "stderr")};
  }

 private:
  // In this order: the files live in the directory, the redirections point at the files.
  TempDir dir_;
  int out_file_ = detail::create_file((dir_.path() / "stdout").string());
  int err_file_ = detail::create_file((dir_.path() / "stderr").string());
  FdRedirect out_{1, out_file_};
  FdRedirect err_{2, err_file_};
};

}  // namespace test_support
