// Backtraces on POSIX systems through GCC's libbacktrace, which reads the program's
// DWARF debug information (and falls back to the symbol table) without starting a
// process or loading a library. A stopped thread's frames are taken in its signal handler
// by the compiler runtime's unwinder, which allocates nothing, and symbolised later by
// the driver. Builds without libbacktrace say so in one line.
#ifndef _WIN32

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/faults/backtrace.hpp"

#ifdef PELL_HAVE_LIBBACKTRACE
#include <backtrace.h>
#include <pthread.h>
#include <signal.h>
#include <unwind.h>
#endif

namespace pell::harness::detail {

#ifdef PELL_HAVE_LIBBACKTRACE

namespace {

// Deep recursion would otherwise bury the report under its own frames.
constexpr std::size_t max_frames = 128;

struct Capture {
  std::vector<std::uintptr_t> addresses;
  std::vector<BacktraceFrame> frames;
  std::string error;
};

void on_error(void* data, const char* message, int errnum) {
  // -1 means the information is missing, which the frame shows by itself.
  if (errnum == -1) return;
  auto& capture = *static_cast<Capture*>(data);
  if (capture.error.empty() && message != nullptr) capture.error = message;
}

int on_address(void* data, std::uintptr_t address) {
  auto& capture = *static_cast<Capture*>(data);
  // libbacktrace ends some stacks with an all-ones address.
  if (address == 0 || address == static_cast<std::uintptr_t>(-1)) return 0;
  capture.addresses.push_back(address);
  return capture.addresses.size() < max_frames ? 0 : 1;
}

// Called once per function at `address`, inlined ones first.
int on_line(void* data, std::uintptr_t address, const char* file, int line, const char* function) {
  auto& capture = *static_cast<Capture*>(data);
  if (function == nullptr && file == nullptr) return 0;
  capture.frames.push_back({address, function ? function : "", file ? file : "", file ? line : 0});
  return 0;
}

void on_symbol(void* data, std::uintptr_t address, const char* symbol, std::uintptr_t,
               std::uintptr_t) {
  auto& capture = *static_cast<Capture*>(data);
  if (symbol != nullptr) capture.frames.push_back({address, symbol, "", 0});
}

// One state for the process, made on the first backtrace; libbacktrace never frees it.
backtrace_state* shared_state(std::string& error) {
  static std::string creation_error;
  static backtrace_state* const state = [] {
    return backtrace_create_state(
        nullptr, /*threaded=*/1,
        [](void*, const char* message, int) {
          if (message != nullptr) creation_error = message;
        },
        nullptr);
  }();
  if (state == nullptr) error = creation_error.empty() ? "no backtrace state" : creation_error;
  return state;
}

// One backtrace at a time: libbacktrace's own lock-free sharing between threads is
// invisible to ThreadSanitizer, and failures at the same instant are rare enough.
std::mutex& backtrace_lock() {
  static std::mutex lock;
  return lock;
}

// Set while the thread holds backtrace_lock: a thread stopped then keeps the lock for
// good, so its own backtrace must not wait for it.
thread_local volatile bool holds_backtrace_lock = false;

// Names and lines of `capture.addresses`, into `capture.frames`.
void symbolise(backtrace_state* state, Capture& capture) {
  // Debug information first; the symbol table for code without it; the bare address
  // when neither knows it.
  for (const std::uintptr_t address : capture.addresses) {
    const std::size_t known = capture.frames.size();
    backtrace_pcinfo(state, address, on_line, on_error, &capture);
    const std::size_t found = capture.frames.size();
    // The debug information names functions of internal linkage by their bare names;
    // the symbol table's mangled name of the enclosing (last, not inlined) function
    // tells their namespace and class too.
    if (found == known || capture.frames.back().function.rfind("_Z", 0) != 0) {
      backtrace_syminfo(state, address, on_symbol, on_error, &capture);
    }
    if (capture.frames.size() > found && found > known) {
      BacktraceFrame symbol = std::move(capture.frames.back());
      capture.frames.pop_back();
      if (symbol.function.rfind("_Z", 0) == 0)
        capture.frames.back().function = std::move(symbol.function);
    }
    if (capture.frames.size() == known) capture.frames.push_back({address, "", "", 0});
  }
}

// Where capture_interrupted_frames writes, and whether it has reached the interrupted
// frame yet.
struct FrameWalk {
  std::span<std::uintptr_t> frames;
  std::size_t count = 0;
  bool past_handler = false;
};

_Unwind_Reason_Code on_frame(_Unwind_Context* context, void* data) {
  auto& walk = *static_cast<FrameWalk*>(data);
  int exact = 0;
  std::uintptr_t address = _Unwind_GetIPInfo(context, &exact);
  // Every frame but one holds a return address, past its call; the frame below a signal
  // frame holds the interrupted instruction itself. That is where the thread stopped:
  // the frames before it are the handler's.
  if (!walk.past_handler) {
    if (exact == 0) return _URC_NO_REASON;
    walk.past_handler = true;
  }
  if (address == 0 || address == static_cast<std::uintptr_t>(-1)) return _URC_END_OF_STACK;
  // One byte back is still the call, as backtrace_simple reports it.
  if (exact == 0) --address;
  walk.frames[walk.count++] = address;
  return walk.count < walk.frames.size() ? _URC_NO_REASON : _URC_END_OF_STACK;
}

}  // namespace

bool backtraces_supported() { return true; }

[[gnu::noinline]] std::string current_backtrace(std::size_t skip_frames) {
  const std::lock_guard<std::mutex> hold(backtrace_lock());
  holds_backtrace_lock = true;
  struct Release {
    ~Release() { holds_backtrace_lock = false; }
  } release;
  std::string error;
  backtrace_state* const state = shared_state(error);
  if (state == nullptr) return unavailable_backtrace(error);
  Capture capture;
  // Skipping 0 keeps this function's own frame; one more leaves it out.
  backtrace_simple(state, static_cast<int>(skip_frames + 1), on_address, on_error, &capture);
  if (capture.addresses.empty()) {
    return unavailable_backtrace(capture.error.empty() ? "no frames found" : capture.error);
  }
  symbolise(state, capture);
  return format_backtrace(std::move(capture.frames));
}

std::size_t capture_interrupted_frames(std::span<std::uintptr_t> frames) {
  if (holds_backtrace_lock || frames.empty()) return 0;
  // A damaged stack can make the unwinder itself fault. Unblocked, that fault reaches
  // the fault handler again, which then posts the stop without frames; blocked, it
  // would end the process without a word.
  sigset_t faults;
  sigset_t previous;
  sigemptyset(&faults);
  sigaddset(&faults, SIGSEGV);
  sigaddset(&faults, SIGBUS);
  pthread_sigmask(SIG_UNBLOCK, &faults, &previous);
  FrameWalk walk{frames};
  _Unwind_Backtrace(on_frame, &walk);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return walk.count;
}

std::string stopped_thread_backtrace(std::span<const std::uintptr_t> frames) {
  if (frames.empty())
    return unavailable_backtrace("the stopped thread's stack could not be followed");
  const std::lock_guard<std::mutex> hold(backtrace_lock());
  std::string error;
  backtrace_state* const state = shared_state(error);
  if (state == nullptr) return unavailable_backtrace(error);
  Capture capture;
  capture.addresses.assign(frames.begin(), frames.end());
  symbolise(state, capture);
  return format_backtrace(std::move(capture.frames));
}

#else

namespace {

constexpr std::string_view kNoLibbacktrace = "this build was made without GCC's libbacktrace";

}  // namespace

bool backtraces_supported() { return false; }

std::string current_backtrace(std::size_t) { return unavailable_backtrace(kNoLibbacktrace); }

std::size_t capture_interrupted_frames(std::span<std::uintptr_t>) { return 0; }

std::string stopped_thread_backtrace(std::span<const std::uintptr_t>) {
  return unavailable_backtrace(kNoLibbacktrace);
}

#endif

}  // namespace pell::harness::detail

#endif
