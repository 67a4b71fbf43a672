// Per-thread state of the harness: the name a case thread carries and where its
// standard streams go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "harness/source_location.hpp"

namespace harness::detail {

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

/// Installs, once per process, the stream buffers of std::cout, std::cerr and std::clog
/// that route each thread's output to its capture buffer or, without one, straight to
/// file descriptor 1 (cout) or 2 (cerr, clog), unbuffered.
void install_capture();

/// Sends what the calling thread writes to the standard streams into `buffer` for the
/// lifetime of the scope (nothing is captured when `buffer` is null).
class CaptureScope {
 public:
  explicit CaptureScope(std::string* buffer);
  ~CaptureScope();
  CaptureScope(const CaptureScope&) = delete;
  CaptureScope& operator=(const CaptureScope&) = delete;

 private:
  std::string* previous_;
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

}  // namespace harness::detail
