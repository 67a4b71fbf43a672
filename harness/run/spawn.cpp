// Case threads from the operating system: named after the case, with a chosen stack.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#ifdef _WIN32
#include <climits>
#include <process.h>
#include <windows.h>
#else
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>
#endif

#include "harness/run.hpp"
#include "harness/run/platform.hpp"

namespace harness {

namespace detail {

std::string_view os_thread_name(std::string_view name, std::size_t limit) {
  if (name.size() <= limit) return name;
  std::size_t cut = limit;
  // Back up over UTF-8 continuation bytes so no character is split.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

}  // namespace detail

namespace {

#ifdef _WIN32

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
  const int length = MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  if (length <= 0) return;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), wide.data(), length);
  set_description(GetCurrentThread(), wide.c_str());
}

unsigned __stdcall trampoline(void* arg) {
  const ThreadSpec& spec = *static_cast<const ThreadSpec*>(arg);
  name_current_thread(spec.name);
  void (*entry)(void*) = spec.entry;
  void* entry_arg = spec.arg;
  try {
    entry(entry_arg);
  } catch (...) {
    return 1;
  }
  return 0;
}

class OsSpawner final : public ThreadSpawner {
 public:
  std::error_code spawn(const ThreadSpec& spec, std::uintptr_t& handle) override {
    unsigned id = 0;
    const unsigned stack_size =
        spec.stack_size > UINT_MAX ? UINT_MAX : static_cast<unsigned>(spec.stack_size);
    // The request outlives the thread's use of it, so it is handed over as is.
    const std::uintptr_t thread =
        _beginthreadex(nullptr, stack_size, trampoline,
                       const_cast<ThreadSpec*>(&spec), STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
    if (thread == 0) return {errno, std::generic_category()};
    handle = thread;
    return {};
  }

  bool join(std::uintptr_t handle) override {
    HANDLE thread = reinterpret_cast<HANDLE>(handle);
    WaitForSingleObject(thread, INFINITE);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    return code != 0;
  }

  void detach(std::uintptr_t handle) override { CloseHandle(reinterpret_cast<HANDLE>(handle)); }
};

#else

// Linux keeps 15 bytes of a thread name (16 with the terminator).
constexpr std::size_t linux_name_limit = 15;

// A distinct address that tells join a failure left the entry.
char failure_marker;

void name_current_thread([[maybe_unused]] std::string_view name) {
#if defined(__linux__)
  char buffer[linux_name_limit + 1] = {};
  const std::string_view cut = detail::os_thread_name(name, linux_name_limit);
  std::memcpy(buffer, cut.data(), cut.size());
  pthread_setname_np(pthread_self(), buffer);
#endif
}

// Stack overflow in a case thread. Without a handler the process dies of SIGSEGV with no
// word of which case or why; with one, a fault in the guard area below a case thread's
// stack ends the program with a message naming the case and the setting to raise. The
// handler runs on an alternate signal stack, since the case's own stack is used up.

// Room for the handler on the alternate stack; the kernel needs some for the signal
// frame (more with large vector registers), the handler itself very little.
constexpr std::size_t alternate_stack_size = 64 * 1024;
// Faults this far below the lowest usable address still count as overflow: a large
// frame can step over the guard page.
constexpr std::uintptr_t overflow_reach = 256 * 1024;

// The case thread's stack bounds and name, for the handler; plain data, so reading it
// in a signal handler is safe.
struct OverflowWatch {
  std::uintptr_t low = 0;  // lowest usable address of the stack
  const char* name = nullptr;
  std::size_t name_size = 0;
};
thread_local OverflowWatch overflow_watch;

struct sigaction previous_segv_action;
struct sigaction previous_bus_action;

void write_stderr(const char* text, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(STDERR_FILENO, text, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text += written;
    size -= static_cast<std::size_t>(written);
  }
}

void on_fault(int signal, siginfo_t* info, void* context) {
  const OverflowWatch& watch = overflow_watch;
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (watch.low != 0 && address < watch.low && watch.low - address <= overflow_reach) {
    static constexpr char lead[] = "\nthread '";
    static constexpr char tail[] =
        "' has overflowed its stack\n"
        "fatal runtime error: stack overflow; PELL_TEST_MIN_STACK sets the stack size of case threads in "
        "bytes\n";
    write_stderr(lead, sizeof lead - 1);
    write_stderr(watch.name, watch.name_size);
    write_stderr(tail, sizeof tail - 1);
    ::_exit(101);
  }
  // Not ours: hand the fault to whoever handled it before (a sanitizer, or the default
  // action), as if this handler had never been installed.
  const struct sigaction& previous = signal == SIGBUS ? previous_bus_action : previous_segv_action;
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signal, info, context);
    return;
  }
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr) {
    previous.sa_handler(signal);
    return;
  }
  // Default action: put it back and let the faulting instruction fault again.
  ::sigaction(signal, &previous, nullptr);
}

