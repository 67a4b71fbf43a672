// Check facilities: failing, skipping and scoped notes.
#include "pell/harness/check.hpp"

#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/capture/case_output.hpp"

namespace pell::harness {

namespace {
// Head of a per-thread chain linked through each note's outer pointer. It owns nothing: the notes
// live in their own scopes, and a thread sees only its own.
thread_local const ScopedNote* innermost_note = nullptr;

// The notes that are alive on the calling thread, outermost first, as report lines.
void append_notes(std::string& message) {
  std::size_t count = 0;
  for (const ScopedNote* note = innermost_note; note != nullptr; note = note->outer()) ++count;
  std::vector<const ScopedNote*> notes(count);
  // The chain runs from innermost to outermost, so the vector is filled from the back: with two
  // notes, the inner one lands at index 1 and the outer at 0.
  for (const ScopedNote* note = innermost_note; note != nullptr; note = note->outer())
    notes[--count] = note;
  for (const ScopedNote* note : notes) {
    message += "\n  note: ";
    message += note->text();
  }
}
}  // namespace

ScopedNote::ScopedNote(std::string text) : text_(std::move(text)), outer_(innermost_note) {
  innermost_note = this;
}

// Restoring the saved head is right only if notes die in reverse order of construction, on the
// thread that made them.
ScopedNote::~ScopedNote() { innermost_note = outer_; }

void fail(std::string message, OnFailure mode, SourceLocation where) {
  append_notes(message);
  // Continue is honoured only where the case itself runs on this thread; otherwise the failure
  // falls through to panic and throws.
  if (mode == OnFailure::Continue && detail::case_runs_on_this_thread()) {
    detail::write_failure_report(where, message);
    detail::note_check_failure(std::move(message));
    return;
  }
  panic(std::move(message), where);
}

namespace detail {

StreamedContext::~StreamedContext() { delete stream_; }

std::ostream& StreamedContext::stream() {
  if (stream_ == nullptr) stream_ = new std::ostringstream;
  return *stream_;
}

std::string StreamedContext::text() const {
  return stream_ != nullptr ? stream_->str() : std::string();
}

// Assignment binds looser than <<, so everything streamed into the context is already there when
// this runs. It returns normally when fail continues.
void CheckReporter::operator=(const StreamedContext& context) {
  std::string message = std::move(outcome_.message());
  if (std::string text = context.text(); !text.empty()) {
    message += '\n';
    message += text;
  }
  fail(std::move(message), mode_, outcome_.where());
}

CheckOutcome condition_outcome(bool condition, std::string_view expression, SourceLocation where) {
  if (condition) return {};
  return CheckOutcome::failed("assertion failed: " + std::string(expression), where);
}

}  // namespace detail

void skip(std::string reason) { throw Skip{std::move(reason)}; }

void panic(std::string message, SourceLocation where) {
  detail::write_failure_report(where, message);
  // On a thread the case started, the failure is the case's even if the Panic never leaves
  // the thread.
  if (detail::on_helper_thread())
    detail::note_helper_failure(detail::FailurePayload{true, message});
  // Moved only here, since the report and the helper's payload read the message first.
  throw Panic{std::move(message)};
}

TestResult check_termination(std::int32_t code) {
  if (code == 0) return TestResult::success();
  return TestResult::failure("the test returned a termination value with a non-zero status code (" +
                             std::to_string(code) + ") which indicates a failure");
}

}  // namespace pell::harness
