// Error values of report and log writes.
#pragma once

#include <string>
#include <system_error>

namespace harness {

/// Errors that are not the operating system's.
enum class HarnessErrc {
  InvalidData = 1,  ///< malformed data, such as a terminal string that fails to expand
  WriteZero = 2,    ///< a write that accepted no bytes at all
};
const std::error_category& harness_category();
inline std::error_code make_error_code(HarnessErrc e) { return {static_cast<int>(e), harness_category()}; }

/// The structured debug form of an I/O error: its kind and, for an operating-system
/// error, the code and the system's message.
std::string describe_io_error(const std::error_code& error);

}  // namespace harness

template <>
struct std::is_error_code_enum<harness::HarnessErrc> : std::true_type {};
