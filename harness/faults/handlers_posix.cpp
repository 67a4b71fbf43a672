// The fault handlers on POSIX systems: fatal signals stop the case that raised them (or
// hand the run to a fresh image, see stops.hpp), a fault just below a watched thread's
// stack is reported as its stack overflow, and a real-time signal parks a case that ran
// out of time.
#ifndef _WIN32

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <string_view>

#include "harness/faults/handlers.hpp"
#include "harness/faults/stops.hpp"
#include "harness/platform/threads.hpp"

namespace pell::harness {

namespace detail {

void write_stderr_unbuffered(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace detail

namespace {

// Marks a signal stack set up by someone else (a sanitizer runtime), which stays theirs.
char someone_elses;

// Stack overflow in a case thread. Without a handler the process dies of SIGSEGV with no
// word of which case or why; with one, a fault in the guard area below a case thread's
// stack ends the program with a message naming the case and the setting to raise. The
// handler runs on an alternate signal stack, since the case's own stack is used up.

// Faults this far below the lowest usable address still count as overflow: a large
// frame can step over the guard page.
constexpr std::uintptr_t kOverflowReach = 256 * 1024;

// The case thread's lowest usable stack address and its name, for the handler; plain
// data, so reading it in a signal handler is safe. A thread a case started has no name
// here: it goes by the name failure reports give it when it overflows.
struct OverflowWatch {
  std::uintptr_t low = 0;
  const char* name = nullptr;
  std::size_t name_size = 0;
};
thread_local OverflowWatch overflow_watch;

// The fatal signals a case can raise: faults, arithmetic and instruction errors, abort
// (std::abort, std::terminate, a failed assert), and every other signal whose default
// is to end the process with a core dump (a breakpoint, a bad system call, the CPU time
// and file size limits, a quit).
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE,  SIGILL,  SIGABRT,
                                 SIGTRAP, SIGSYS, SIGXCPU, SIGXFSZ, SIGQUIT};
struct sigaction previous_actions[std::size(kFatalSignals)];
std::atomic<bool> handlers_installed{false};
// Set where the program's handler changes are seen (watch_signal_calls); then only a
// change of a fatal signal's handler sends restore_fault_handlers to read them again.
std::atomic<bool> signal_calls_watched{false};
std::atomic<bool> handlers_disturbed{true};

const struct sigaction& previous_action(int signal) {
  std::size_t i = 0;
  while (i + 1 < std::size(kFatalSignals) && kFatalSignals[i] != signal) ++i;
  return previous_actions[i];
}

// The driver's request to park a case that ran out of time: a real-time signal that
// nothing else in the process uses.
int park_signal() { return SIGRTMIN + 2; }

// Whether the signal is the run's business. The report thread writing past the file
// size limit gets SIGXFSZ too, and its write then fails like any other; a quit from
// outside (the terminal's Ctrl-\, kill from another process) lands on whichever thread,
// and does what a quit does rather than blame the case that happened to take it.
bool concerns_the_run(int signal, const siginfo_t* info) {
  if (signal == SIGXFSZ) return detail::runs_for_case();
  if (signal == SIGQUIT) {
    return info->si_code == SI_TKILL ||
           ((info->si_code == SI_USER || info->si_code == SI_QUEUE) && info->si_pid == ::getpid());
  }
  return true;
}

// Hands the signal to whoever handled it before (a sanitizer, or the default action),
// as if the harness's handler had never been installed.
void pass_on(int signal, siginfo_t* info, void* context) {
  const struct sigaction& previous = previous_action(signal);
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signal, info, context);
    return;
  }
  if (previous.sa_handler == SIG_IGN) return;
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != nullptr) {
    previous.sa_handler(signal);
    return;
  }
  // Default action: put it back. A fault the instruction makes again happens again as
  // the handler returns; a signal that was sent, or that the instruction does not repeat
  // (a breakpoint), is sent again and taken once the handler returns.
  ::sigaction(signal, &previous, nullptr);
  const bool repeats =
      (signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL) &&
      info->si_code > 0;
  if (!repeats) ::raise(signal);
}

void on_fault(int signal, siginfo_t* info, void* context) {
  const int saved = errno;
  const OverflowWatch& watch = overflow_watch;
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if ((signal == SIGSEGV || signal == SIGBUS) && watch.low != 0 && address < watch.low &&
      watch.low - address <= kOverflowReach) {
    detail::on_stack_overflow(watch.name != nullptr ? std::string_view(watch.name, watch.name_size)
                                                    : current_thread_name());
  }
  // During a run: the case is stopped and reported, or the process ends with one line.
  if (concerns_the_run(signal, info)) detail::on_fatal_signal(signal);
  // Outside a run, or not the run's business.
  pass_on(signal, info, context);
  errno = saved;
}

// A child a case forks (the death-test idiom) is a plain child: the signals are handled
// as they were before the harness came.
void reset_in_child() {
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i)
    ::sigaction(kFatalSignals[i], &previous_actions[i], nullptr);
  struct sigaction plain = {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  ::sigaction(park_signal(), &plain, nullptr);
}

struct sigaction fault_action() {
  struct sigaction action = {};
  action.sa_sigaction = on_fault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  return action;
}

void on_park(int) {
  const int saved = errno;
  detail::on_park_request();
  errno = saved;
}

}  // namespace

