// Checks usable by any suite: each failed check reports and ends its case at once.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace harness {

/// What a failed check throws out of a case; the driver catches it per case.
struct Panic {
  std::string message;
};

/// Writes the failure report ("thread '…' (…) panicked at path:line:col:" and the
/// message) to standard error, which the case's capture collects, then throws Panic.
[[noreturn]] void panic(std::string message,
                        std::source_location where = std::source_location::current());

/// The three-line message of a failed equality check.
std::string equality_message(std::string_view left, std::string_view right);

/// Ends the case with "assertion failed: " and `expression` unless `condition` holds.
inline void check(bool condition, std::string_view expression,
                  std::source_location where = std::source_location::current()) {
  if (!condition) panic("assertion failed: " + std::string(expression), where);
}

/// The name the harness gave the calling thread ("main" for the driver).
std::string_view current_thread_name();

}  // namespace harness
