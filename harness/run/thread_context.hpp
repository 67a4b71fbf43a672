// Per-thread state of the harness: the name a case thread carries and where its
// standard streams go.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "harness/source_location.hpp"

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

/// A place in the test source: a check's call site, or a case's own position when a
/// failure has no better one.
struct CodePosition {
  CodePosition(std::string_view file_name, std::uint32_t line_number, std::uint32_t column_number)
      : file(file_name), line(line_number), column(column_number) {}
  // Implicit: a check's call site is the usual position.
  CodePosition(const SourceLocation& where)  // NOLINT(google-explicit-constructor)
      : file(where.file_name()),
        line(static_cast<std::uint32_t>(where.line())),
        column(static_cast<std::uint32_t>(where.column())) {}

  std::string_view file;
  std::uint32_t line;
  std::uint32_t column;
};

/// On a thread a case has just started: notes the name the system gave it, inherited from
/// its creator, so a name it sets itself can be told apart (current_thread_name).
void remember_inherited_thread_name();

/// Installs, once per process, the stream buffers of std::cout, std::cerr and std::clog
/// that route each thread's output to its capture buffer or, without one, straight to
/// file descriptor 1 (cout) or 2 (cerr, clog), unbuffered.
void install_capture();

/// Routes C stdio the same way, once per process: `stdout` and `stderr` become unbuffered
/// streams whose writes go where the calling thread's iostream writes go. Where the C
/// library offers no such stream (see capture_stdio.cpp) C stdio is left as it is; false
/// then.
bool install_stdio_capture();

/// What a failure carried, as should_panic matches it: text, or something else thrown,
/// named by its type.
struct FailurePayload {
  bool is_text = true;
  std::string value{};  ///< the text, or the type of a non-text payload
};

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

 private:
  friend class CaptureScope;
  friend CaseShare* share_case_output();
  friend void note_check_failure(std::string message);
  std::string text_{};
  bool capture_ = false;
  CodePosition where_{"<unknown>", 0, 0};
  std::optional<std::string> failure_{};
  std::atomic<CaseShare*> share_{nullptr};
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
/// Failures on threads whose case had already finished: they fail the run.
std::uint64_t late_helper_failures();

/// Where a case is declared: the position of a failure whose own site is unknown (an
/// exception, a failure result, a crash, a time-out). "<unknown>" without a source path.
inline CodePosition case_position(std::string_view source_path, std::size_t line,
                                  std::size_t column) {
  return CodePosition(source_path.empty() ? std::string_view("<unknown>") : source_path,
                      static_cast<std::uint32_t>(line), static_cast<std::uint32_t>(column));
}

/// Turns the backtrace after each failure report on or off for the whole process (off
/// until called); the run start calls it once. Nothing is captured or loaded until a
/// report is written with backtraces on.
void set_backtraces(bool on);

/// Whether set_backtraces last turned them on.
bool backtraces_enabled();

/// The failure report of a failed check or a program stop, as it is written to standard
/// error; `first` adds the note that follows the first report of the process.
std::string failure_report(std::string_view thread_name, std::uint64_t thread_id,
                           const CodePosition& where, std::string_view message, bool first);

/// True for the first failure report of the process (the one that carries the note),
/// false ever after.
bool claim_first_failure_report();

/// Sets whether the note was given already: a fresh image finishing a rescued run takes
/// over where its predecessor was.
void restore_first_failure_report(bool claimed);

/// The failure report of the calling thread, counted as written: the first of the process
/// carries the note.
std::string next_failure_report(const CodePosition& where, std::string_view message);

/// Writes the failure report of the calling thread to std::cerr (so capture collects it),
/// followed by the thread's backtrace when backtraces are on.
void write_failure_report(const CodePosition& where, std::string_view message);

}  // namespace pell::harness::detail
