// The record of a stopped case thread, shared by the platforms' signal and exception
// handlers. Everything a handler touches here is a lock-free atomic or a thread-local.
#include "harness/faults/stops.hpp"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <string>

#include "harness/faults/backtrace.hpp"
#include "harness/faults/failure.hpp"
#include "harness/faults/handlers.hpp"
#include "harness/options/options.hpp"
#include "harness/platform/system.hpp"
#include "harness/platform/threads.hpp"

namespace pell::harness::detail {

namespace {

// The two lines of a stack overflow, after the thread's name.
constexpr std::string_view kOverflowTail =
    "' has overflowed its stack\nfatal runtime error: stack overflow; PELL_TEST_MIN_STACK sets "
    "the stack size of case threads in bytes";
static_assert(kOverflowTail.find(env_var::kMinStack) != std::string_view::npos);

}  // namespace

namespace {

std::atomic<void (*)(StopCause, int)> handover_to{nullptr};
std::atomic<bool (*)()> handover_frames_asked{nullptr};

void hand_over(StopCause cause, int signal) {
  if (void (*const to)(StopCause, int) = handover_to.load()) to(cause, signal);
}

}  // namespace

void set_stop_handover(StopHandover handover) {
  handover_to.store(handover.hand_over);
  handover_frames_asked.store(handover.frames_asked);
}

std::string_view stack_overflow_tail() { return kOverflowTail; }

void report_stack_overflow(std::string_view name) {
  write_stderr_unbuffered("\nthread '");
  write_stderr_unbuffered(name);
  write_stderr_unbuffered(stack_overflow_tail());
  write_stderr_unbuffered("\n");
}

std::string stop_message(StopCause cause, int signal, std::uint64_t timeout_seconds,
                         std::string_view thread_name) {
  switch (cause) {
    case StopCause::Timeout:
      return "test timed out after " + std::to_string(timeout_seconds) + " s (" +
             std::string(env_var::kTimeout) + ")";
    case StopCause::Exit:
      return "test ended the process (std::exit or std::quick_exit) while the run was in "
             "progress";
    case StopCause::StackOverflow:
      return "thread '" + std::string(thread_name) + std::string(kOverflowTail);
    case StopCause::Crash:
      break;
  }
  return "test crashed: fatal signal " + std::string(fatal_signal_name(signal));
}

namespace {

std::atomic<bool> watching{false};
std::atomic<bool> closing{false};  // the driver is done; the report is being finished
std::atomic<std::int64_t> watched_pid{0};
std::atomic<bool> claimed{false};  // the one stop of this run has been posted
std::atomic<int> stopped_signal{0};
std::atomic<std::uintptr_t> stopped_token{0};
std::atomic<std::uintptr_t> stopped_owner{0};
std::atomic<bool> stopped_overflow{false};
std::atomic<bool> posted{false};
std::atomic<bool> taken{false};
std::atomic<ResultQueue*> wake_queue{nullptr};

// The name of the stopped thread, copied by it: a thread a case started is named by it.
char stop_thread_name[64];
std::size_t stop_thread_name_size = 0;

// The frames of the one stop of a run, written by the stopping thread before it posts
// the stop; set aside beforehand, since its handler may not allocate.
std::atomic<bool> tracing{false};
constexpr std::size_t kMaxStopFrames = 128;
std::uintptr_t stop_frames[kMaxStopFrames];
std::size_t stop_frame_count = 0;

thread_local std::uintptr_t case_token = 0;
thread_local std::uintptr_t helper_owner = 0;
// Set while the thread takes its frames for the stop it claimed, and the signal of that
// stop: a fault meanwhile comes from the unwinder.
thread_local volatile bool taking_frames = false;
thread_local volatile int claimed_signal = 0;

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<std::uintptr_t>::is_always_lock_free,
              "signal handlers may only touch lock-free atomics");

}  // namespace

CaseThreadScope::CaseThreadScope(std::uintptr_t token) { case_token = token; }
CaseThreadScope::~CaseThreadScope() { case_token = 0; }

void mark_helper_thread(std::uintptr_t owner) { helper_owner = owner; }

bool runs_for_case() { return case_token != 0 || helper_owner != 0; }

void begin_watching_case_stops() {
  install_fault_handlers();
  watched_pid.store(current_process_id());
  closing.store(false);
  stopped_signal.store(0);
  stopped_token.store(0);
  stopped_owner.store(0);
  stopped_overflow.store(false);
  stop_thread_name_size = 0;
  posted.store(false);
  stop_frame_count = 0;
  tracing.store(backtraces_enabled());
  taken.store(false);
  claimed.store(false);
  watching.store(true);
}

void end_watching_case_stops() { watching.store(false); }

void close_watched_run() { closing.store(true); }

bool in_watched_process() { return watching.load() && current_process_id() == watched_pid.load(); }

