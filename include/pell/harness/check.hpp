// Checks usable by any suite: a failed check writes its report and either ends its case
// at once (the PELL_CHECK forms) or lets it go on and fail at its end (PELL_EXPECT).
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "pell/harness/source_location.hpp"
#include "pell/harness/test_case.hpp"
#include "pell/text/language.hpp"

namespace pell::harness {

/// What a failed check throws out of a case; the driver catches it per case. Caught on
/// the case's own thread and not rethrown, it no longer fails the case (its report is
/// written all the same), so code that catches everything should let it through.
struct Panic {
  std::string message;  ///< the report's message, without its thread line
};

/// What PELL_SKIP throws out of a case: the case ends as ignored with `reason`.
struct Skip {
  std::string reason;  ///< shown as the ignored case's reason
};

/// Ends the calling case as ignored, shown with `reason` wherever an ignored case's
/// reason is shown (and skipped in CTest and in a JUnit document's count). Only on the
/// case's own thread; a check that already failed still fails the case.
[[noreturn]] void skip(std::string reason);

/// Writes the failure report ("thread '…' (…) panicked at path:line:col:" and the
/// message) to standard error, which the case's capture collects, then throws Panic.
/// The first report of the process is followed by a one-line note on backtraces, unless
/// they are on. On a thread the case started, the case fails even if the Panic never
/// leaves that thread.
[[noreturn]] void panic(std::string message, SourceLocation where = SourceLocation::current());

/// How a case goes on after a failed check.
enum class OnFailure : unsigned char {
  EndCase,   ///< the PELL_CHECK forms: the case ends at once
  Continue,  ///< the PELL_EXPECT forms: the case goes on, and fails at its end
};

/// The verdict of a check: it held, or the message of its report and where it was made.
class CheckOutcome {
 public:
  /// A check that held.
  CheckOutcome() = default;
  /// A check that failed with `message` (its report without the thread line) at `where`.
  static CheckOutcome failed(std::string message, SourceLocation where) {
    CheckOutcome outcome;
    outcome.held_ = false;
    outcome.message_ = std::move(message);
    outcome.where_ = where;
    return outcome;
  }
  /// True when the check held.
  explicit operator bool() const noexcept { return held_; }
  /// The report's message; empty when the check held.
  const std::string& message() const noexcept { return message_; }
  /// The same, to be moved out by whoever reports the failure.
  std::string& message() noexcept { return message_; }
  /// Where the failed check was made; a default SourceLocation when it held.
  const SourceLocation& where() const noexcept { return where_; }

 private:
  bool held_ = true;
  std::string message_{};
  SourceLocation where_{};
};

/// Reports a failed check: writes its report, with the calling thread's scoped notes, to
/// standard error (which the case's capture collects), then ends the case by throwing
/// Panic (EndCase) or records the failure and returns (Continue: the case fails when it
/// ends, every report shown in order). Continue on a thread that runs no case ends like
/// EndCase: there is no case to fail later.
void fail(std::string message, OnFailure mode, SourceLocation where = SourceLocation::current());

/// Ends the case with "assertion failed: " and `expression` unless `condition` holds.
/// Unlike PELL_CHECK, its report carries no scoped notes.
inline void check(bool condition, std::string_view expression,
                  SourceLocation where = SourceLocation::current()) {
  if (!condition) panic("assertion failed: " + std::string(expression), where);
}

/// A line of context for every check that fails on the calling thread while the note
/// lives: its report ends with "  note: TEXT", the outermost note first.
class ScopedNote {
 public:
  /// Makes `text` the calling thread's innermost note. Notes nest like scopes: destroy
  /// each on the thread that made it, innermost first.
  explicit ScopedNote(std::string text);
  /// Makes the note that was innermost before this one innermost again.
  ~ScopedNote();
  ScopedNote(const ScopedNote&) = delete;
  ScopedNote& operator=(const ScopedNote&) = delete;

  /// The line this note adds.
  const std::string& text() const noexcept { return text_; }
  /// The note that was innermost when this one was made, or null.
  const ScopedNote* outer() const noexcept { return outer_; }

