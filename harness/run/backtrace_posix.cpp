// Backtraces on POSIX systems through GCC's libbacktrace, which reads the program's
// DWARF debug information (and falls back to the symbol table) without starting a
// process or loading a library. Builds without it say so in one line.
#ifndef _WIN32

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "harness/run/backtrace.hpp"

#ifdef PELL_HAVE_LIBBACKTRACE
#include <backtrace.h>
#endif

namespace harness::detail {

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

}  // namespace

bool backtraces_supported() { return true; }

[[gnu::noinline]] std::string current_backtrace(std::size_t skip_frames) {
  // One backtrace at a time: libbacktrace's own lock-free sharing between threads is
  // invisible to ThreadSanitizer, and failures at the same instant are rare enough.
  static std::mutex lock;
  const std::lock_guard<std::mutex> hold(lock);
  std::string error;
  backtrace_state* const state = shared_state(error);
  if (state == nullptr) return unavailable_backtrace(error);
  Capture capture;
  // Skipping 0 keeps this function's own frame; one more leaves it out.
  backtrace_simple(state, static_cast<int>(skip_frames + 1), on_address, on_error, &capture);
  if (capture.addresses.empty()) {
    return unavailable_backtrace(capture.error.empty() ? "no frames found" : capture.error);
  }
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
  return format_backtrace(std::move(capture.frames));
}

#else

bool backtraces_supported() { return false; }

std::string current_backtrace(std::size_t) {
  return unavailable_backtrace("this build was made without GCC's libbacktrace");
}

#endif

}  // namespace harness::detail

#endif
