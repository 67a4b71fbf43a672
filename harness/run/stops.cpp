// The record of a stopped case thread, shared by the platforms' signal and exception
// handlers. Everything a handler touches here is a lock-free atomic or a thread-local.
#include "harness/run/stops.hpp"

#include <atomic>
#include <string>

#include "harness/check.hpp"
#include "harness/run/spawn_platform.hpp"

namespace harness::detail {

namespace {

std::atomic<bool> watching{false};
std::atomic<bool> claimed{false};  // the one stop of this run has been posted
std::atomic<int> stopped_signal{0};
std::atomic<std::uintptr_t> stopped_token{0};
std::atomic<bool> taken{false};

thread_local std::uintptr_t case_token = 0;

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<std::uintptr_t>::is_always_lock_free,
              "signal handlers may only touch lock-free atomics");

}  // namespace

CaseThreadScope::CaseThreadScope(std::uintptr_t token) { case_token = token; }
CaseThreadScope::~CaseThreadScope() { case_token = 0; }

void begin_watching_case_stops() {
  install_fault_handlers();
  stopped_signal.store(0);
  stopped_token.store(0);
  taken.store(false);
  claimed.store(false);
  watching.store(true);
}

void end_watching_case_stops() { watching.store(false); }

std::optional<CaseStop> take_case_stop() {
  const std::uintptr_t token = stopped_token.load(std::memory_order_acquire);
  if (token == 0 || taken.exchange(true)) return std::nullopt;
  return CaseStop{token, stopped_signal.load(std::memory_order_relaxed)};
}

bool post_stop_for(std::uintptr_t token, int signal) {
  if (token == 0 || !watching.load() || claimed.exchange(true)) return false;
  stopped_signal.store(signal, std::memory_order_relaxed);
  stopped_token.store(token, std::memory_order_release);
  return true;
}

namespace {

// Posts the stop of the calling case thread and parks it for good; returns when it is
// not a case thread or another stop came first.
void post_and_park(int signal) {
  if (post_stop_for(case_token, signal)) park_current_thread();
}

}  // namespace

void on_fatal_signal(int signal) {
  if (!watching.load()) return;
  post_and_park(signal);
  // The driver thread, a thread of the suite's own, or a second fault while the first is
  // being reported: nothing can be reported in order any more. One line, never a bare
  // signal.
  write_stderr_unbuffered("\nerror: thread '");
  write_stderr_unbuffered(current_thread_name());
  write_stderr_unbuffered("' received a fatal signal, ");
  write_stderr_unbuffered(fatal_signal_name(signal));
  write_stderr_unbuffered(", that the run cannot survive\n");
  end_process_now(101);
}

void on_park_request() {
  if (watching.load()) post_and_park(0);
}

std::string describe_fatal_signal(int signal) { return std::string(fatal_signal_name(signal)); }

}  // namespace harness::detail
