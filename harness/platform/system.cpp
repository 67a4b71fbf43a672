// Processor count, signals, the log file and the process's own argument vector.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "text/windows_args.hpp"
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#if defined(__linux__)
#include <sched.h>
#include <semaphore.h>
#include <time.h>
#endif
#endif

#include "harness/platform/system.hpp"
#include "harness/platform/threads.hpp"
#include "harness/reports/report_output.hpp"

namespace pell::harness {

namespace detail {

std::string_view os_thread_name(std::string_view name, std::size_t limit) {
  if (name.size() <= limit) return name;
  std::size_t cut = limit;
  // Back up over UTF-8 continuation bytes so no character is split.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

std::int64_t current_process_id() {
#ifdef _WIN32
  return static_cast<std::int64_t>(GetCurrentProcessId());
#else
  return static_cast<std::int64_t>(::getpid());
#endif
}

std::size_t available_parallelism() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
#endif
  return std::thread::hardware_concurrency();
}

void ignore_broken_pipe_signal() {
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
  // Past a file-size limit a write then fails with EFBIG, an I/O error like any other.
#ifdef SIGXFSZ
  std::signal(SIGXFSZ, SIG_IGN);
#endif
}

void reserve_standard_descriptors() {
#ifndef _WIN32
  // A closed standard descriptor would be taken by the next file opened (the log file
  // on descriptor 2 would receive standard error). /dev/null opened read-only holds the
  // number; writes to it still fail, as they would on the closed descriptor.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = ::open("/dev/null", O_RDONLY);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
#endif
}

void advise_large_buffer([[maybe_unused]] void* data, [[maybe_unused]] std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Only whole pages inside the buffer: the advice applies to the pages it names.
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) / page * page;
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

int divert_standard_output() {
  // C stdio that is not captured may hold bytes for standard output: they go first.
  std::fflush(stdout);
#ifdef _WIN32
  const int report = ::_dup(1);
  if (report < 0) return -1;
  if (::_dup2(2, 1) != 0) {
    ::_close(report);
    return -1;
  }
  SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
  return report;
#else
  const int report = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (report < 0) return -1;
  if (::dup2(2, 1) < 0) {
    ::close(report);
    return -1;
  }
  return report;
#endif
}

int duplicate_standard_output() {
#ifdef _WIN32
  return -1;
#else
  return ::fcntl(1, F_DUPFD_CLOEXEC, 3);
#endif
}

void point_standard_output_at([[maybe_unused]] int fd) {
#ifndef _WIN32
  std::fflush(stdout);
  if (fd >= 0 && fd != 1) ::dup2(fd, 1);
#endif
}

void restore_standard_output(int report_fd) {
  if (report_fd < 0) return;
  std::fflush(stdout);
#ifdef _WIN32
  if (::_dup2(report_fd, 1) == 0)
    SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(::_get_osfhandle(1)));
  ::_close(report_fd);
#else
  ::dup2(report_fd, 1);
  ::close(report_fd);
#endif
}

std::int64_t report_descriptor_handle(int report_fd) {
#ifdef _WIN32
  return static_cast<std::int64_t>(::_get_osfhandle(report_fd));
#else
  return report_fd;
#endif
}

int adopt_report_descriptor(std::int64_t handle) {
#ifdef _WIN32
  if (handle == -1 || handle == 0) return -1;
  return ::_open_osfhandle(static_cast<std::intptr_t>(handle), _O_WRONLY | _O_BINARY);
#else
  if (handle < 3 || handle > 0x7fffffff) return -1;
  const int fd = static_cast<int>(handle);
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return -1;
  return fd;
#endif
}

namespace {
std::atomic<bool> binary_standard_streams{false};
}  // namespace

void use_binary_standard_streams() {
#ifdef _WIN32
  std::fflush(stdout);
  std::fflush(stderr);
  ::_setmode(1, _O_BINARY);
  ::_setmode(2, _O_BINARY);
  binary_standard_streams.store(true);
#endif
}

bool standard_streams_binary() { return binary_standard_streams.load(std::memory_order_relaxed); }

void ResultQueue::push_locked(std::size_t index) noexcept {
  items_[(head_ + count_) % items_.size()] = index;
  ++count_;
}

std::size_t ResultQueue::pop_locked() noexcept {
  const std::size_t index = items_[head_];
  head_ = (head_ + 1) % items_.size();
  --count_;
  return index;
}

#ifdef _WIN32

struct ResultQueue::Sync {
  SRWLOCK lock;
  CONDITION_VARIABLE ready;
};

ResultQueue::ResultQueue(std::size_t capacity)
    : sync_(std::make_unique<Sync>()), items_(capacity == 0 ? 1 : capacity) {
  InitializeSRWLock(&sync_->lock);
  InitializeConditionVariable(&sync_->ready);
}

ResultQueue::~ResultQueue() = default;

void ResultQueue::push(std::size_t index) noexcept {
  AcquireSRWLockExclusive(&sync_->lock);
  push_locked(index);
  ReleaseSRWLockExclusive(&sync_->lock);
  WakeConditionVariable(&sync_->ready);
}

std::optional<std::size_t> ResultQueue::pop(std::optional<Clock::time_point> deadline) {
  AcquireSRWLockExclusive(&sync_->lock);
  while (count_ == 0) {
    DWORD wait_ms = INFINITE;
    if (deadline) {
      const auto now = Clock::now();
      if (now >= *deadline) break;
      // Rounded up, so a wake-up never comes before the deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
      wait_ms = left >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(left);
    }
    SleepConditionVariableSRW(&sync_->ready, &sync_->lock, wait_ms, 0);
  }
  std::optional<std::size_t> index;
  if (count_ != 0) index = pop_locked();
  ReleaseSRWLockExclusive(&sync_->lock);
  return index;
}

void ResultQueue::wake() noexcept {}

#elif defined(__linux__)

// A semaphore counts the queued entries and the wakes: sem_post may be called from a
// signal handler, and like a condition variable it enters the kernel only to wake a
// waiter.
struct ResultQueue::Sync {
  std::mutex mutex;
  sem_t ready;
};

ResultQueue::ResultQueue(std::size_t capacity)
    : sync_(std::make_unique<Sync>()), items_(capacity == 0 ? 1 : capacity) {
  ::sem_init(&sync_->ready, 0, 0);
}

ResultQueue::~ResultQueue() { ::sem_destroy(&sync_->ready); }

void ResultQueue::push(std::size_t index) noexcept {
  {
    std::lock_guard<std::mutex> lock(sync_->mutex);
    push_locked(index);
  }
  ::sem_post(&sync_->ready);
}

void ResultQueue::wake() noexcept { ::sem_post(&sync_->ready); }

std::optional<std::size_t> ResultQueue::pop(std::optional<Clock::time_point> deadline) {
  for (;;) {
    int waited = 0;
    if (!deadline) {
      waited = ::sem_wait(&sync_->ready);
    } else {
      // The steady clock is CLOCK_MONOTONIC here.
      const auto since = deadline->time_since_epoch();
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
      timespec at{};
      at.tv_sec = static_cast<time_t>(seconds.count());
      at.tv_nsec = static_cast<long>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 30)
      waited = ::sem_clockwait(&sync_->ready, CLOCK_MONOTONIC, &at);
#else
      // Without a wait on the steady clock: the same distance on the system clock.
      const auto left = *deadline - Clock::now();
      const auto until = std::chrono::system_clock::now().time_since_epoch() +
                         std::chrono::duration_cast<std::chrono::system_clock::duration>(left);
      const auto whole = std::chrono::duration_cast<std::chrono::seconds>(until);
      at.tv_sec = static_cast<time_t>(whole.count());
      at.tv_nsec = static_cast<long>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(until - whole).count());
      waited = ::sem_timedwait(&sync_->ready, &at);
#endif
    }
    if (waited != 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    // One count per entry and one per wake: a count with no entry was a wake.
    std::lock_guard<std::mutex> lock(sync_->mutex);
    if (count_ == 0) return std::nullopt;
    return pop_locked();
  }
}