std::optional<CaseStop> take_case_stop() {
  if (!posted.load(std::memory_order_acquire) || taken.exchange(true)) return std::nullopt;
  return CaseStop{stopped_token.load(std::memory_order_relaxed),
                  stopped_owner.load(std::memory_order_relaxed),
                  stopped_signal.load(std::memory_order_relaxed),
                  stopped_overflow.load(std::memory_order_relaxed),
                  std::string_view(stop_thread_name, stop_thread_name_size),
                  tracing.load(),
                  std::span<const std::uintptr_t>(stop_frames, stop_frame_count)};
}

bool case_stop_posted() {
  return posted.load(std::memory_order_relaxed) && !taken.load(std::memory_order_relaxed);
}

void wake_on_case_stop(ResultQueue* queue) { wake_queue.store(queue); }

namespace {

// The one stop of the run goes to the first thread that asks.
bool claim_stop() { return watching.load() && !claimed.exchange(true); }

// Publishes the stop and wakes the driver; sem_post-like, so a handler may.
void publish_stop(std::uintptr_t token, std::uintptr_t owner, int signal) {
  stopped_signal.store(signal, std::memory_order_relaxed);
  stopped_token.store(token, std::memory_order_relaxed);
  stopped_owner.store(owner, std::memory_order_relaxed);
  posted.store(true, std::memory_order_release);
  if (ResultQueue* const queue = wake_queue.load()) queue->wake();
}

// Posts the stop of the calling thread when it runs for a case, with its frames when
// backtraces are on, and parks it for good; when another stop came first it parks
// without one, since the run ends with that one. Returns on a thread that runs for no
// case. `overflow_name` is the name of a thread that ran out of stack.
void post_and_park(int signal, std::optional<std::string_view> overflow_name = std::nullopt) {
  const std::uintptr_t token = case_token;
  const std::uintptr_t owner = token == 0 ? helper_owner : 0;
  if (taking_frames) {
    // The unwinder faulted on a damaged stack: the stop goes out without frames.
    stop_frame_count = 0;
    publish_stop(token, owner, claimed_signal);
    park_current_thread();
  }
  if (token == 0 && owner == 0) return;
  if (!claim_stop()) {
    if (watching.load()) park_current_thread();
    return;
  }
  // A thread the case started goes by a name of its own (in the overflow report, or in
  // the line that ends the process when its case was already reported).
  const std::string_view name = overflow_name ? *overflow_name : current_thread_name();
  stop_thread_name_size = std::min(name.size(), sizeof stop_thread_name);
  std::memcpy(stop_thread_name, name.data(), stop_thread_name_size);
  if (overflow_name) {
    // Its stack is used up: no frames to walk.
    stopped_overflow.store(true, std::memory_order_relaxed);
  } else if (tracing.load()) {
    claimed_signal = signal;
    taking_frames = true;
    stop_frame_count = capture_interrupted_frames(stop_frames);
    taking_frames = false;
  }
  publish_stop(token, owner, signal);
  park_current_thread();
}

}  // namespace

bool post_stop_for(std::uintptr_t token, int signal) {
  if (token == 0 || !claim_stop()) return false;
  publish_stop(token, 0, signal);
  return true;
}

void on_fatal_signal(int signal) {
  // A child a case forked is a plain process: the fault is its own.
  if (!in_watched_process()) return;
  // A case left running while the report is finished: the report does not wait for it,
  // and the status is the run's.
  if (closing.load() && !is_report_thread()) park_current_thread();
  hand_over(StopCause::Crash, signal);
  post_and_park(signal);
  // The driver thread or a thread of the suite's own: nothing can be reported in order
  // any more. One line, never a bare signal.
  write_stderr_unbuffered("\nerror: thread '");
  write_stderr_unbuffered(current_thread_name());
  write_stderr_unbuffered("' received a fatal signal, ");
  write_stderr_unbuffered(fatal_signal_name(signal));
  write_stderr_unbuffered(", that the run cannot survive\n");
  end_process_now(101);
}

void on_park_request() {
  if (!in_watched_process()) return;
  // A rescue on its way wants this thread's frames, and the thread parks until it comes.
  bool (*const frames_asked)() = handover_frames_asked.load();
  if (frames_asked != nullptr && frames_asked()) park_current_thread();
  post_and_park(0);
}

void on_stack_overflow(std::string_view name) {
  if (in_watched_process()) {
    if (closing.load() && !is_report_thread()) park_current_thread();
    hand_over(StopCause::StackOverflow, 0);
    post_and_park(SIGSEGV, name);
  }
  report_stack_overflow(name);
  end_process_now(101);
}

StoppingThread current_stopping_thread() { return {case_token, thread_owner()}; }

void on_stack_overflow_for(const StoppingThread& thread, std::string_view name) {
  case_token = thread.case_token;
  helper_owner = thread.case_token == 0 ? thread.owner : 0;
  set_thread_owner(thread.owner);
  // The rescue records the thread at fault by this name.
  const ThreadNameScope named(name);
  on_stack_overflow(name);
}

}  // namespace pell::harness::detail
