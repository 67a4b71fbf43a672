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
#include <unistd.h>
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

void* trampoline(void* arg) {
  const ThreadSpec& spec = *static_cast<const ThreadSpec*>(arg);
  name_current_thread(spec.name);
  void (*entry)(void*) = spec.entry;
  void* entry_arg = spec.arg;
  try {
    entry(entry_arg);
  } catch (...) {
    return &failure_marker;
  }
  return nullptr;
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
    int error = pthread_attr_setstacksize(&attr, usable_stack_size(spec.stack_size));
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
