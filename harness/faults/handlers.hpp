// The fault handlers (handlers_posix.cpp, handlers_windows.cpp): what they catch, the
// stacks they watch for an overflow, and the calls they may make themselves (unbuffered
// writes, parking a thread, ending the process, naming a signal). What a fault then does
// to the run is stops.hpp's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pell::harness::detail {

/// The stack a fault handler needs: on POSIX the alternate signal stack it runs on, on
/// Windows the room each watched thread keeps at the end of its own stack for it.
inline constexpr std::size_t kHandlerStackSize = 64 * 1024;

/// On a case thread, before its case runs: arms the report of its stack overflow, naming
/// it `name` (which outlives the case). POSIX: the stack ends at `stack_low`, and the
/// handler runs on `alternate` (kHandlerStackSize bytes, which stay the thread's signal
/// stack until it has ended, its thread_local destructors included, so they must not be
/// reused before); Windows reserves the room on the thread's own stack and ignores both.
void watch_case_stack(std::string_view name, std::uintptr_t stack_low, char* alternate);
/// Before the case thread's function returns: an overflow is no longer the case's.
void unwatch_case_stack();

/// Writes to standard error without taking locks or allocating, so fault handlers may.
/// Each platform file defines it.
void write_stderr_unbuffered(std::string_view text);

/// The report of a case thread that ran out of stack; called from the fault handlers.
void report_stack_overflow(std::string_view name);

/// Installs, once per process, the handlers of fatal signals (or unhandled exceptions)
/// and of the park request; they hand everything that is not a stack overflow to
/// on_fatal_signal and on_park_request (stops.hpp).
void install_fault_handlers();

/// Puts the handlers installed by install_fault_handlers back where something else (a
/// case, a logging library it uses) replaced them, so the next case is watched again.
/// Called before each case; does nothing before they are installed.
void restore_fault_handlers();
/// The program's calls that change a signal's handler are seen (it is linked with
/// `sigaction` and `signal` wrapped): restore_fault_handlers then reads the handlers only
/// after such a call, instead of before every case.
void watch_signal_calls();
/// A watched call changed the handler of `signal`.
void note_signal_call(int signal);

/// On a thread a case started, before it runs its own function: arms the report of its
/// stack overflow, naming it as failure reports do. Returns what
/// unwatch_helper_stack gives back as the thread ends (null when nothing was armed).
void* watch_helper_stack();
void unwatch_helper_stack(void* watch);

/// Blocks the calling thread for good; a signal handler may call it.
[[noreturn]] void park_current_thread();

/// Ends the process at once with `status`, running no exit handlers; a signal handler
/// may call it.
[[noreturn]] void end_process_now(int status);

/// A fatal signal or exception code and its meaning, e.g. "SIGSEGV (invalid memory
/// reference)"; static text, so a signal handler may use it.
std::string_view fatal_signal_name(int signal);

}  // namespace pell::harness::detail
