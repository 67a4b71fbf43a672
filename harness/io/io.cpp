// Descriptor and file writes, the harness's own error category, and the debug form of
// I/O errors.
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "harness/io/io.hpp"
#include "pell/text/utf8.hpp"

namespace pell::harness {

namespace {

// Error categories compare by address, so the checks in describe_io_error hold only for the single
// instance that harness_category() returns.
class HarnessCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "harness"; }
  std::string message(int value) const override {
    switch (static_cast<HarnessErrc>(value)) {
      case HarnessErrc::InvalidData:
        return "invalid data";
      case HarnessErrc::WriteZero:
        return "failed to write whole buffer";
    }
    // An error_code can carry any int, so values outside the enum end up here: 7 gives "unknown
    // harness error 7".
    return "unknown harness error " + std::to_string(value);
  }
};

struct KindName {
  std::errc errc;
  std::string_view kind;
};

// Several errc names share one value on some platforms (EAGAIN/EWOULDBLOCK); the
// first match wins, so a table is used instead of a switch.
constexpr std::array kind_names{
    KindName{std::errc::broken_pipe, "BrokenPipe"},
    KindName{std::errc::no_space_on_device, "StorageFull"},
    KindName{std::errc::permission_denied, "PermissionDenied"},
    KindName{std::errc::operation_not_permitted, "PermissionDenied"},
    KindName{std::errc::no_such_file_or_directory, "NotFound"},
    KindName{std::errc::bad_file_descriptor, "BadFileDescriptor"},
    KindName{std::errc::is_a_directory, "IsADirectory"},
    KindName{std::errc::not_a_directory, "NotADirectory"},
    KindName{std::errc::file_exists, "AlreadyExists"},
    KindName{std::errc::interrupted, "Interrupted"},
    KindName{std::errc::resource_unavailable_try_again, "WouldBlock"},
    KindName{std::errc::operation_would_block, "WouldBlock"},
    KindName{std::errc::invalid_argument, "InvalidInput"},
    KindName{std::errc::read_only_file_system, "ReadOnlyFilesystem"},
    KindName{std::errc::file_too_large, "FileTooLarge"},
    KindName{std::errc::filename_too_long, "InvalidFilename"},
    KindName{std::errc::not_enough_memory, "OutOfMemory"},
    KindName{std::errc::device_or_resource_busy, "ResourceBusy"},
    KindName{std::errc::cross_device_link, "CrossesDevices"},
    KindName{std::errc::directory_not_empty, "DirectoryNotEmpty"},
    KindName{std::errc::io_error, "Uncategorized"},
};

// Maps the platform's code to a portable condition first, then takes the first row of kind_names
// with that value. ENOSPC, for example, becomes no_space_on_device and gives "StorageFull". A code
// with no portable counterpart, or with no row, is "Uncategorized".
std::string_view os_kind(const std::error_code& error) {
  const std::error_condition condition = error.default_error_condition();
  if (condition.category() != std::generic_category()) return "Uncategorized";
  for (const KindName& entry : kind_names) {
    if (static_cast<int>(entry.errc) == condition.value()) return entry.kind;
  }
  return "Uncategorized";
}

// The message between double quotes, escaped so the whole form stays on one line.
std::string quoted_message(std::string_view text) {
  // System messages on some platforms end with a line break.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  return utf8::debug_quoted(text);
}

}  // namespace

const std::error_category& harness_category() {
  // Built on the first call, which C++ makes thread-safe, so the category is also usable while
  // other globals are still being initialised.
  static const HarnessCategory category;
  return category;
}

std::string describe_io_error(const std::error_code& error) {
  const std::error_category& category = error.category();
  if (category == harness_category()) {
    const std::string_view kind = static_cast<HarnessErrc>(error.value()) == HarnessErrc::WriteZero
                                      ? "WriteZero"
                                      : "InvalidData";
    return "Custom { kind: " + std::string(kind) + ", message: " + quoted_message(error.message()) +
           " }";
  }
  // Both categories count as the system's: the writes below wrap errno in the generic one, while
  // the standard library may report the same failures in the system one.
  if (category == std::generic_category() || category == std::system_category()) {
    return "Os { code: " + std::to_string(error.value()) +
           ", kind: " + std::string(os_kind(error)) +
           ", message: " + quoted_message(error.message()) + " }";
  }
  // The category's name goes in front of the message, since this form prints no code and the
  // message alone would not tell where the error came from.
  return "Custom { kind: Uncategorized, message: " +
         quoted_message(std::string(category.name()) + ": " + error.message()) + " }";
}

// One call never asks for more than this, so the count fits every platform's type.
constexpr std::size_t kMaxChunk = std::size_t{1} << 30;