 private:
  std::string text_;
  const ScopedNote* outer_;
};

// Not API: what the check macros expand to.
namespace detail {

/// The message streamed after a check macro (`PELL_CHECK_EQ(a, b) << "why"`): a line of
/// its own in the report. Its stream is made by the first `<<`, so a check site that
/// streams nothing builds none.
class StreamedContext {
 public:
  StreamedContext() = default;
  StreamedContext(const StreamedContext&) = delete;
  StreamedContext& operator=(const StreamedContext&) = delete;
  ~StreamedContext();

  template <class T>
  StreamedContext& operator<<(const T& value) {
    stream() << value;
    return *this;
  }
  std::string text() const;

 private:
  std::ostream& stream();

  std::ostringstream* stream_ = nullptr;
};

/// Reports a failed check once what is streamed after it is complete. It refers to the
/// outcome the check macro holds for the whole statement, so the failing branch of each
/// check site is two calls and no copy.
class CheckReporter {
 public:
  CheckReporter(CheckOutcome& outcome, OnFailure mode) noexcept : outcome_(outcome), mode_(mode) {}
  [[gnu::cold]] void operator=(const StreamedContext& context);

 private:
  CheckOutcome& outcome_;
  OnFailure mode_;
};

/// The outcome of PELL_CHECK(condition).
CheckOutcome condition_outcome(bool condition, std::string_view expression,
                               SourceLocation where = SourceLocation::current());

}  // namespace detail

/// What a test function yields for the termination code of its body: success for 0,
/// otherwise a failure naming the code.
TestResult check_termination(std::int32_t code);

}  // namespace pell::harness

// A check as a statement: `OUTCOME` is evaluated once; when it failed, what is streamed
// after the macro joins the report, which is then written. The switch keeps an `else`
// after the macro from binding to its `if`.
#define PELL_DETAIL_CHECK(mode, ...)                                         \
  switch (0)                                                                 \
  case 0:                                                                    \
  default:                                                                   \
    if (::pell::harness::CheckOutcome pell_check_outcome_ = (__VA_ARGS__)) { \
    } else                                                                   \
      ::pell::harness::detail::CheckReporter(pell_check_outcome_, (mode)) =  \
          ::pell::harness::detail::StreamedContext()

/// A check of a suite's own, made from a CheckOutcome: ends the case with the outcome's
/// report when it failed, taking what is streamed after it (`<< a << b`) as a line of
/// that report, and the scoped notes alive, as every PELL_CHECK form does. The outcome
/// is evaluated once; its `where` is the position the report names, which a function
/// taking `SourceLocation where = SourceLocation::current()` as its last parameter
/// receives from the macro that calls it:
///
///     pell::harness::CheckOutcome is_even(int value, std::string_view text,
///         pell::harness::SourceLocation where = pell::harness::SourceLocation::current()) {
///       if (value % 2 == 0) return {};
///       return pell::harness::CheckOutcome::failed(
///           "assertion `" + std::string(text) + "` is even failed\n value: " +
///               std::to_string(value), where);
///     }
///     #define CHECK_EVEN(value) PELL_CHECK_OUTCOME(is_even((value), #value))
///     #define EXPECT_EVEN(value) PELL_EXPECT_OUTCOME(is_even((value), #value))
///
///     CHECK_EVEN(row.count) << "in row " << row.number;
#define PELL_CHECK_OUTCOME(...) PELL_DETAIL_CHECK(::pell::harness::OnFailure::EndCase, __VA_ARGS__)
/// As PELL_CHECK_OUTCOME, but the case goes on and fails at its end.
#define PELL_EXPECT_OUTCOME(...) \
  PELL_DETAIL_CHECK(::pell::harness::OnFailure::Continue, __VA_ARGS__)

#define PELL_DETAIL_CONCAT_INNER(a, b) a##b
#define PELL_DETAIL_CONCAT(a, b) PELL_DETAIL_CONCAT_INNER(a, b)

/// Adds a note, built by streaming (`PELL_SCOPED_NOTE("row " << i)`), to the report of
/// every check that fails on this thread until the end of the enclosing scope.
#define PELL_SCOPED_NOTE(...)                                                        \
  const ::pell::harness::ScopedNote PELL_DETAIL_CONCAT(pell_scoped_note_, __LINE__)( \
      (::pell::harness::detail::StreamedContext() << __VA_ARGS__).text())

/// Ends the case as skipped, with `reason`: `if (!have_network()) PELL_SKIP("no network");`
#define PELL_SKIP(reason) ::pell::harness::skip(reason)