#else

struct ResultQueue::Sync {
  std::mutex mutex;
  std::condition_variable ready;
};

ResultQueue::ResultQueue(std::size_t capacity)
    : sync_(std::make_unique<Sync>()), items_(capacity == 0 ? 1 : capacity) {}

ResultQueue::~ResultQueue() = default;

void ResultQueue::push(std::size_t index) noexcept {
  {
    std::lock_guard<std::mutex> lock(sync_->mutex);
    push_locked(index);
  }
  sync_->ready.notify_one();
}

std::optional<std::size_t> ResultQueue::pop(std::optional<Clock::time_point> deadline) {
  std::unique_lock<std::mutex> lock(sync_->mutex);
  const auto has_item = [this] { return count_ != 0; };
  if (!deadline) {
    sync_->ready.wait(lock, has_item);
  } else if (!sync_->ready.wait_until(lock, *deadline, has_item)) {
    return std::nullopt;
  }
  return pop_locked();
}

// A condition variable may not be notified from a signal handler.
void ResultQueue::wake() noexcept {}

#endif

}  // namespace detail

std::uint64_t current_thread_os_id() {
#if defined(_WIN32)
  return GetCurrentThreadId();
#elif defined(SYS_gettid)
  return static_cast<std::uint64_t>(::syscall(SYS_gettid));
#else
  return std::hash<std::thread::id>{}(std::this_thread::get_id());
#endif
}

#if defined(__GLIBC__)
namespace {

// glibc hands every .init_array function the program's argc and argv, so the vector is
// known without /proc (absent in some sandboxes and chroots).
int startup_argc = -1;
char** startup_argv = nullptr;

void keep_startup_args(int argc, char** argv, char** /*envp*/) {
  startup_argc = argc;
  startup_argv = argv;
}

[[gnu::used,
  gnu::section(".init_array")]] void (*const keep_startup_args_entry)(int, char**,
                                                                      char**) = keep_startup_args;

}  // namespace
#endif

namespace detail {

char* const* startup_argument_vector() {
#if defined(__GLIBC__)
  if (startup_argc >= 0 && startup_argv != nullptr) return startup_argv;
#endif
  return nullptr;
}

}  // namespace detail

std::optional<std::vector<std::string>> process_args() {
  std::vector<std::string> args;
#ifdef _WIN32
  args = utf8::windows_args();
#else
#if defined(__GLIBC__)
  if (startup_argc >= 0 && startup_argv != nullptr) {
    for (int i = 0; i < startup_argc && startup_argv[i] != nullptr; ++i)
      args.emplace_back(startup_argv[i]);
    return args;
  }
#endif
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  if (!cmdline) return std::nullopt;
  const std::string bytes{std::istreambuf_iterator<char>(cmdline),
                          std::istreambuf_iterator<char>()};
  // Each argument ends with a zero byte, the last one included.
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    args.emplace_back(bytes, start, end - start);
    start = end + 1;
  }
#endif
  return args;
}

}  // namespace pell::harness
