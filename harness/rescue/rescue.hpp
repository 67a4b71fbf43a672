// The rescue: when a case breaks the process that runs it (a crash, a time-out, an exit,
// a stack overflow), the thread that notices records what happened in the journal and
// replaces the process with a fresh image of the same program, which finishes the run
// from the journal (resume.hpp). The passing path pays only the journal's appends.
//
// Everything from rescue_run on is async-signal-safe: it runs in fault handlers, in the
// exit guard and on the driver thread, and allocates nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "harness/platform/threads.hpp"
#include "harness/rescue/journal.hpp"

namespace pell::harness::detail {

/// A case that may be running, as the rescue sees it. The driver fills one per case slot
/// before the case starts and clears `token` once the case is collected.
struct RescueSlot {
  std::atomic<std::uintptr_t> token{0};  ///< the case thread's owner token; 0 when free
  std::atomic<std::uint32_t> case_index{0};
  std::atomic<const std::string*> capture{nullptr};  ///< its output buffer, if captured
  std::atomic<std::uint64_t> thread_id{0};
  std::atomic<std::int64_t> started_ns{0};  ///< when it started, steady_clock nanoseconds
};

/// A case of the watched slots: its owner token (0 when there is none) and its start.
struct RunningCase {
  std::uintptr_t token = 0;
  std::int64_t started_ns = 0;
};
/// The case running under `token`, or the one whose own thread has the OS id `thread_id`;
/// for a time limit that runs out while another case holds the thread it waits for.
RunningCase running_case(std::uintptr_t token);
RunningCase running_case_on_thread(std::uint64_t thread_id);

/// Readies the rescue for a run: the program and environment the next image starts
/// with, handed `journal`. False when this platform or process cannot start one; the
/// run then goes without rescue.
bool arm_rescue(Journal& journal);
/// The slots of the run's cases, once the driver has them.
void watch_rescue_slots(std::span<RescueSlot> slots);
/// After the run, or before it hands a failure over in-process: no more rescues.
void disarm_rescue();
bool rescue_armed();

/// Hands the run to a fresh image. `culprits` are the owner tokens of the cases at
/// fault; empty means the calling thread's case or, for a thread no case owns, every
/// case running. Returns only when no rescue can be made (not armed, a forked child, the
/// report thread with no case of its own); the caller then does what it did before.
void rescue_run(RescueKind kind, int signal, std::span<const std::uintptr_t> culprits = {});

/// Asks the timed-out case thread `handle` (owner `token`) to stop where it is, taking
/// its own frames when backtraces are on, before the rescue copies what it captured; waits
/// for it a little. False when it did not stop (it blocks the request, say): the copy is
/// then taken while it runs.
bool halt_for_rescue(std::uintptr_t handle, std::uintptr_t token);
/// In the park request's handler: true when a rescue asked the calling thread to stop
/// (its frames taken if backtraces are on); it then parks.
bool take_own_frames_if_asked();

/// The most descriptors a rescue hands the next image open.
inline constexpr std::size_t kMaxHandedDescriptors = 16;
/// The descriptors (or handles) the next image is handed open, written to `out`; returns
/// how many. Every other descriptor the run did not start with is closed before it starts.
std::size_t handed_descriptors(const Journal& journal, std::int64_t (&out)[kMaxHandedDescriptors]);

// The platform's part (rescue_posix.cpp, rescue_windows.cpp).

/// Puts back what the rescue's own writes and the next image need of the process as the
/// run found it (its resource limits, the journal's descriptor, which a case may have
/// closed or replaced); false when the next image cannot be handed the run (a handed
/// descriptor is gone, or no program can be started): the caller then goes on as it does
/// without a rescue. Async-signal-safe; the first step of every rescue.
bool ready_for_next_image(const Journal& journal);

/// Captures what the next image needs (program, arguments, environment with the
/// journal's handle); false when the platform has no way to start it.
bool prepare_next_image(const Journal& journal);
/// Starts the next image in place of this process; returns only when that failed.
void start_next_image(const Journal& journal);
/// Starts a time limit the driver cannot watch itself, while it runs a case on its own
/// thread or waits for a case's thread to end: when it runs out, the case `token` is
/// rescued as timed out. False when the platform cannot.
bool arm_case_time_limit(std::chrono::nanoseconds limit, std::uintptr_t token);
void disarm_case_time_limit();
/// Sleeps about a millisecond; async-signal-safe.
void rescue_pause();
/// Takes the journal's variable out of this image's environment, so the programs its
/// cases start never see it.
void forget_handed_over_journal();

}  // namespace pell::harness::detail
