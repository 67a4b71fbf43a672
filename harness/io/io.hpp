// The harness's floor: writing to descriptors and files, and the errors of doing so.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "text/language.hpp"

namespace pell::harness {

/// Errors that are not the operating system's.
enum class HarnessErrc {
  InvalidData = 1,  ///< malformed data, such as a terminal string that fails to expand
  WriteZero = 2,    ///< a write that accepted no bytes at all
};
const std::error_category& harness_category();
inline std::error_code make_error_code(HarnessErrc e) {
  return {static_cast<int>(e), harness_category()};
}

/// The structured debug form of an I/O error: its kind and, for an operating-system
/// error, the code and the system's message.
std::string describe_io_error(const std::error_code& error);

/// Writes all of `bytes` to a file descriptor, retrying short writes and EINTR.
std::error_code write_all_fd(int fd, std::string_view bytes);

/// A file written unbuffered, so each write is in the file when it returns (a log file,
/// or a report copy a test runner reads).
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  /// Creates the file, or empties it if it exists.
  std::error_code open(const std::filesystem::path& path);
  /// Opens the file keeping its first `kept` bytes (creating it if need be); writes go
  /// after them.
  std::error_code open_keeping(const std::filesystem::path& path, std::uint64_t kept);
  bool is_open() const { return fd_ >= 0; }
  /// Writes `bytes` whole; does nothing when no file is open.
  std::error_code write(std::string_view bytes);

 private:
  int fd_ = -1;
};

}  // namespace pell::harness

template <>
struct std::is_error_code_enum<pell::harness::HarnessErrc> : std::true_type {};