namespace {

// One write that the system took bytes from: how many, or the error.
std::error_code write_some(int fd, std::string_view bytes, std::size_t& taken) {
  // Zeroed before anything can fail, because write_counted adds it to its count even when an error
  // comes back.
  taken = 0;
  const std::size_t chunk = bytes.size() < kMaxChunk ? bytes.size() : kMaxChunk;
  for (;;) {
#ifdef _WIN32
    const int written = ::_write(fd, bytes.data(), static_cast<unsigned int>(chunk));
#else
    const ::ssize_t written = ::write(fd, bytes.data(), chunk);
#endif
    if (written < 0) {
      // A call broken off by a signal before it took any bytes is simply repeated with the same
      // chunk.
      const int error = errno;
      if (error == EINTR) continue;
#ifndef _WIN32
      // A descriptor a parent left non-blocking, with a slow reader: wait until it takes
      // bytes again instead of dropping the report.
      if (error == EAGAIN || error == EWOULDBLOCK) {
        pollfd ready{fd, POLLOUT, 0};
        // There is no timeout. Whatever poll reports, a hang-up included, leads back to the write,
        // which then gives the real error.
        if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
        return {errno, std::generic_category()};
      }
#endif
      return {error, std::generic_category()};
    }
    // A descriptor that accepts nothing would otherwise be retried forever.
    if (written == 0) return make_error_code(HarnessErrc::WriteZero);
    // A short count is a success here; the calling loops drop what was taken and ask again.
    taken = static_cast<std::size_t>(written);
    return {};
  }
}

}  // namespace

// Each pass either fails or removes at least one byte, since write_some turns a count of zero into
// an error, so the loop ends. Empty input makes no system call. After an error, the earlier pieces
// stay written.
std::error_code write_all_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t taken = 0;
    if (const std::error_code error = write_some(fd, bytes, taken)) return error;
    bytes.remove_prefix(taken);
  }
  return {};
}

std::error_code write_counted(int fd, std::string_view bytes, WriteLedger* ledger) {
  if (ledger == nullptr) return write_all_fd(fd, bytes);
  // With skip at 10, a write of 4 bytes is swallowed whole and leaves 6; a following write of 8
  // loses its first 6 bytes and sends 2. Swallowed bytes are not added to `taken` here.
  if (ledger->skip > 0) {
    const std::uint64_t swallowed = bytes.size() < ledger->skip ? bytes.size() : ledger->skip;
    ledger->skip -= swallowed;
    bytes.remove_prefix(static_cast<std::size_t>(swallowed));
  }
  while (!bytes.empty()) {
    // Both flags are stored before the other is read (here and in the rescue), so one of
    // the two always sees the other.
    ledger->in_flight->store(1);
    if (ledger->closing->load() != 0) {
      // Cleared before parking, or a replacement waiting for nothing in flight would wait on this
      // thread.
      ledger->in_flight->store(0);
      ledger->park();
    }
    std::size_t taken = 0;
    // 10000 bytes with the default piece go out as 4096, 4096 and 1808 if each write is taken
    // whole. The piece must be above zero, as an empty write would end in WriteZero.
    const std::size_t piece = bytes.size() < ledger->piece ? bytes.size() : ledger->piece;
    const std::error_code error = write_some(fd, bytes.substr(0, piece), taken);
    // Counted before the mark is cleared: whoever then sees nothing in flight also sees these
    // bytes in the count.
    ledger->taken->fetch_add(taken);
    ledger->in_flight->store(0);
    if (error) return error;
    bytes.remove_prefix(taken);
  }
  return {};
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) {
#ifdef _WIN32
    ::_close(fd_);
#else
    ::close(fd_);
#endif
  }
}

// On failure fd_ is negative, so is_open() is false and later writes do nothing. The descriptor is
// not passed on to child programs, and on Windows binary mode keeps line breaks as given.
std::error_code OutputFile::open(const std::filesystem::path& path) {
#ifdef _WIN32
  fd_ = ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                 _S_IREAD | _S_IWRITE);
#else
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
#endif
  if (fd_ < 0) return {errno, std::generic_category()};
  return {};
}

std::error_code OutputFile::open_keeping(const std::filesystem::path& path, std::uint64_t kept) {
#ifdef _WIN32
  fd_ =
      ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd_ < 0) return {errno, std::generic_category()};
  // A file of 500 bytes with `kept` at 300 loses its last 200; a shorter one is extended to 300.
  // The seek is needed because resizing leaves the position at the start, where writes would
  // overwrite the kept bytes.
  const auto at = static_cast<long long>(kept);
  if (::_chsize_s(fd_, at) != 0 || ::_lseeki64(fd_, at, SEEK_SET) != at)
    return {errno, std::generic_category()};
#else
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) return {errno, std::generic_category()};
  const auto at = static_cast<off_t>(kept);
  if (::ftruncate(fd_, at) != 0 || ::lseek(fd_, at, SEEK_SET) != at)
    return {errno, std::generic_category()};
#endif
  return {};
}

bool OutputFile::adopt(int fd) {
#ifdef _WIN32
  if (fd < 0) return false;
#else
  // Setting the flag does two jobs: it fails on a descriptor that is not open, and it stops later
  // programs from inheriting this one. On success the object owns `fd` and closes it when
  // destroyed; on refusal fd_ is unchanged.
  if (fd < 0 || ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return false;
#endif
  fd_ = fd;
  return true;
}

bool is_regular_file(int fd) {
#ifdef _WIN32
  struct _stat64 status;
  return fd >= 0 && ::_fstat64(fd, &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFREG;
#else
  struct stat status;
  // `status` is read only after fstat has filled it; a negative or closed descriptor gives false
  // rather than an error.
  return fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
#endif
}

std::error_code OutputFile::write(std::string_view bytes) {
  // No open file counts as success, so callers can write without asking is_open() first.
  if (fd_ < 0) return {};
  return write_counted(fd_, bytes, ledger_);
}

}  // namespace pell::harness
