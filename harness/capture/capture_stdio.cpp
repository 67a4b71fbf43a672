// C stdio under capture. With the GNU C library, `stdout` and `stderr` are replaced by
// unbuffered cookie streams that write through route_output: a buffer in the stream
// would be shared by every thread, and output must reach the buffer of the thread that
// wrote it. Such a stream takes no wide output, so this is done only in a program whose
// wide calls are taken over (capture_wide.cpp, harness/interposer). The C runtime of
// Windows has no such stream: there the program's output calls are taken over at link
// time (harness/interposer/stdio_wrap_windows.cpp) and route what they write to `stdout`
// and `stderr` once capture is on. Other C libraries: C stdio is left alone.
#include <atomic>
#include <cstdio>
#include <string_view>

#include "harness/capture/capture.hpp"
#include "harness/capture/case_output.hpp"

#if defined(__GLIBC__)
#include <sys/types.h>
#endif

namespace pell::harness::detail {

namespace {

std::atomic<bool> wide_taken_over{false};
std::atomic<bool> windows_taken_over{false};
std::atomic<std::FILE*> captured_out{nullptr};
std::atomic<std::FILE*> captured_err{nullptr};

#if defined(__GLIBC__)

template <int Fd>
ssize_t write_routed(void*, const char* bytes, std::size_t count) {
  route_output(Fd, std::string_view(bytes, count));
  return static_cast<ssize_t>(count);
}

std::FILE* routed_stream(cookie_write_function_t* write) {
  cookie_io_functions_t functions{};
  functions.write = write;
  std::FILE* stream = fopencookie(nullptr, "w", functions);
  if (stream != nullptr && std::setvbuf(stream, nullptr, _IONBF, 0) != 0) {
    std::fclose(stream);
    stream = nullptr;
  }
  return stream;
}

#endif

}  // namespace

void note_wide_stdio_taken_over() { wide_taken_over.store(true); }

void note_windows_stdio_taken_over() { windows_taken_over.store(true); }

bool install_stdio_capture() {
#if defined(_WIN32)
  if (!windows_taken_over.load()) return false;
  static const bool installed = [] {
    // What the streams hold goes out first, in order; from now on the taken-over calls
    // route what is written to them, and the streams themselves are never written again.
    std::fflush(stdout);
    std::fflush(stderr);
    captured_out.store(stdout);
    captured_err.store(stderr);
    return true;
  }();
  return installed;
#elif defined(__GLIBC__)
  if (!wide_taken_over.load()) return false;
  static const bool installed = [] {
    std::FILE* out = routed_stream(write_routed<1>);
    std::FILE* err = routed_stream(write_routed<2>);
    if (out == nullptr || err == nullptr) {
      if (out != nullptr) std::fclose(out);
      if (err != nullptr) std::fclose(err);
      return false;
    }
    // What the old streams hold goes out first, in order. They stay open (never written
    // again): a pointer to them taken earlier still works.
    std::fflush(stdout);
    std::fflush(stderr);
    captured_out.store(out);
    captured_err.store(err);
    stdout = out;
    stderr = err;
    return true;
  }();
  return installed;
#else
  return false;
#endif
}

int captured_stream_fd(const std::FILE* stream) {
  if (stream == nullptr) return 0;
  if (stream == captured_out.load(std::memory_order_relaxed)) return 1;
  if (stream == captured_err.load(std::memory_order_relaxed)) return 2;
  return 0;
}

}  // namespace pell::harness::detail
