// Symbolised backtraces for failure reports: of the calling thread, or of a case thread
// stopped by a crash or a time-out, whose program counters its signal handler took and
// the driver symbolises. Capturing is platform code (backtrace_posix.cpp,
// backtrace_windows.cpp); choosing and laying out the frames is shared (backtrace.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pell::harness::detail {

/// One frame of a backtrace as the platform's symboliser found it; `function` may be a
/// mangled name, and any field may be missing (empty, or a line of 0).
struct BacktraceFrame {
  std::uintptr_t address = 0;
  std::string function;
  std::string file;
  int line = 0;
};

/// Whether `function` (mangled or plain) belongs to the harness's reporting machinery:
/// the checks, panic and the harness's internals, whose frames open every backtrace of a
/// failed check and tell nothing about where it failed.
bool is_reporting_frame(std::string_view function);

/// The text of a backtrace: a heading line, then one line per frame, innermost first,
/// with demangled names and file:line where known. Leading reporting frames are left
/// out (all of them only if nothing else remains).
std::string format_backtrace(std::vector<BacktraceFrame> frames);

/// The line written instead of a backtrace when this build cannot take one, or taking
/// it failed for `reason`.
std::string unavailable_backtrace(std::string_view reason);

/// Whether this build can take backtraces at all; without, current_backtrace returns the
/// one line of unavailable_backtrace.
bool backtraces_supported();

/// A symbolised backtrace of the calling thread, formatted by format_backtrace. The
/// innermost `skip_frames` frames of the caller are left out besides this function's
/// own. Allocates and, on first use, reads the program's debug information, so it is
/// not for a signal handler.
std::string current_backtrace(std::size_t skip_frames = 0);

/// Called in a signal handler: writes to `frames` the program counters of the code the
/// signal interrupted and of its callers, innermost first, and returns how many. The
/// handler's own frames are left out; 0 when the stack cannot be followed past them, or
/// when the signal came while the thread was taking a backtrace of its own (whose lock
/// it then keeps for good). Fit for the handler: it allocates nothing, and the compiler
/// runtime's unwinder finds the unwind tables without a lock where the C library offers
/// _dl_find_object (glibc 2.35 and later).
std::size_t capture_interrupted_frames(std::span<std::uintptr_t> frames);

/// The backtrace of a stopped thread from the program counters capture_interrupted_frames
/// took on it, laid out as current_backtrace lays out its own; the unavailable line when
/// there are none.
std::string stopped_thread_backtrace(std::span<const std::uintptr_t> frames);

}  // namespace pell::harness::detail
