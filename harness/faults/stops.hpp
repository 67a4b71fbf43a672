// Case threads that stop without finishing: a fatal signal (a crash, an abort) or a park
// the driver asks for when a case runs past its time limit. Where the run can go on in a
// fresh image, the stop hands it to the rescue (rescue.hpp) first. Otherwise the stopped
// thread posts itself through one async-signal-safe record and stays parked for good, so
// its frame — and the output it captured — stay readable; the driver notices the record,
// reports the case and ends the run as fail fast does.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pell::harness::detail {

class ResultQueue;

/// Why a case was stopped, as its failure report says it.
enum class StopCause : std::uint8_t { Crash, Timeout, Exit, StackOverflow };

/// The message of the failure report of a case a stop ended: a crash by `signal`, a
/// time-out after `timeout_seconds`, an exit, or a stack overflow of the thread
/// `thread_name`. Every report of a stop is worded here.
std::string stop_message(StopCause cause, int signal, std::uint64_t timeout_seconds,
                         std::string_view thread_name);

/// Who a stop goes to first: the rescue, which hands the run to a fresh image and returns
/// only when it cannot, and which may have asked a thread to park for its frames. Set when
/// a rescue is armed; a fault handler reads it.
struct StopHandover {
  void (*hand_over)(StopCause cause, int signal) = nullptr;
  /// In the park request's handler: the rescue asked the calling thread to stop (its
  /// frames taken if backtraces are on); it then parks.
  bool (*frames_asked)() = nullptr;
};
void set_stop_handover(StopHandover handover);

/// What follows "thread 'NAME" in the report of a stack overflow (stop_message's own
/// words): static text, so a fault handler may write it.
std::string_view stack_overflow_tail();

/// What stopped a case thread, or a thread a case started.
struct CaseStop {
  std::uintptr_t token = 0;  ///< the token the case thread ran under (see CaseThreadScope)
  std::uintptr_t owner = 0;  ///< for a thread the case started: the case's owner token
  int signal = 0;            ///< the fatal signal or exception code; 0 for a park on request
  /// The thread ran out of stack; `thread_name` is the name it goes by.
  bool overflow = false;
  std::string_view thread_name{};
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

/// The calling thread was started by the case with owner token `owner` (not 0): a fatal
/// signal on it stops that case.
void mark_helper_thread(std::uintptr_t owner);
/// The calling thread runs for a case: its own thread, or one it started. A signal
/// handler may call it.
bool runs_for_case();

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
/// Whether a stop waits to be taken; cheap enough to ask before every case starts.
bool case_stop_posted();
/// Where a posted stop wakes the driver (null: nowhere, the driver polls).
void wake_on_case_stop(ResultQueue* queue);

/// Asks the case thread `handle` (a handle from the OS spawner), running under `token`,
/// to park; false when it cannot be asked.
bool request_park(std::uintptr_t handle, std::uintptr_t token);

/// Posts the stop of a case thread that was stopped from outside (suspended) rather than
/// parking itself; false when another stop came first.
bool post_stop_for(std::uintptr_t token, int signal);

/// The handlers' entry: called on the faulting thread with a fatal signal. Hands the run
/// over (set_stop_handover) where it can go on in a fresh image; otherwise parks a case
/// thread, or a thread a case started, for good after posting its stop (or, when another
/// stop came first, without one: the run ends with that one); on any other thread writes
/// one line naming the thread and ends the process with 101. Returns only when no run is
/// watched (the caller then does what it did before).
void on_fatal_signal(int signal);

/// The fault handler's entry for a stack overflow on a case thread or one a case started,
/// `name` being the thread's: a rescue, or the stop of the case as on_fatal_signal; on
/// any other thread the two lines naming it and the end of the process with 101.
[[noreturn]] void on_stack_overflow(std::string_view name);

/// Who the calling thread is to the stops: what another thread needs to act for it.
struct StoppingThread {
  std::uintptr_t case_token = 0;  ///< see CaseThreadScope; 0 off a case's own thread
  std::uintptr_t owner = 0;       ///< the case it runs for (thread_owner)
};
/// Reads only what the thread set before its case ran, so a handler with little stack
/// left may call it.
StoppingThread current_stopping_thread();

/// on_stack_overflow on behalf of `thread`, which ran out of stack and waits for good:
/// the calling thread takes its place (its case, its owner, its name) and stops, rescues
/// or ends the run as that thread would have. Used where the overflowing thread has too
/// little stack left to start the next image itself (Windows).
[[noreturn]] void on_stack_overflow_for(const StoppingThread& thread, std::string_view name);

/// The handler of the park request, on the thread asked to park: a case thread posts
/// its stop and parks; any other thread goes on.
void on_park_request();

}  // namespace pell::harness::detail
