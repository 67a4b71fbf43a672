// Case threads on Windows: Win32 threads named with SetThreadDescription, a stack of the
// requested size, and a report naming the case when one overflows its stack.
#ifdef _WIN32

#include <process.h>
#include <windows.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <system_error>

#include "harness/faults/stops.hpp"
#include "harness/platform/system.hpp"
#include "harness/run/spawn_platform.hpp"
#include "harness/run/start_config.hpp"
#include "text/utf8.hpp"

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

using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// SetThreadDescription exists from Windows 10 1607 on; older systems go without names.
SetDescription find_set_description() {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return nullptr;
  return reinterpret_cast<SetDescription>(
      reinterpret_cast<void (*)()>(GetProcAddress(kernel, "SetThreadDescription")));
}

void name_current_thread(std::string_view name) {
  static const SetDescription set_description = find_set_description();
  if (set_description == nullptr || name.empty()) return;
  const std::u16string units = utf8::to_utf16(name);
  const std::wstring wide(units.begin(), units.end());  // wchar_t is a UTF-16 unit here
  set_description(GetCurrentThread(), wide.c_str());
}

// Stack overflow in a case thread: without a handler the process ends with the system's
// exception code and no word of which case or why. The handler runs on what is left of
// the case's stack, so each case thread reserves room for it.
constexpr ULONG kOverflowHandlerRoom = 64 * 1024;

// The case name of the calling thread, for the handler; null outside case threads.
thread_local const char* overflow_name = nullptr;
thread_local std::size_t overflow_name_size = 0;

LONG WINAPI on_exception(EXCEPTION_POINTERS* info) {
  if (info->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW ||
      overflow_name == nullptr) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  detail::report_stack_overflow(std::string_view(overflow_name, overflow_name_size));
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

// The stack overflow of a thread a case started takes the system's own way out here.
void* watch_helper_stack() { return nullptr; }
void unwatch_helper_stack(void*) {}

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

}  // namespace detail

namespace {

unsigned __stdcall trampoline(void* arg) {
  const ThreadSpec& spec = *static_cast<const ThreadSpec*>(arg);
  ULONG room = kOverflowHandlerRoom;
  SetThreadStackGuarantee(&room);
  overflow_name = spec.name.data();
  overflow_name_size = spec.name.size();
  name_current_thread(spec.name);
  void (*entry)(void*) = spec.entry;
  void* entry_arg = spec.arg;
  unsigned result = 0;
  try {
    entry(entry_arg);
  } catch (...) {
    result = 1;
  }
  overflow_name = nullptr;
  return result;
}

class OsSpawner final : public ThreadSpawner {
 public:
  std::error_code spawn(const ThreadSpec& spec, std::uintptr_t& handle) override {
    detail::install_fault_handlers();
    unsigned id = 0;
    // At least one allocation unit (64 KiB), and the handler's room on top of that.
    constexpr std::size_t kMinimum = 64 * 1024;
    const std::size_t asked = spec.stack_size < kMinimum ? kMinimum : spec.stack_size;
    const unsigned stack_size = asked > UINT_MAX - kOverflowHandlerRoom
                                    ? UINT_MAX
                                    : static_cast<unsigned>(asked) + kOverflowHandlerRoom;
    // The request outlives the thread's use of it, so it is handed over as is.
    const std::uintptr_t thread =
        _beginthreadex(nullptr, stack_size, trampoline, const_cast<ThreadSpec*>(&spec),
                       STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
    if (thread == 0) return {errno, std::generic_category()};
    handle = thread;
    return {};
  }

  bool join(std::uintptr_t handle) override {
    HANDLE thread = reinterpret_cast<HANDLE>(handle);
    // A thread the driver joins has finished its case; one suspended by a park request
    // that came as it finished would never end.
    for (DWORD count = ResumeThread(thread); count != static_cast<DWORD>(-1) && count > 1;
         count = ResumeThread(thread)) {
    }
    WaitForSingleObject(thread, INFINITE);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    return code != 0;
  }

  void detach(std::uintptr_t handle) override { CloseHandle(reinterpret_cast<HANDLE>(handle)); }
};

}  // namespace

ThreadSpawner* detail::new_os_spawner() { return new OsSpawner; }

}  // namespace pell::harness

#endif  // _WIN32
