// Case threads on POSIX systems: pthreads named after the case, on stacks of our own
// that are kept for reuse, each watched for a stack overflow (faults/handlers.hpp).
#ifndef _WIN32

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "harness/faults/handlers.hpp"
#include "harness/platform/system.hpp"
#include "harness/run/spawn_platform.hpp"
#include "harness/run/start_config.hpp"

namespace pell::harness {

namespace {

// Linux keeps 15 bytes of a thread name (16 with the terminator).
constexpr std::size_t kLinuxNameLimit = 15;

// A distinct address that tells join a failure left the entry.
char failure_marker;

void name_current_thread([[maybe_unused]] std::string_view name) {
#if defined(__linux__)
  char buffer[kLinuxNameLimit + 1] = {};
  const std::string_view cut = detail::os_thread_name(name, kLinuxNameLimit);
  std::memcpy(buffer, cut.data(), cut.size());
  pthread_setname_np(pthread_self(), buffer);
#endif
}

}  // namespace

namespace {

// What a new case thread starts from: the driver's request, where its stack ends and its
// signal stack.
struct Launch {
  const ThreadSpec* spec = nullptr;
  std::uintptr_t stack_low = 0;
  char* alternate = nullptr;
};

void* trampoline(void* arg) {
  const Launch& launch = *static_cast<const Launch*>(arg);
  const ThreadSpec& spec = *launch.spec;
  detail::watch_case_stack(spec.name, launch.stack_low, launch.alternate);
  name_current_thread(spec.name);
  void (*entry)(void*) = spec.entry;
  void* entry_arg = spec.arg;
  void* result = nullptr;
  try {
    entry(entry_arg);
  } catch (...) {
    result = &failure_marker;
  }
  detail::unwatch_case_stack();
  return result;
}

}  // namespace

namespace {

std::size_t page_size() {
  static const std::size_t size = [] {
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::size_t>(page) : std::size_t{4096};
  }();
  return size;
}

// Stack bytes for a case that asked for `requested`: at least the system's minimum, the
// signal stack's share on top, whole pages.
std::size_t thread_stack_size(std::size_t requested) {
  // PTHREAD_STACK_MIN may be a call to sysconf, typed long.
  const auto minimum = static_cast<std::size_t>(PTHREAD_STACK_MIN);
  std::size_t size = requested < minimum ? minimum : requested;
  size = size > SIZE_MAX - detail::kHandlerStackSize ? SIZE_MAX : size + detail::kHandlerStackSize;
  const std::size_t page = page_size();
  if (size % page != 0 && size < SIZE_MAX - page) size += page - size % page;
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

// A case thread's stack, a guard page below `size` usable bytes, and the launch record
// of the thread running on it. The top kHandlerStackSize bytes are the thread's signal
// stack, far from the bottom where an overflow happens, and outside what the thread runs
// on: they stay valid while it ends, until it is joined and the stack is kept for the next.
struct Stack {
  char* mapping = nullptr;
  std::size_t mapping_size = 0;
  std::size_t size = 0;
  std::uintptr_t handle = 0;  // of the thread on it, while in use
  Launch launch;

  Stack() = default;
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;
  ~Stack() {
    if (mapping != nullptr) ::munmap(mapping, mapping_size);
  }
  char* usable() const { return mapping + (mapping_size - size); }
  std::size_t thread_size() const { return size - detail::kHandlerStackSize; }
  char* alternate() const { return usable() + thread_size(); }
};

std::error_code map_stack(std::size_t size, std::unique_ptr<Stack>& stack) {
  const std::size_t guard = page_size();
  if (size > SIZE_MAX - guard) return std::make_error_code(std::errc::not_enough_memory);
  void* mapping = ::mmap(nullptr, size + guard, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return {errno, std::generic_category()};
  auto mapped = std::make_unique<Stack>();
  mapped->mapping = static_cast<char*>(mapping);
  mapped->mapping_size = size + guard;
  mapped->size = size;
  if (::mprotect(mapping, guard, PROT_NONE) != 0) return {errno, std::generic_category()};
  stack = std::move(mapped);
  return {};
}

// Case threads run on stacks of our own, kept for the next case once a thread is joined.
// A stack from the C library's own cache has its pages discarded when its thread ends,
// which costs a system call, a TLB flush on every processor running the process, and
// page faults again in the next case; a kept stack stays mapped and warm. There are
// never more stacks than threads running at once.
class OsSpawner final : public ThreadSpawner {
 public:
  std::error_code spawn(const ThreadSpec& spec, std::uintptr_t& handle) override {
    detail::install_fault_handlers();
    std::unique_ptr<Stack> stack;
    if (const std::error_code error = take_stack(thread_stack_size(spec.stack_size), stack))
      return error;
    stack->launch =
        Launch{&spec, reinterpret_cast<std::uintptr_t>(stack->usable()), stack->alternate()};

    pthread_attr_t attr;
    int error = pthread_attr_init(&attr);
    if (error == 0) {
      error = pthread_attr_setstack(&attr, stack->usable(), stack->thread_size());
      pthread_t thread;
      if (error == 0) error = pthread_create(&thread, &attr, trampoline, &stack->launch);
      pthread_attr_destroy(&attr);
      if (error == 0) {
        handle = to_handle(thread);
        stack->handle = handle;
        const std::lock_guard<std::mutex> lock(mutex_);
        in_use_.push_back(std::move(stack));
        return {};
      }
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(std::move(stack));
    return {error, std::generic_category()};
  }

  bool join(std::uintptr_t handle) override {
    void* result = nullptr;
    pthread_join(from_handle(handle), &result);
    // The thread is gone, so nothing runs on its stack any more.
    if (std::unique_ptr<Stack> stack = release(handle)) {
      const std::lock_guard<std::mutex> lock(mutex_);
      free_.push_back(std::move(stack));
    }
    return result == &failure_marker;
  }

  void detach(std::uintptr_t handle) override {
    pthread_detach(from_handle(handle));
    // The thread goes on running on its stack (and may not yet have read its launch
    // record), so neither is ever freed or reused.
    if (std::unique_ptr<Stack> stack = release(handle)) {
      const std::lock_guard<std::mutex> lock(mutex_);
      abandoned_.push_back(std::move(stack));
    }
  }

 private:
  std::error_code take_stack(std::size_t size, std::unique_ptr<Stack>& stack) {
    std::vector<std::unique_ptr<Stack>> other_sizes;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      const auto fits = std::find_if(free_.begin(), free_.end(),
                                     [size](const auto& kept) { return kept->size == size; });
      if (fits != free_.end()) {
        stack = std::move(*fits);
        free_.erase(fits);
        return {};
      }
      // A run asks for one size throughout; kept stacks of another were for an earlier run.
      other_sizes.swap(free_);
    }
    return map_stack(size, stack);
  }

  std::unique_ptr<Stack> release(std::uintptr_t handle) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = std::find_if(in_use_.begin(), in_use_.end(),
                                    [handle](const auto& used) { return used->handle == handle; });
    if (found == in_use_.end()) return nullptr;
    std::unique_ptr<Stack> stack = std::move(*found);
    *found = std::move(in_use_.back());
    in_use_.pop_back();
    return stack;
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<Stack>> free_;
  std::vector<std::unique_ptr<Stack>> in_use_;
  std::vector<std::unique_ptr<Stack>> abandoned_;
};

}  // namespace

ThreadSpawner* detail::new_os_spawner() { return new OsSpawner; }

}  // namespace pell::harness

#endif  // _WIN32
