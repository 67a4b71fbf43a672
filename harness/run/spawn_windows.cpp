// Case threads on Windows: Win32 threads named with SetThreadDescription, a stack of the
// requested size, each watched for a stack overflow (faults/handlers.hpp).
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

#include "harness/faults/handlers.hpp"
#include "harness/platform/system.hpp"
#include "harness/run/spawn_platform.hpp"
#include "harness/run/start_config.hpp"
#include "pell/text/utf8.hpp"

namespace pell::harness {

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

unsigned __stdcall trampoline(void* arg) {
  const ThreadSpec& spec = *static_cast<const ThreadSpec*>(arg);
  detail::watch_case_stack(spec.name, 0, nullptr);
  name_current_thread(spec.name);
  void (*entry)(void*) = spec.entry;
  void* entry_arg = spec.arg;
  unsigned result = 0;
  try {
    entry(entry_arg);
  } catch (...) {
    result = 1;
  }
  detail::unwatch_case_stack();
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
    constexpr auto kRoom = static_cast<unsigned>(detail::kHandlerStackSize);
    const unsigned stack_size =
        asked > UINT_MAX - kRoom ? UINT_MAX : static_cast<unsigned>(asked) + kRoom;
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
