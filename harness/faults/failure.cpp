// The failure report and its first-report note.
#include "harness/faults/failure.hpp"

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define PELL_HAVE_CXXABI 1
#endif

#include <atomic>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "harness/faults/backtrace.hpp"
#include "harness/options/options.hpp"
#include "harness/platform/threads.hpp"

namespace pell::harness::detail {

namespace {

// Whichever caller flips this from false to true owns the first report;
// restore_first_failure_report can set it either way.
std::atomic<bool> first_report_written{false};
std::atomic<bool> backtraces_on{false};
std::atomic<void (*)()> first_report_listener{nullptr};

}  // namespace

void set_first_report_listener(void (*listener)()) { first_report_listener.store(listener); }

// Relaxed order is enough because the flag publishes no other data: a reader needs only its value.
void set_backtraces(bool on) { backtraces_on.store(on, std::memory_order_relaxed); }

bool backtraces_enabled() { return backtraces_on.load(std::memory_order_relaxed); }

std::string failure_report(std::string_view name, std::uint64_t thread_id,
                           const CodePosition& where, std::string_view message, bool first) {
  std::string report;
  // An estimate that spares most regrowth; the note is not counted, so a report carrying it may
  // allocate again.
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
  // The note comes after the message, so position and message read the same in every report.
  if (first) {
    report += "note: set the environment variable `";
    report += env_var::kBacktrace;
    report += "=1` to display a backtrace\n";
  }
  return report;
}

bool claim_first_failure_report() {
  // The exchange reads and sets in one step, so of several threads failing at once just one gets
  // past this line and calls the listener.
  if (first_report_written.exchange(true)) return false;
  if (void (*const listener)() = first_report_listener.load()) listener();
  // With backtraces on there is nothing left to suggest, so no report carries the note.
  return !backtraces_on.load(std::memory_order_relaxed);
}

// After restoring true, the next claim returns false and the listener is not called.
void restore_first_failure_report(bool claimed) { first_report_written.store(claimed); }

std::string next_failure_report(const CodePosition& where, std::string_view message) {
  std::string report = failure_report(current_thread_name(), current_thread_os_id(), where, message,
                                      claim_first_failure_report());
  // Captured here, on the failing thread, since current_backtrace walks the stack of its caller.
  if (backtraces_on.load(std::memory_order_relaxed)) report += current_backtrace();
  return report;
}

void write_failure_report(const CodePosition& where, std::string_view message) {
  // One write, so the report stays in one piece even when it goes straight to the
  // descriptor alongside other threads' output.
  std::cerr << next_failure_report(where, message);
}

std::optional<std::string> demangled_type_name([[maybe_unused]] const std::type_info& type) {
#ifdef PELL_HAVE_CXXABI
  int status = 0;
  // __cxa_demangle returns a malloc'd buffer, hence std::free as the deleter. If it fails, the
  // mangled name is returned instead.
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
#else
  return std::nullopt;
#endif
}

std::optional<std::string> current_exception_type() {
#ifdef PELL_HAVE_CXXABI
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr) return std::nullopt;
  return demangled_type_name(*type);
#else
  return std::nullopt;
#endif
}

// Rethrows the exception being handled to sort it by type; with none being handled, the bare throw
// calls std::terminate.
ThrownFailure current_failure() {
  try {
    throw;
  } catch (const std::exception& failure) {
    return ThrownFailure{failure.what(), {true, failure.what()}};
  } catch (const std::string& text) {
    return ThrownFailure{text, {true, text}};
  } catch (const char* text) {
    // Building a std::string from a null pointer is undefined, so a thrown null becomes empty
    // text.
    const std::string message = text != nullptr ? text : "";
    return ThrownFailure{message, {true, message}};
  } catch (...) {
    std::string type = current_exception_type().value_or("unknown type");
    // For `throw 42` the message is "uncaught exception of type int" and the payload {false,
    // "int"}. Braced initialisers run left to right, so the message copies `type` before the
    // payload moves it away.
    return ThrownFailure{"uncaught exception of type " + type, {false, std::move(type)}};
  }
}

}  // namespace pell::harness::detail
