// The next image on POSIX systems: an exec of the running program with the same
// arguments, the environment the run started with and the journal's descriptor.
#ifndef _WIN32

#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "harness/options/options.hpp"
#include "harness/run/platform.hpp"
#include "harness/run/rescue.hpp"
#include "harness/run/resume.hpp"
#include "harness/run/start_config.hpp"

extern char** environ;

namespace pell::harness::detail {

namespace {

// Built before the run, so the rescue itself only reads it.
struct NextImage {
  std::string program;             // where /proc said the program was, should /proc/self/exe fail
  std::vector<std::string> texts;  // the arguments
  std::string journal;             // the variable that hands the journal over
  int directory = -1;              // where the run started: a case may have changed directory since
  std::vector<char*> argv;
  std::vector<char*> envp;
};

NextImage* next_image = nullptr;

}  // namespace

bool prepare_next_image(const Journal& journal) {
  auto* image = next_image != nullptr ? next_image : new NextImage;
  next_image = image;  // never freed: a rescue may read it until the process ends
  image->argv.clear();
  image->texts.clear();
  if (char* const* startup = startup_argument_vector()) {
    // The C library's own vector lives as long as the process.
    for (char* const* arg = startup; *arg != nullptr; ++arg) image->argv.push_back(*arg);
  } else {
    std::optional<std::vector<std::string>> args = process_args();
    if (!args) return false;
    image->texts = std::move(*args);
    for (std::string& text : image->texts) image->argv.push_back(text.data());
  }
  if (image->argv.empty()) return false;
  if (image->directory < 0) image->directory = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  image->program = length > 0 ? std::string(path, static_cast<std::size_t>(length))
                              : std::string(image->argv.front());
  image->journal = std::string(env_var::kRescueJournal) + "=" + journal.handle_text();
  image->argv.push_back(nullptr);
  // The environment's own texts: the C library never frees one that setenv replaced or
  // unsetenv removed, so pointers to them stay good. A journal handed over was taken out
  // of it when this image adopted it.
  image->envp.clear();
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    image->envp.push_back(*entry);
  image->envp.push_back(image->journal.data());
  image->envp.push_back(nullptr);
  return true;
}

void start_next_image(const Journal& journal) {
  if (next_image == nullptr) return;
  const int fd = static_cast<int>(journal.mapping().handle);
  ::fcntl(fd, F_SETFD, 0);
  // The outputs handed on open go on too.
  for (const std::atomic<std::int64_t>& handed : journal.header().handed) {
    const std::int64_t fd = handed.load();
    if (fd >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, 0);
  }
  // The new image starts with this thread's signal mask: a fault handler's blocked
  // signal would otherwise stay blocked there for good.
  sigset_t none;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
  // Relative paths of the run (the log file, the report copy) mean what they meant.
  if (next_image->directory >= 0) static_cast<void>(::fchdir(next_image->directory));
  ::execve("/proc/self/exe", next_image->argv.data(), next_image->envp.data());
  ::execve(next_image->program.c_str(), next_image->argv.data(), next_image->envp.data());
}

void forget_handed_over_journal() { ::unsetenv(std::string(env_var::kRescueJournal).c_str()); }

namespace {

// The time limit of a case the driver cannot watch: one it runs on its own thread (no
// thread could be started for it), or one whose thread it waits to end. A timer, since
// nothing else is left to watch the clock.
timer_t limit_timer;
bool limit_timer_made = false;
std::atomic<std::uintptr_t> limited_case{0};

int limit_signal() { return SIGRTMIN + 3; }

void on_limit(int) {
  const std::uintptr_t token = limited_case.load();
  if (token != 0) rescue_run(RescueKind::Timeout, 0, {&token, 1});
}

}  // namespace

bool arm_case_time_limit(std::chrono::nanoseconds limit, std::uintptr_t token) {
  static const bool handled = [] {
    struct sigaction action = {};
    action.sa_handler = on_limit;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    return ::sigaction(limit_signal(), &action, nullptr) == 0;
  }();
  if (!handled) return false;
  if (!limit_timer_made) {
    sigevent event = {};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = limit_signal();
    if (::timer_create(CLOCK_MONOTONIC, &event, &limit_timer) != 0) return false;
    limit_timer_made = true;
  }
  limited_case.store(token);
  itimerspec when = {};
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
  when.it_value.tv_sec = static_cast<time_t>(seconds.count());
  when.it_value.tv_nsec = static_cast<long>((limit - seconds).count());
  if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
  return ::timer_settime(limit_timer, 0, &when, nullptr) == 0;
}

void disarm_case_time_limit() {
  limited_case.store(0);
  if (!limit_timer_made) return;
  const itimerspec never = {};
  ::timer_settime(limit_timer, 0, &never, nullptr);
}

void rescue_pause() {
  timespec pause{0, 1000000};
  ::nanosleep(&pause, nullptr);
}

namespace {

// The loaded module that holds `address`: where it starts and how far it reaches.
struct Module {
  std::uintptr_t address = 0;
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;
};

int find_module(dl_phdr_info* info, std::size_t, void* data) {
  auto& module = *static_cast<Module*>(data);
  std::uintptr_t low = UINTPTR_MAX;
  std::uintptr_t high = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    if (start < low) low = start;
    if (start + segment.p_memsz > high) high = start + segment.p_memsz;
  }
  if (module.address < low || module.address >= high) return 0;
  module.low = low;
  module.high = high;
  return 1;
}

}  // namespace

void relocate_frames(std::span<std::uintptr_t> frames, std::uint64_t anchor) {
  Module module;
  module.address = reinterpret_cast<std::uintptr_t>(&rescue_run);
  if (anchor == 0 || ::dl_iterate_phdr(find_module, &module) == 0) return;
  // The same program, placed elsewhere: the earlier image's copy began as far below its
  // anchor as this one begins below its own.
  const std::uintptr_t old_low =
      static_cast<std::uintptr_t>(anchor) - (module.address - module.low);
  const std::uintptr_t size = module.high - module.low;
  for (std::uintptr_t& frame : frames) {
    if (frame >= old_low && frame - old_low < size) frame = frame - old_low + module.low;
  }
}

}  // namespace pell::harness::detail

#endif  // _WIN32
