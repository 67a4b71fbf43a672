// How a failure is told: where it happened, what it carried, and the report each
// failure writes ("thread '…' (…) panicked at …"), with the note of the first report and
// the backtrace when backtraces are on. Checks, fault stops, helper threads and the
// rescue all word their reports here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>

#include "pell/harness/source_location.hpp"

namespace pell::harness::detail {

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

/// What a failure carried, as should_panic matches it: text, or something else thrown,
/// named by its type.
struct FailurePayload {
  bool is_text = true;
  std::string value{};  ///< the text, or the type of a non-text payload
};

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

/// Called on the thread that claims the first report, as it claims it: the rescue keeps
/// whose report carried the note.
void set_first_report_listener(void (*listener)());

/// Sets whether the note was given already: a fresh image finishing a rescued run takes
/// over where its predecessor was.
void restore_first_failure_report(bool claimed);

/// The failure report of the calling thread, counted as written: the first of the process
/// carries the note.
std::string next_failure_report(const CodePosition& where, std::string_view message);

/// Writes the failure report of the calling thread to std::cerr (so capture collects it),
/// followed by the thread's backtrace when backtraces are on.
void write_failure_report(const CodePosition& where, std::string_view message);

/// The type's name as written in C++, where the runtime can tell it.
std::optional<std::string> demangled_type_name(const std::type_info& type);

/// Only valid inside a catch handler: the demangled type of the exception being handled,
/// when the runtime can tell it.
std::optional<std::string> current_exception_type();

/// A failure thrown as something other than a check's Panic.
struct ThrownFailure {
  std::string message;       ///< what its report says
  FailurePayload payload{};  ///< what it carried
};

/// Only valid inside a catch handler: the exception being handled, as a failure.
ThrownFailure current_failure();

}  // namespace pell::harness::detail
