// Plain and in-memory report outputs.
#include <string>
#include <string_view>
#include <system_error>

#include "harness/io/io.hpp"
#include "harness/reports/report_output.hpp"

namespace pell::harness {

std::error_code DescriptorSink::write(std::string_view bytes) {
  if (!held_) return write_counted(fd_, bytes, ledger_);
  pending_ += bytes;
  return {};
}

std::error_code DescriptorSink::flush() {
  if (pending_.empty()) return {};
  const std::error_code error = write_counted(fd_, pending_, ledger_);
  // Sent or not, the bytes are done with: a failed write ends the run, and a retry
  // would only repeat them.
  pending_.clear();
  return error;
}

std::error_code MemoryOutput::set_foreground(int color) {
  text += "{fg ";
  text += std::to_string(color);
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

}  // namespace pell::harness