void install_fault_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action = {};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGSEGV, &action, &previous_segv_action);
    ::sigaction(SIGBUS, &action, &previous_bus_action);
  });
}

// Arms the overflow report for the calling case thread. `alternate` is memory for the
// signal stack; the caller keeps it alive while the case runs.
void watch_for_overflow(const ThreadSpec& spec, char* alternate, std::size_t alternate_size) {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* stack_address = nullptr;
  std::size_t stack_size = 0;
  const bool known = pthread_attr_getstack(&attr, &stack_address, &stack_size) == 0;
  pthread_attr_destroy(&attr);
  if (!known) return;
  // A signal stack set up by someone else (a sanitizer runtime) serves as well.
  stack_t current = {};
  if (::sigaltstack(nullptr, &current) != 0) return;
  if ((current.ss_flags & SS_DISABLE) != 0) {
    stack_t alternate_stack = {};
    alternate_stack.ss_sp = alternate;
    alternate_stack.ss_size = alternate_size;
    if (::sigaltstack(&alternate_stack, nullptr) != 0) return;
  }
  overflow_watch = {reinterpret_cast<std::uintptr_t>(stack_address), spec.name.data(), spec.name.size()};
}

void* trampoline(void* arg) {
  const ThreadSpec& spec = *static_cast<const ThreadSpec*>(arg);
  // The signal stack lives at the top of this thread's own stack, far from the bottom
  // where an overflow happens; the thread was given this much extra for it.
  alignas(16) char alternate[alternate_stack_size];
  watch_for_overflow(spec, alternate, sizeof alternate);
  name_current_thread(spec.name);
  void (*entry)(void*) = spec.entry;
  void* entry_arg = spec.arg;
  void* result = nullptr;
  try {
    entry(entry_arg);
  } catch (...) {
    result = &failure_marker;
  }
  // The signal stack goes away with this frame.
  overflow_watch = {};
  stack_t off = {};
  off.ss_flags = SS_DISABLE;
  ::sigaltstack(&off, nullptr);
  return result;
}

std::size_t usable_stack_size(std::size_t requested) {
  // PTHREAD_STACK_MIN may be a call to sysconf, typed long.
  const auto minimum = static_cast<std::size_t>(PTHREAD_STACK_MIN);
  std::size_t size = requested < minimum ? minimum : requested;
  const long page = sysconf(_SC_PAGESIZE);
  if (page > 0) {
    const auto page_size = static_cast<std::size_t>(page);
    if (size % page_size != 0 && size < SIZE_MAX - page_size) size += page_size - size % page_size;
  }
  return size;
}

static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t));

std::uintptr_t to_handle(pthread_t thread) {
  std::uintptr_t handle = 0;
  std::memcpy(&handle, &thread, sizeof thread);
  return handle;
}

pthread_t from_handle(std::uintptr_t handle) {
  pthread_t thread;
  std::memcpy(&thread, &handle, sizeof thread);
  return thread;
}

class OsSpawner final : public ThreadSpawner {
 public:
  std::error_code spawn(const ThreadSpec& spec, std::uintptr_t& handle) override {
    pthread_attr_t attr;
    if (int error = pthread_attr_init(&attr); error != 0) return {error, std::generic_category()};
    install_fault_handler();
    const std::size_t with_signal_stack =
        spec.stack_size > SIZE_MAX - alternate_stack_size ? SIZE_MAX : spec.stack_size + alternate_stack_size;
    int error = pthread_attr_setstacksize(&attr, usable_stack_size(with_signal_stack));
    pthread_t thread;
    if (error == 0) error = pthread_create(&thread, &attr, trampoline, const_cast<ThreadSpec*>(&spec));
    pthread_attr_destroy(&attr);
    if (error != 0) return {error, std::generic_category()};
    handle = to_handle(thread);
    return {};
  }

  bool join(std::uintptr_t handle) override {
    void* result = nullptr;
    pthread_join(from_handle(handle), &result);
    return result == &failure_marker;
  }

  void detach(std::uintptr_t handle) override { pthread_detach(from_handle(handle)); }
};

#endif

}  // namespace

ThreadSpawner& os_thread_spawner() {
  static OsSpawner spawner;
  return spawner;
}

}  // namespace harness
