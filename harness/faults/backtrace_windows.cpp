// Backtraces on Windows through DbgHelp: the stack from the unwind tables, names and
// lines from whatever debug information DbgHelp can read for each module.
#ifdef _WIN32

#include <windows.h>
// After windows.h, which it needs.
#include <dbghelp.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "harness/faults/backtrace.hpp"

namespace pell::harness::detail {

namespace {

// CaptureStackBackTrace takes fewer than 63 frames (skipped ones included) on older
// systems; that is plenty for a failure report.
constexpr std::size_t max_frames = 62;

// DbgHelp is single-threaded: every call goes through this lock.
std::mutex& dbghelp_lock() {
  static std::mutex lock;
  return lock;
}

// Loads the symbols of the process once, on the first backtrace (under the lock).
bool symbols_ready() {
  static const bool ready = [] {
    SymSetOptions(SymGetOptions() | SYMOPT_UNDNAME | SYMOPT_LOAD_LINES | SYMOPT_DEFERRED_LOADS);
    return SymInitialize(GetCurrentProcess(), nullptr, TRUE) != FALSE;
  }();
  return ready;
}

BacktraceFrame symbolise(HANDLE process, std::uintptr_t address) {
  BacktraceFrame frame;
  frame.address = address;
  alignas(SYMBOL_INFO) char storage[sizeof(SYMBOL_INFO) + MAX_SYM_NAME];
  auto* const symbol = reinterpret_cast<SYMBOL_INFO*>(storage);
  symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
  symbol->MaxNameLen = MAX_SYM_NAME;
  DWORD64 symbol_offset = 0;
  if (SymFromAddr(process, address, &symbol_offset, symbol))
    frame.function.assign(symbol->Name, symbol->NameLen);
  IMAGEHLP_LINE64 line{};
  line.SizeOfStruct = sizeof(line);
  DWORD line_offset = 0;
  if (SymGetLineFromAddr64(process, address, &line_offset, &line) && line.FileName != nullptr) {
    frame.file = line.FileName;
    frame.line = static_cast<int>(line.LineNumber);
  }
  return frame;
}

}  // namespace

bool backtraces_supported() { return true; }

[[gnu::noinline]] std::string current_backtrace(std::size_t skip_frames) {
  void* addresses[max_frames];
  // One more than asked leaves out this function's own frame.
  const auto skip = static_cast<DWORD>(skip_frames + 1 < max_frames ? skip_frames + 1 : max_frames);
  const USHORT count =
      CaptureStackBackTrace(skip, static_cast<DWORD>(max_frames - skip), addresses, nullptr);
  if (count == 0) return unavailable_backtrace("no frames found");

  const std::lock_guard<std::mutex> hold(dbghelp_lock());
  if (!symbols_ready())
    return unavailable_backtrace("the debug help library could not load the symbols");
  const HANDLE process = GetCurrentProcess();
  std::vector<BacktraceFrame> frames;
  frames.reserve(count);
  for (USHORT i = 0; i < count; ++i) {
    const auto address = reinterpret_cast<std::uintptr_t>(addresses[i]);
    // Past the thread's first frame some unwinders (wine's) go on into values that are
    // no return addresses; the first null or all-ones one marks the end.
    if (address == 0 || address == static_cast<std::uintptr_t>(-1)) break;
    // A return address points after the call; one byte back is still inside it.
    frames.push_back(symbolise(process, address - 1));
  }
  return format_backtrace(std::move(frames));
}

// A stopped thread is parked by the exception filter or suspended from outside; neither
// takes its frames here yet.
std::size_t capture_interrupted_frames(std::span<std::uintptr_t>) { return 0; }

std::string stopped_thread_backtrace(std::span<const std::uintptr_t>) {
  return unavailable_backtrace("stopped threads are not traced on this platform");
}

}  // namespace pell::harness::detail

#endif
