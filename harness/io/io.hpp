// The harness's floor: writing to descriptors and files, and the errors of doing so.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "pell/text/language.hpp"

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

/// What a run that may go on in a fresh image keeps of one output: the bytes the system
/// has taken, across images, counted as each write returns; the first `skip` bytes, which
/// an earlier image wrote already, are swallowed instead. Each write is one `piece` at
/// most, marked in flight while it is in the system, and none starts once `closing` is
/// set (the writer calls `park` instead): so a replacement of the process that waits for
/// nothing in flight finds the count exact, never a write half done and uncounted.
struct WriteLedger {
  std::atomic<std::uint64_t>* taken = nullptr;
  std::atomic<std::uint32_t>* in_flight = nullptr;
  std::atomic<std::uint32_t>* closing = nullptr;
  void (*park)() = nullptr;
  std::uint64_t skip = 0;
  /// A pipe takes a piece of at most its atomic size whole or not at all.
  std::size_t piece = 4096;
};

/// Whether descriptor `fd` is open on a regular file, which can be reopened at an offset
/// and takes each write whole.
bool is_regular_file(int fd);

/// Writes `bytes` through `ledger` (see WriteLedger); without one, as write_all_fd.
std::error_code write_counted(int fd, std::string_view bytes, WriteLedger* ledger);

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
  /// Takes over `fd`, an open descriptor an earlier image handed on; false when it is not
  /// open.
  bool adopt(int fd);
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  /// Writes `bytes` whole; does nothing when no file is open.
  std::error_code write(std::string_view bytes);
  /// Counts and gates every later write (see WriteLedger); `ledger` outlives the file.
  void count_writes(WriteLedger* ledger) { ledger_ = ledger; }

 private:
  int fd_ = -1;
  WriteLedger* ledger_ = nullptr;
};

}  // namespace pell::harness

template <>
struct std::is_error_code_enum<pell::harness::HarnessErrc> : std::true_type {};
