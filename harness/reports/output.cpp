// Plain and in-memory report outputs.
#include <string>
#include <string_view>
#include <system_error>

#include "harness/io.hpp"
#include "harness/report_output.hpp"

namespace harness {

std::error_code PlainOutput::write(std::string_view bytes) { return write_all_fd(fd_, bytes); }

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
