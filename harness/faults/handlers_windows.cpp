// The fault handlers on Windows: an exception nothing handled and std::abort stop the
// case that raised them (or hand the run to a fresh image, see stops.hpp), a watched
// thread's stack overflow is handed to a deputy thread that does the same for it, and a
// case that ran out of time is parked by a detour of its thread.
#ifdef _WIN32

#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>

#include "harness/faults/handlers.hpp"
#include "harness/faults/stops.hpp"
#include "harness/platform/threads.hpp"

namespace pell::harness {

namespace detail {

void write_stderr_unbuffered(std::string_view text) {
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  while (!text.empty() && err != nullptr && err != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    if (!WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written == 0)
      return;
    text.remove_prefix(written);
  }
}

}  // namespace detail

namespace {

// Stack overflow in a case thread or one it started: without a handler the process ends
// with the system's exception code and no word of which case or why. The handler runs on
// what is left of the thread's stack, so each watched thread reserves room for it
// (kHandlerStackSize); that room serves to wake a deputy, not to stop the case or start
// the next image.

// The name of the calling thread, for the handler: a case's own, or the one failure
// reports give a thread the case started; null on any other thread.
thread_local const char* overflow_name = nullptr;
thread_local std::size_t overflow_name_size = 0;
// On a thread a case started: who it is to the stops, read as it starts, since the
// handler may not touch a thread-local for the first time (that allocates).
thread_local bool helper_known = false;
thread_local detail::StoppingThread helper_thread{};

// The deputy: a thread of the harness's own, waiting with a stack of its own, that acts
// for a thread out of stack (stops.hpp, on_stack_overflow_for). Acting may park it for
// good, so each deputy starts the next one first.
HANDLE overflow_raised = nullptr;           // auto-reset; set by the overflowing thread
HANDLE deputy_running = nullptr;            // manual-reset; set as each deputy starts
std::atomic<bool> deputy_waiting{false};    // a deputy waits for overflow_raised
std::atomic<bool> overflow_claimed{false};  // the request below is being filled or taken
const char* overflowed_name = nullptr;
std::size_t overflowed_name_size = 0;
detail::StoppingThread overflowed_thread{};

bool start_deputy();

DWORD WINAPI deputy(void*) {
  SetEvent(deputy_running);
  WaitForSingleObject(overflow_raised, INFINITE);
  const std::string_view name(overflowed_name, overflowed_name_size);
  const detail::StoppingThread thread = overflowed_thread;
  deputy_waiting.store(start_deputy());
  overflow_claimed.store(false);
  detail::on_stack_overflow_for(thread, name);
}

bool start_deputy() {
  const HANDLE thread = CreateThread(nullptr, 0, deputy, nullptr, 0, nullptr);
  if (thread == nullptr) return false;
  CloseHandle(thread);
  return true;
}

LONG WINAPI on_exception(EXCEPTION_POINTERS* info) {
  if (info->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW ||
      overflow_name == nullptr) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  const std::string_view name(overflow_name, overflow_name_size);
  if (deputy_waiting.load()) {
    // A second overflow meanwhile waits too: the first one ends the run or hands it on.
    if (!overflow_claimed.exchange(true)) {
      overflowed_name = name.data();
      overflowed_name_size = name.size();
      overflowed_thread = helper_known ? helper_thread : detail::current_stopping_thread();
      SetEvent(overflow_raised);
    }
    detail::park_current_thread();
  }
  detail::report_stack_overflow(name);
  TerminateProcess(GetCurrentProcess(), 101);
  return EXCEPTION_CONTINUE_SEARCH;
}

// An exception nothing handled (an access violation, a division by zero): during a run
// the case is stopped and reported, or the process ends with one line.
LPTOP_LEVEL_EXCEPTION_FILTER previous_filter = nullptr;

LONG WINAPI on_unhandled(EXCEPTION_POINTERS* info) {
  detail::on_fatal_signal(static_cast<int>(info->ExceptionRecord->ExceptionCode));
  return previous_filter != nullptr ? previous_filter(info) : EXCEPTION_CONTINUE_SEARCH;
}

// Set once the handlers are installed: from then on they are put back before each case.
std::atomic<bool> handlers_armed{false};

// std::abort and std::terminate raise SIGABRT through the C runtime, which puts the
// default action back before it calls the handler: the handler is armed again at once,
// so the next abort (in a later run of the same process) is caught too.
void on_abort(int signal) {
  std::signal(SIGABRT, on_abort);
  detail::on_fatal_signal(signal);
  std::signal(SIGABRT, SIG_DFL);
  std::raise(SIGABRT);
}

// Parking a case that ran out of time. Windows has no signal to run code on another
// thread, so the driver suspends the thread and moves its next instruction to
// pell_park_entry; the thread itself then decides, as the POSIX signal handler does,
// whether it is still running its case (it posts its stop and parks) or has just
// finished it (it goes back to where it was and ends as usual).
struct ParkDetour {
  CONTEXT resume{};  // where the thread was stopped; first, for pell_park_entry
  std::atomic<bool> arrived{false};
};

}  // namespace

// The detour's target, given the detour in R12: a volatile register may not survive the
// way back from a system call. Its first instruction keeps RAX in the context to go back
// to, since a thread stopped in a system call receives the call's result there on its way
// out, after its context was read.
extern "C" void pell_park_entry();
extern "C" void pell_park_here(void* detour);

#if defined(__x86_64__)
static_assert(offsetof(ParkDetour, resume) == 0 && offsetof(CONTEXT, Rax) == 0x78);
asm(".text\n"
    ".p2align 4\n"
    ".globl pell_park_entry\n"
    "pell_park_entry:\n"
    "  movq %rax, 0x78(%r12)\n"
    "  movq %r12, %rcx\n"
    "  jmp pell_park_here\n");
#define PELL_PARK_DETOUR 1
#endif

void pell_park_here(void* arg) {
  auto* const detour = static_cast<ParkDetour*>(arg);
  detour->arrived.store(true);
  detail::on_park_request();
  RtlRestoreContext(&detour->resume, nullptr);
}

namespace {

// How long a detoured thread gets to arrive. One blocked in the system (a wait that
// never ends) runs no user code until the wait ends, so after this it is parked where
// it stands instead.
constexpr ULONGLONG kDetourGraceMs = 200;

// Suspends `thread` while the driver holds every heap's lock, so the thread is never
// stopped inside the allocator: it would keep that lock for good, and the driver's next
// allocation would wait forever. Returns once the thread has really stopped (suspension
// is asynchronous until its context is read); false when it has ended.
bool suspend_outside_heaps(HANDLE thread) {
  HANDLE heaps[64];
  DWORD count = GetProcessHeaps(64, heaps);
  if (count > 64) count = 64;
  bool locked[64] = {};
  for (DWORD i = 0; i < count; ++i) locked[i] = HeapLock(heaps[i]) != 0;
  bool suspended = SuspendThread(thread) != static_cast<DWORD>(-1);
  if (suspended) {
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    suspended = GetThreadContext(thread, &context) != 0;
    if (!suspended) ResumeThread(thread);
  }
  for (DWORD i = count; i-- > 0;) {
    if (locked[i]) HeapUnlock(heaps[i]);
  }
  return suspended;
}

}  // namespace

namespace detail {

void install_fault_handlers() {
  static const bool installed = [] {
    // The first deputy runs before any case does: a new thread runs only once it has had
    // the loader's lock, which a thread running its thread_local destructors may hold for
    // good.
    constexpr DWORD kStartPatienceMs = 10000;
    overflow_raised = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    deputy_running = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    deputy_waiting.store(overflow_raised != nullptr && deputy_running != nullptr &&
                         start_deputy() &&
                         WaitForSingleObject(deputy_running, kStartPatienceMs) == WAIT_OBJECT_0);
    AddVectoredExceptionHandler(1, on_exception);
    previous_filter = SetUnhandledExceptionFilter(on_unhandled);
    std::signal(SIGABRT, on_abort);
    handlers_armed.store(true);
    return true;
  }();
  static_cast<void>(installed);
}

void restore_fault_handlers() {
  // A case may have put its own filter or abort handler in; the vectored handler stays
  // first whatever it does. Setting either costs no system call.
  if (!handlers_armed.load(std::memory_order_relaxed)) return;
  SetUnhandledExceptionFilter(on_unhandled);
  std::signal(SIGABRT, on_abort);
}

void* watch_helper_stack() {
  ULONG room = static_cast<ULONG>(kHandlerStackSize);
  if (!SetThreadStackGuarantee(&room)) return nullptr;
  helper_thread = current_stopping_thread();
  helper_known = true;
  const std::string_view name = current_thread_name();
  overflow_name = name.data();
  overflow_name_size = name.size();
  return &helper_known;
}

void unwatch_helper_stack(void* watch) {
  if (watch == nullptr) return;
  overflow_name = nullptr;
  helper_known = false;
}

void park_current_thread() {
  for (;;) Sleep(INFINITE);
}

void end_process_now(int status) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  for (;;) Sleep(INFINITE);
}

std::string_view fatal_signal_name(int signal) {
  switch (static_cast<DWORD>(signal)) {
    case SIGABRT:
      return "SIGABRT (abnormal termination, as by std::abort or std::terminate)";
    case EXCEPTION_ACCESS_VIOLATION:
      return "exception 0xC0000005 (access violation)";
    case EXCEPTION_IN_PAGE_ERROR:
      return "exception 0xC0000006 (in-page error)";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
      return "exception 0xC000001D (illegal instruction)";
    case EXCEPTION_PRIV_INSTRUCTION:
      return "exception 0xC0000096 (privileged instruction)";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
      return "exception 0xC0000094 (integer division by zero)";
    case EXCEPTION_INT_OVERFLOW:
      return "exception 0xC0000095 (integer overflow)";
    case EXCEPTION_DATATYPE_MISALIGNMENT:
      return "exception 0x80000002 (datatype misalignment)";
    default:
      return "an unhandled exception";
  }
}

bool request_park(std::uintptr_t handle, std::uintptr_t token) {
  const HANDLE thread = reinterpret_cast<HANDLE>(handle);
  // Never freed: a thread on its way back reads it until its last instruction there.
  auto* const detour = new (std::nothrow) ParkDetour;
  if (detour == nullptr) return false;
  if (!suspend_outside_heaps(thread)) {
    delete detour;
    return false;
  }
  detour->resume.ContextFlags = CONTEXT_FULL;
  if (GetThreadContext(thread, &detour->resume)) {
    CONTEXT redirected = detour->resume;
#ifdef PELL_PARK_DETOUR
    // Well below the interrupted frame, aligned as at the entry of a called function.
    redirected.Rsp = ((detour->resume.Rsp - 1024) & ~DWORD64{15}) - 8;
    redirected.Rip = reinterpret_cast<DWORD64>(&pell_park_entry);
    redirected.R12 = reinterpret_cast<DWORD64>(detour);
    const bool detoured = SetThreadContext(thread, &redirected) != 0;
#else
    const bool detoured = false;
#endif
    if (detoured) {
      ResumeThread(thread);
      const ULONGLONG until = GetTickCount64() + kDetourGraceMs;
      while (!detour->arrived.load() && GetTickCount64() < until) Sleep(1);
      if (detour->arrived.load() || !suspend_outside_heaps(thread)) return true;
      if (detour->arrived.load()) {
        ResumeThread(thread);
        return true;
      }
      // Still blocked: the detour is taken back before it can run.
      SetThreadContext(thread, &detour->resume);
    }
  }
  // The thread stays suspended where it is and its stop is posted for it; when another
  // stop came first, the run ends with that one and this thread goes on.
  if (!post_stop_for(token, 0)) ResumeThread(thread);
  return true;
}

void watch_case_stack(std::string_view name, std::uintptr_t /*stack_low*/, char* /*alternate*/) {
  ULONG room = static_cast<ULONG>(kHandlerStackSize);
  SetThreadStackGuarantee(&room);
  overflow_name = name.data();
  overflow_name_size = name.size();
}

void unwatch_case_stack() { overflow_name = nullptr; }

}  // namespace detail

}  // namespace pell::harness

#endif  // _WIN32
