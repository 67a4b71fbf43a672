// Checks usable by any suite: each failed check reports and ends its case at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "harness/source_location.hpp"
#include "harness/test_case.hpp"

namespace harness {

/// What a failed check throws out of a case; the driver catches it per case.
struct Panic {
  std::string message;
};

/// Writes the failure report ("thread '…' (…) panicked at path:line:col:" and the
/// message) to standard error, which the case's capture collects, then throws Panic.
/// The first report of the process is followed by a one-line note.
[[noreturn]] void panic(std::string message, SourceLocation where = SourceLocation::current());

/// The three-line message of a failed equality check.
std::string equality_message(std::string_view left, std::string_view right);

/// Ends the case with "assertion failed: " and `expression` unless `condition` holds.
inline void check(bool condition, std::string_view expression,
                  SourceLocation where = SourceLocation::current()) {
  if (!condition) panic("assertion failed: " + std::string(expression), where);
}

/// What a test function yields for the termination code of its body: success for 0,
/// otherwise a failure naming the code.
TestResult check_termination(std::int32_t code);

/// The name the harness gave the calling thread: the case name on a case's thread,
/// "main" on the process's initial thread, "<unnamed>" on any other thread.
std::string_view current_thread_name();

/// The operating system's numeric id of the calling thread.
std::uint64_t current_thread_os_id();

}  // namespace harness
