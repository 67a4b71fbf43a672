// Case threads that stop without finishing: a fatal signal (a crash, an abort) or a park
// the driver asks for when a case runs past its time limit. The stopped thread posts
// itself through one async-signal-safe record and stays parked for good, so its frame —
// and the output it captured — stay readable; the driver notices the record while it
// waits, reports the case and ends the run as fail fast does.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pell::harness::detail {

/// What stopped a case thread.
struct CaseStop {
  std::uintptr_t token = 0;  ///< the token the thread ran under (see CaseThreadScope)
  int signal = 0;            ///< the fatal signal or exception code; 0 for a park on request
  /// With backtraces on, the thread took its program counters as it stopped: `frames`,
  /// innermost first (empty when it could not), valid until the next run starts.
  bool traced = false;
  std::span<const std::uintptr_t> frames{};
};

/// Marks the calling thread as running a case for the lifetime of the scope: a fatal
/// signal on it then stops the case instead of the process. `token` must not be 0.
class CaseThreadScope {
 public:
  explicit CaseThreadScope(std::uintptr_t token);
  ~CaseThreadScope();
  CaseThreadScope(const CaseThreadScope&) = delete;
  CaseThreadScope& operator=(const CaseThreadScope&) = delete;
};

/// Arms the handlers for a run (installing them once per process) and clears the record
/// of an earlier run. Fatal signals outside a run keep their usual effect. With
/// backtraces on (set_backtraces), the stopped thread also takes its own frames.
void begin_watching_case_stops();
/// After the run: a fatal signal is again the process's own business.
void end_watching_case_stops();
/// The driver is done and the report is being finished: a case thread left running
/// that faults now parks for good, and the run's status stands.
void close_watched_run();
/// A run is watched and this is its process, not a child a case forked.
bool in_watched_process();

/// The stop posted since begin_watching_case_stops, if any; each stop is taken once.
std::optional<CaseStop> take_case_stop();

/// Asks the case thread `handle` (a handle from the OS spawner), running under `token`,
/// to park; false when it cannot be asked.
bool request_park(std::uintptr_t handle, std::uintptr_t token);

/// Posts the stop of a case thread that was stopped from outside (suspended) rather than
/// parking itself; false when another stop came first.
bool post_stop_for(std::uintptr_t token, int signal);

/// The handlers' entry: called on the faulting thread with a fatal signal. Parks a case
/// thread for good after posting its stop; on any other thread, or for a second fault
/// while a run is watched, writes one line naming the thread and ends the process with
/// 101. Returns only when no run is watched (the caller then does what it did before).
void on_fatal_signal(int signal);

/// The fault handler's entry for a stack overflow on a case thread: a rescue, or the
/// two lines naming the case and the end of the process with 101.
[[noreturn]] void on_stack_overflow(std::string_view name);

/// The handler of the park request, on the thread asked to park: a case thread posts
/// its stop and parks; any other thread goes on.
void on_park_request();

}  // namespace pell::harness::detail
