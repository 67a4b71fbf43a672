// Who the calling thread is, as the harness knows it: the name failure reports give it,
// the case it runs for (its owner token) and whether it writes the report. Everything
// here is per thread and may be read by a fault handler.
#pragma once

#include <cstdint>
#include <string_view>

namespace pell::harness {

/// The name the harness gave the calling thread: the case name on a case's thread,
/// "main" on the process's initial thread, "<unnamed>" on any other thread (on Linux, a
/// thread a case started that gave itself a system name goes by that name).
std::string_view current_thread_name();

/// The operating system's numeric id of the calling thread.
std::uint64_t current_thread_os_id();

}  // namespace pell::harness

namespace pell::harness::detail {

/// Gives the calling thread a harness name (shown in failure reports) for the lifetime
/// of the scope, then restores the previous one.
class ThreadNameScope {
 public:
  explicit ThreadNameScope(std::string_view name);
  ~ThreadNameScope();
  ThreadNameScope(const ThreadNameScope&) = delete;
  ThreadNameScope& operator=(const ThreadNameScope&) = delete;

 private:
  bool had_name_;
  std::string_view previous_;
};

/// On a thread a case has just started: notes the name the system gave it, inherited from
/// its creator, so a name it sets itself can be told apart (current_thread_name).
void remember_inherited_thread_name();

/// The calling thread runs for the case `token` (a case thread, until it ends, or a
/// thread the case started); 0 for none.
void set_thread_owner(std::uintptr_t token);
std::uintptr_t thread_owner();

/// The calling thread writes the report: a rescue never waits for it, and a fault on it
/// is the run's own.
void mark_report_thread();
bool is_report_thread();

}  // namespace pell::harness::detail
