// Plain and in-memory report outputs, and the raw descriptor write under them.
#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "harness/io.hpp"
#include "harness/report_output.hpp"

namespace harness {

namespace {

// One call never asks for more than this, so the count fits every platform's type.
constexpr std::size_t max_chunk = std::size_t{1} << 30;

}  // namespace

std::error_code write_all_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t chunk = bytes.size() < max_chunk ? bytes.size() : max_chunk;
#ifdef _WIN32
    const int written = ::_write(fd, bytes.data(), static_cast<unsigned int>(chunk));
#else
    const ::ssize_t written = ::write(fd, bytes.data(), chunk);
#endif
    if (written < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      return {error, std::generic_category()};
    }
    // A descriptor that accepts nothing would otherwise be retried forever.
    if (written == 0) return make_error_code(HarnessErrc::WriteZero);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::error_code PlainOutput::write(std::string_view bytes) { return write_all_fd(1, bytes); }

std::error_code MemoryOutput::set_foreground(int colour) {
  text += "{fg ";
  text += std::to_string(colour);
  text += '}';
  return {};
}

std::error_code MemoryOutput::reset() {
  text += "{reset}";
  return {};
}

std::error_code MemoryOutput::write(std::string_view bytes) {
  text += bytes;
  return {};
}

}  // namespace harness
