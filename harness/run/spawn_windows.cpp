// Case threads on Windows: Win32 threads named with SetThreadDescription, a stack of the
// requested size, and a report naming the case when one overflows its stack.
#ifdef _WIN32

#include <climits>
#include <cstdint>
#include <cstring>
#include <process.h>
#include <string>
#include <string_view>
#include <system_error>
#include <windows.h>

#include "harness/run.hpp"
#include "harness/run/platform.hpp"
#include "harness/run/spawn_platform.hpp"

namespace harness {

namespace detail {

void write_stderr_unbuffered(std::string_view text) {
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  while (!text.empty() && err != nullptr && err != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    if (!WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0) return;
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
  const int length = MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  if (length <= 0) return;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), wide.data(), length);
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
  if (info->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW || overflow_name == nullptr) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  detail::report_stack_overflow(std::string_view(overflow_name, overflow_name_size));
  TerminateProcess(GetCurrentProcess(), 101);
  return EXCEPTION_CONTINUE_SEARCH;
}

void install_fault_handler() {
  static const bool installed = AddVectoredExceptionHandler(1, on_exception) != nullptr;
  static_cast<void>(installed);
}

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
    install_fault_handler();
    unsigned id = 0;
    // At least one allocation unit (64 KiB), and the handler's room on top of that.
    constexpr std::size_t kMinimum = 64 * 1024;
    const std::size_t asked = spec.stack_size < kMinimum ? kMinimum : spec.stack_size;
    const unsigned stack_size =
        asked > UINT_MAX - kOverflowHandlerRoom ? UINT_MAX : static_cast<unsigned>(asked) + kOverflowHandlerRoom;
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

}  // namespace

ThreadSpawner& os_thread_spawner() {
  // Never destroyed: a thread may still run on one of its stacks while the process exits.
  static OsSpawner& spawner = *new OsSpawner;
  return spawner;
}

}  // namespace harness

#endif  // _WIN32
