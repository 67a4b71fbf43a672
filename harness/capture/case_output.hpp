// A case's output and the threads it starts: where each thread's standard streams go
// (its case's buffer, or the descriptors), and how a failure on a case's threads reaches
// the case.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/faults/failure.hpp"
#include "harness/platform/threads.hpp"
#include "pell/harness/output_recorder.hpp"

namespace pell::harness::detail {

/// Installs, once per process, the stream buffers of std::cout, std::cerr and std::clog
/// that route each thread's output to its capture buffer or, without one, straight to
/// file descriptor 1 (cout) or 2 (cerr, clog), unbuffered.
void install_capture();

/// Routes C stdio the same way, once per process: `stdout` and `stderr` become unbuffered
/// streams whose writes go where the calling thread's iostream writes go. Where the C
/// library offers no such stream (see capture_stdio.cpp) C stdio is left as it is; false
/// then.
bool install_stdio_capture();

struct CaseShare;

/// A case's output and the threads it starts: the case's thread writes into `text`
/// directly until it starts a thread; from then on every thread of the case writes into
/// it under a lock, until the case is closed. The driver keeps one per case slot.
class CaseOutput {
 public:
  CaseOutput() = default;
  CaseOutput(const CaseOutput&) = delete;
  CaseOutput& operator=(const CaseOutput&) = delete;
  ~CaseOutput();

  /// Readies the slot for its next case; `capture` says whether output is kept, `where`
  /// is the case's position (for the reports of exceptions escaping its threads).
  void reset(bool capture, const CodePosition& where);
  /// The buffer output goes into; null without capture.
  std::string* captured() { return capture_ ? &text_ : nullptr; }
  /// Ends the case's hold on its threads: what they write from now on goes to standard
  /// error, and a failure there no longer fails the case. Returns the first failure on
  /// them, if any. Any thread may call it (the case's own, or the driver for a case that
  /// stopped); calls after the first return nothing.
  std::optional<FailurePayload> close();
  /// The captured text, once closed.
  std::string take() { return std::move(text_); }
  /// The first check that failed on the case's own thread and let it go on, if any.
  std::optional<std::string> take_failure() { return std::exchange(failure_, std::nullopt); }
  /// Hands `bytes`, written by one of the case's threads, to the case's recorders.
  void record(std::string_view bytes);

 private:
  friend class CaptureScope;
  friend class ::pell::harness::OutputRecorder;
  friend CaseShare* share_case_output();
  friend void note_check_failure(std::string message);
  friend bool case_check_failed();
  std::string text_{};
  bool capture_ = false;
  CodePosition where_{"<unknown>", 0, 0};
  std::optional<std::string> failure_{};
  std::atomic<CaseShare*> share_{nullptr};
  // The live recorders of the case. The slot outlives its cases, so a recorder that
  // outlives its case still finds the lock; `closed_` keeps it from joining the next case.
  std::mutex recorders_lock_;
  std::vector<OutputRecorder::State*> recorders_{};
  std::atomic<std::size_t> recording_{0};
  bool closed_ = false;
};

/// Sends what the calling thread writes to the standard streams (and C stdio, once
/// installed) into `buffer` for the lifetime of the scope (nothing is captured when
/// `buffer` is null). Threads started inside it are not the scope's.
class CaptureScope {
 public:
  explicit CaptureScope(std::string* buffer);
  /// The calling thread runs the case `output` belongs to: threads it starts write there
  /// too, and a failure on them fails the case.
  explicit CaptureScope(CaseOutput& output);
  ~CaptureScope();
  CaptureScope(const CaptureScope&) = delete;
  CaptureScope& operator=(const CaptureScope&) = delete;

 private:
  std::string* previous_buffer_;
  CaseShare* previous_share_;
  CaseOutput* previous_case_;
};

/// For a thread being started by the calling thread: a hold on the calling case's output,
/// or null when the calling thread runs for no case. Pass it to adopt_case_output on the
/// new thread, or release it if the thread was not started.
CaseShare* share_case_output();
/// The calling thread (just started) writes into the case's output from now on.
void adopt_case_output(CaseShare* share);
/// Gives back a hold taken by share_case_output.
void release_case_output(CaseShare* share);

/// A failure on the calling thread: when it was started by a case still running, the case
/// fails; when its case has finished, the failure is counted as a late one (see
/// late_helper_failures) and a note says so on standard error. Does nothing on a thread
/// no case started, or on a case's own thread. The report itself is written by the caller.
void note_helper_failure(FailurePayload failure);
/// Whether the calling thread was started by a case (directly or through other threads).
bool on_helper_thread();
/// On such a thread, the position of the case that started it.
CodePosition helper_case_position();
/// Whether the calling thread runs for a case: its own thread, or one it started.
bool case_runs_on_this_thread();
/// A check failed on the calling thread and let the case go on: the case fails at its
/// end (the first such failure is its message). Only where case_runs_on_this_thread().
void note_check_failure(std::string message);
/// Whether a check on the calling case's own thread failed and let the case go on.
bool case_check_failed();
/// Failures on threads whose case had already finished: they fail the run.
std::uint64_t late_helper_failures();

}  // namespace pell::harness::detail
