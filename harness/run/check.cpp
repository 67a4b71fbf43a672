// Check facilities and the failure report.
#include "harness/check.hpp"

#include <atomic>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "harness/faults/backtrace.hpp"
#include "harness/options/options.hpp"
#include "harness/rescue/rescue.hpp"
#include "harness/run/thread_context.hpp"

#if defined(__linux__)
#include <pthread.h>
#endif

namespace pell::harness {

namespace {

thread_local bool has_thread_name = false;
thread_local std::string_view thread_name;

// Dynamic initialisation runs on the initial thread before main, which is how that
// thread is told apart from threads started later.
const std::thread::id initial_thread = std::this_thread::get_id();

#if defined(__linux__)
// The system's name for a thread: 15 bytes and the terminator.
thread_local char inherited_name[16] = {};
thread_local char own_name[16] = {};
#endif

std::atomic<bool> first_report_written{false};
std::atomic<bool> backtraces_on{false};

}  // namespace

namespace detail {

void set_backtraces(bool on) { backtraces_on.store(on, std::memory_order_relaxed); }

bool backtraces_enabled() { return backtraces_on.load(std::memory_order_relaxed); }

void remember_inherited_thread_name() {
#if defined(__linux__)
  if (pthread_getname_np(pthread_self(), inherited_name, sizeof inherited_name) != 0)
    inherited_name[0] = '\0';
#endif
}

ThreadNameScope::ThreadNameScope(std::string_view name)
    : had_name_(has_thread_name), previous_(thread_name) {
  has_thread_name = true;
  thread_name = name;
}

ThreadNameScope::~ThreadNameScope() {
  has_thread_name = had_name_;
  thread_name = previous_;
}

std::string failure_report(std::string_view name, std::uint64_t thread_id,
                           const CodePosition& where, std::string_view message, bool first) {
  std::string report;
  report.reserve(64 + name.size() + where.file.size() + message.size());
  report += "\nthread '";
  report += name;
  report += "' (";
  report += std::to_string(thread_id);
  report += ") panicked at ";
  report += where.file;
  report += ':';
  report += std::to_string(where.line);
  report += ':';
  report += std::to_string(where.column);
  report += ":\n";
  report += message;
  report += '\n';
  if (first) {
    report += "note: set the environment variable `";
    report += env_var::kBacktrace;
    report += "=1` to display a backtrace\n";
  }
  return report;
}

bool claim_first_failure_report() {
  if (first_report_written.exchange(true)) return false;
  note_first_report_claimed();
  // With backtraces on there is nothing left to suggest, so no report carries the note.
  return !backtraces_on.load(std::memory_order_relaxed);
}

void restore_first_failure_report(bool claimed) { first_report_written.store(claimed); }

std::string next_failure_report(const CodePosition& where, std::string_view message) {
  std::string report = failure_report(current_thread_name(), current_thread_os_id(), where, message,
                                      claim_first_failure_report());
  if (backtraces_on.load(std::memory_order_relaxed)) report += current_backtrace();
  return report;
}

void write_failure_report(const CodePosition& where, std::string_view message) {
  // One write, so the report stays in one piece even when it goes straight to the
  // descriptor alongside other threads' output.
  std::cerr << next_failure_report(where, message);
}

}  // namespace detail

namespace {
thread_local const ScopedNote* innermost_note = nullptr;

// The notes that are alive on the calling thread, outermost first, as report lines.
void append_notes(std::string& message) {
  std::size_t count = 0;
  for (const ScopedNote* note = innermost_note; note != nullptr; note = note->outer()) ++count;
  std::vector<const ScopedNote*> notes(count);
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

ScopedNote::~ScopedNote() { innermost_note = outer_; }

void fail(std::string message, OnFailure mode, SourceLocation where) {
  append_notes(message);
  if (mode == OnFailure::Continue && detail::case_runs_on_this_thread()) {
    detail::write_failure_report(where, message);
    detail::note_check_failure(std::move(message));
    return;
  }
  panic(std::move(message), where);
}

namespace detail {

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
  throw Panic{std::move(message)};
}

TestResult check_termination(std::int32_t code) {
  if (code == 0) return TestResult::success();
  return TestResult::failure("the test returned a termination value with a non-zero status code (" +
                             std::to_string(code) + ") which indicates a failure");
}

std::string_view current_thread_name() {
  if (has_thread_name) return thread_name;
  if (std::this_thread::get_id() == initial_thread) return "main";
#if defined(__linux__)
  // A thread a case started carries its creator's system name unless it set its own.
  if (inherited_name[0] != '\0' &&
      pthread_getname_np(pthread_self(), own_name, sizeof own_name) == 0 &&
      std::strcmp(own_name, inherited_name) != 0 && own_name[0] != '\0')
    return own_name;
#endif
  return "<unnamed>";
}

}  // namespace pell::harness
