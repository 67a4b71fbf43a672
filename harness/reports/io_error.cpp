// The harness's own error category and the debug form of I/O errors.
#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>

#include "harness/io.hpp"
#include "text/utf8.hpp"

namespace harness {

namespace {

// Carries the harness's own failures through std::error_code. It is final and has no state, so the
// one instance from harness_category() serves every code.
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
    // An error_code can hold any int, so a value that matches neither case lands here and its
    // number goes into the text.
    return "unknown harness error " + std::to_string(value);
  }
};

// One row of the lookup table; kind views a string literal, so it never dangles.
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

std::string_view os_kind(const std::error_code& error) {
  // Maps a platform code to its portable condition. A code without a portable counterpart keeps a
  // category other than generic, and its number must not be compared with errc values.
  const std::error_condition condition = error.default_error_condition();
  if (condition.category() != std::generic_category()) return "Uncategorized";
  for (const KindName& entry : kind_names) {
    if (static_cast<int>(entry.errc) == condition.value()) return entry.kind;
  }
  return "Uncategorized";
}

// The message between double quotes, escaped so the whole form stays on one line.
std::string quoted(std::string_view text) {
  // System messages on some platforms end with a line break.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    // Only the view shrinks; the caller's string is untouched. Trimming comes before quoting,
    // because afterwards the closing quote would be the last character.
    text.remove_suffix(1);
  }
  return utf8::debug_quoted(text);
}

}  // namespace

const std::error_category& harness_category() {
  // Categories compare by address, so there must be exactly one instance. A function-local static
  // is also built on first use, whatever the order in which other statics start.
  static const HarnessCategory category;
  return category;
}

std::string describe_io_error(const std::error_code& error) {
  const std::error_category& category = error.category();
  // The harness's own codes are tested first and print no number. Both they and the fallback at
  // the end use the "Custom" form, while "Os" is kept for platform codes.
  if (category == harness_category()) {
    const std::string_view kind =
        static_cast<HarnessErrc>(error.value()) == HarnessErrc::WriteZero ? "WriteZero" : "InvalidData";
    return "Custom { kind: " + std::string(kind) + ", message: " + quoted(error.message()) + " }";
  }
  if (category == std::generic_category() || category == std::system_category()) {
    // On Linux, for example, ENOENT gives "Os { code: 2, kind: NotFound, message: ... }". The code
    // printed is the original value, not that of the mapped condition.
    return "Os { code: " + std::to_string(error.value()) + ", kind: " + std::string(os_kind(error)) +
           ", message: " + quoted(error.message()) + " }";
  }
  // A foreign category's numbers mean nothing here, so its name is put before the message to tell
  // where the error came from.
  return "Custom { kind: Uncategorized, message: " +
         quoted(std::string(category.name()) + ": " + error.message()) + " }";
}

}  // namespace harness