namespace detail {

void install_fault_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    const struct sigaction action = fault_action();
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
      ::sigaction(kFatalSignals[i], &action, &previous_actions[i]);
    }
    struct sigaction park = {};
    park.sa_handler = on_park;
    park.sa_flags = SA_RESTART;
    sigemptyset(&park.sa_mask);
    ::sigaction(park_signal(), &park, nullptr);
    ::pthread_atfork(nullptr, nullptr, reset_in_child);
    handlers_installed.store(true);
  });
}

void watch_signal_calls() { signal_calls_watched.store(true); }

void note_signal_call(int signal) {
  if (std::find(std::begin(kFatalSignals), std::end(kFatalSignals), signal) !=
      std::end(kFatalSignals))
    handlers_disturbed.store(true);
}

void restore_fault_handlers() {
  if (!handlers_installed.load(std::memory_order_relaxed)) return;
  // Where every change is seen, nothing changed since the last look costs nothing.
  if (signal_calls_watched.load(std::memory_order_relaxed) &&
      (!handlers_disturbed.load(std::memory_order_relaxed) || !handlers_disturbed.exchange(false)))
    return;
  // One read per signal: a case that put a handler of its own in (a logging library's
  // crash report) would otherwise take the watch away from every case after it.
  static const struct sigaction action = fault_action();
  for (const int signal : kFatalSignals) {
    struct sigaction current;
    if (::sigaction(signal, nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == on_fault) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

void park_current_thread() {
  for (;;) ::pause();
}

void end_process_now(int status) { ::_exit(status); }

std::string_view fatal_signal_name(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV (invalid memory reference)";
    case SIGBUS:
      return "SIGBUS (access to an undefined portion of a memory object)";
    case SIGFPE:
      return "SIGFPE (erroneous arithmetic operation)";
    case SIGILL:
      return "SIGILL (illegal instruction)";
    case SIGABRT:
      return "SIGABRT (abnormal termination, as by std::abort or std::terminate)";
    case SIGTRAP:
      return "SIGTRAP (trace/breakpoint trap)";
    case SIGSYS:
      return "SIGSYS (bad system call)";
    case SIGXCPU:
      return "SIGXCPU (CPU time limit exceeded)";
    case SIGXFSZ:
      return "SIGXFSZ (file size limit exceeded)";
    case SIGQUIT:
      return "SIGQUIT (terminal quit signal)";
    default:
      return "an unexpected signal";
  }
}

bool request_park(std::uintptr_t handle, std::uintptr_t /*token*/) {
  pthread_t thread;
  std::memcpy(&thread, &handle, sizeof thread);
  return pthread_kill(thread, park_signal()) == 0;
}

}  // namespace detail

namespace detail {

void watch_case_stack(std::string_view name, std::uintptr_t stack_low, char* alternate) {
  // One call sets ours and says what was there: a new thread has no signal stack, unless
  // someone else (a sanitizer runtime) set one up, which serves as well and is put back.
  stack_t ours = {};
  ours.ss_sp = alternate;
  ours.ss_size = kHandlerStackSize;
  stack_t previous = {};
  if (::sigaltstack(&ours, &previous) != 0) return;
  if ((previous.ss_flags & SS_DISABLE) == 0 && ::sigaltstack(&previous, nullptr) != 0) return;
  overflow_watch = {stack_low, name.data(), name.size()};
}

// The signal stack stays: it outlives the thread (see watch_case_stack), and taking it
// away would cost every case a system call.
void unwatch_case_stack() { overflow_watch = {}; }

}  // namespace detail

namespace detail {

void* watch_helper_stack() {
#if defined(__GLIBC__)
  // Where the thread's stack ends: an overflow lands just below.
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return nullptr;
  void* stack_low = nullptr;
  std::size_t stack_size = 0;
  const int got = pthread_attr_getstack(&attr, &stack_low, &stack_size);
  pthread_attr_destroy(&attr);
  if (got != 0) return nullptr;
  // A signal stack set up by someone else (a sanitizer runtime) serves as well. Ours is
  // on the heap rather than the thread's stack, whose size the thread's creator chose.
  stack_t current = {};
  if (::sigaltstack(nullptr, &current) != 0) return nullptr;
  void* watch = &someone_elses;
  if ((current.ss_flags & SS_DISABLE) != 0) {
    char* const alternate = new (std::nothrow) char[kHandlerStackSize];
    if (alternate == nullptr) return nullptr;
    stack_t alternate_stack = {};
    alternate_stack.ss_sp = alternate;
    alternate_stack.ss_size = kHandlerStackSize;
    if (::sigaltstack(&alternate_stack, nullptr) != 0) {
      delete[] alternate;
      return nullptr;
    }
    watch = alternate;
  }
  overflow_watch = {reinterpret_cast<std::uintptr_t>(stack_low), nullptr, 0};
  return watch;
#else
  return nullptr;
#endif
}

void unwatch_helper_stack(void* watch) {
  if (watch == nullptr) return;
  overflow_watch = {};
  if (watch == &someone_elses) return;  // the signal stack was someone else's
  stack_t off = {};
  off.ss_flags = SS_DISABLE;
  ::sigaltstack(&off, nullptr);
  delete[] static_cast<char*>(watch);
}

}  // namespace detail

}  // namespace pell::harness

#endif  // _WIN32
