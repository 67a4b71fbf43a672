// The terminfo reader on arbitrary bytes: it parses or refuses without reading outside
// the input, and a description it accepts can drive a report output (every color and a
// reset) without failing other than with an error value.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz_check.hpp"
#include "harness/io/io.hpp"
#include "harness/terminal/terminal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Escape sequences go nowhere; only whether they could be made matters.
  static const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::optional<pell::harness::TermInfo> info =
      pell::harness::parse_terminfo(std::span<const unsigned char>(data, size));
  if (!info) return 0;
  fuzz::require(!info->names.empty(), "an accepted description has a name");
  for (const auto& [name, value] : info->strings) {
    fuzz::require(value.find('\0') == std::string::npos, "a string capability ends at its NUL",
                  name);
  }
  for (const auto& [name, value] : info->numbers)
    fuzz::require(value >= 0, "numbers are not negative", name);
  pell::harness::DescribedTerminal terminal(std::move(*info), sink);
  for (int color = 0; color < 16; ++color) {
    const std::error_code error = terminal.set_foreground(color);
    fuzz::require(!error || error == pell::harness::HarnessErrc::InvalidData,
                  "only expansion can fail on /dev/null", error.message());
  }
  const std::error_code error = terminal.reset();
  fuzz::require(!error || error == pell::harness::HarnessErrc::InvalidData,
                "only expansion can fail on /dev/null", error.message());
  return 0;
}
