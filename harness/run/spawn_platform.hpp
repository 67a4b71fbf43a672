// The pieces of the case-thread spawner that its platform files share.
#pragma once

#include <string_view>

namespace harness::detail {

/// Writes to standard error without taking locks or allocating, so fault handlers may.
/// Each platform file defines it.
void write_stderr_unbuffered(std::string_view text);

/// The report of a case thread that ran out of stack; called from the fault handlers.
void report_stack_overflow(std::string_view name);

}  // namespace harness::detail
