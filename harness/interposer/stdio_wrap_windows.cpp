// The C runtime's output calls on Windows, taken over at link time (--wrap): its `stdout`
// and `stderr` cannot be replaced by streams of the harness's own, so what these calls
// write to them is routed where the writing thread's output goes once capture is on
// (capture_stdio.cpp). Any other stream, and the standard ones without capture, get the
// runtime's own call, except that wide text to a standard stream is converted here to
// the locale's multibyte text: the harness keeps descriptors 1 and 2 in binary mode, in
// which the runtime would write the raw UTF-16.
//
// Covered: mingw-w64's own formatting (`__mingw_vfprintf`, `__mingw_vfwprintf`, what
// `printf`, `fprintf`, `vprintf`, `wprintf`, … are in C++), the runtime DLL's `printf`,
// `vprintf`, `fprintf`, `vfprintf` and their wide forms (C compiled without mingw-w64's
// formatting), `puts`, `putchar`, `fputs`, `fputc`, `putc`, `fwrite`, `fputws`, `fputwc`,
// `putwc`, `putwchar`. Not covered: calls the headers import straight from the runtime
// DLL (`_putws`), which no link-time wrap reaches, writes the runtime DLL makes from inside
// itself (its own messages), and calls made from other DLLs.
#ifdef _WIN32

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <string>
#include <string_view>

#include "harness/capture/capture.hpp"
#include "harness/platform/system.hpp"

// The runtime's own calls, under the names --wrap gives them.
extern "C" {
int __real___mingw_vfprintf(std::FILE*, const char*, std::va_list);
int __real___mingw_vfwprintf(std::FILE*, const wchar_t*, std::va_list);
int __real_vfprintf(std::FILE*, const char*, std::va_list);
int __real_vfwprintf(std::FILE*, const wchar_t*, std::va_list);
int __real_fputs(const char*, std::FILE*);
int __real_puts(const char*);
int __real_fputc(int, std::FILE*);
int __real_putc(int, std::FILE*);
int __real_putchar(int);
std::size_t __real_fwrite(const void*, std::size_t, std::size_t, std::FILE*);
int __real_fputws(const wchar_t*, std::FILE*);
std::wint_t __real_fputwc(wchar_t, std::FILE*);
std::wint_t __real_putwc(wchar_t, std::FILE*);
std::wint_t __real_putwchar(wchar_t);
}

namespace {

using pell::harness::detail::captured_stream_fd;
using pell::harness::detail::route_output;

using NarrowFormat = int (*)(std::FILE*, const char*, std::va_list);
using WideFormat = int (*)(std::FILE*, const wchar_t*, std::va_list);

// Formats as vfprintf would, with mingw-w64's C99 formatting.
bool format_narrow(const char* format, std::va_list args, std::string& text) {
  char small[256];
  std::va_list attempt;
  va_copy(attempt, args);
  const int length = std::vsnprintf(small, sizeof small, format, attempt);
  va_end(attempt);
  if (length < 0) return false;
  if (static_cast<std::size_t>(length) < sizeof small) {
    text.assign(small, static_cast<std::size_t>(length));
    return true;
  }
  text.resize(static_cast<std::size_t>(length) + 1);
  va_copy(attempt, args);
  const int written = std::vsnprintf(text.data(), text.size(), format, attempt);
  va_end(attempt);
  if (written != length) return false;
  text.resize(static_cast<std::size_t>(length));
  return true;
}

int narrow_format(std::FILE* stream, const char* format, std::va_list args, NarrowFormat real) {
  const int fd = captured_stream_fd(stream);
  if (fd == 0) return real(stream, format, args);
  std::string text;
  if (!format_narrow(format, args, text)) return -1;
  route_output(fd, text);
  return static_cast<int>(text.size());
}

// Wide text meant for a captured stream, or for a standard stream in binary mode, is
// converted here, then routed or written through the stream as narrow text, in order
// with the stream's other output.
bool standard_stream(std::FILE* stream) {
  return captured_stream_fd(stream) != 0 || ((stream == stdout || stream == stderr) &&
                                             pell::harness::detail::standard_streams_binary());
}

bool write_wide(std::FILE* stream, const wchar_t* text, std::size_t count) {
  std::string bytes;
  const bool converted = pell::harness::detail::wide_to_multibyte(text, count, bytes);
  if (!bytes.empty()) {
    if (const int fd = captured_stream_fd(stream); fd != 0) {
      route_output(fd, bytes);
    } else if (__real_fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size()) {
      return false;
    }
  }
  if (!converted) errno = EILSEQ;
  return converted;
}

int wide_format(std::FILE* stream, const wchar_t* format, std::va_list args, WideFormat real) {
  if (!standard_stream(stream)) return real(stream, format, args);
  pell::harness::detail::WideText formatted;
  if (!pell::harness::detail::format_wide(format, args, formatted)) return -1;
  const std::wstring_view text = formatted.text;
  return write_wide(stream, text.data(), text.size()) ? static_cast<int>(text.size()) : -1;
}

int put_byte(int byte, std::FILE* stream, int (*real)(int, std::FILE*)) {
  const int fd = captured_stream_fd(stream);
  if (fd == 0) return real(byte, stream);
  const char unit = static_cast<char>(byte);
  route_output(fd, std::string_view(&unit, 1));
  return static_cast<unsigned char>(unit);
}

std::wint_t put_wide_char(wchar_t wide, std::FILE* stream,
                          std::wint_t (*real)(wchar_t, std::FILE*)) {
  if (!standard_stream(stream)) return real(wide, stream);
  return write_wide(stream, &wide, 1) ? static_cast<std::wint_t>(wide) : WEOF;
}

}  // namespace

extern "C" {

int __wrap___mingw_vfprintf(std::FILE* stream, const char* format, std::va_list args) {
  return narrow_format(stream, format, args, __real___mingw_vfprintf);
}

int __wrap_vfprintf(std::FILE* stream, const char* format, std::va_list args) {
  return narrow_format(stream, format, args, __real_vfprintf);
}

int __wrap_vprintf(const char* format, std::va_list args) {
  return narrow_format(stdout, format, args, __real_vfprintf);
}

int __wrap_fprintf(std::FILE* stream, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const int result = narrow_format(stream, format, args, __real_vfprintf);
  va_end(args);
  return result;
}

int __wrap_printf(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const int result = narrow_format(stdout, format, args, __real_vfprintf);
  va_end(args);
  return result;
}

int __wrap___mingw_vfwprintf(std::FILE* stream, const wchar_t* format, std::va_list args) {
  return wide_format(stream, format, args, __real___mingw_vfwprintf);
}

int __wrap_vfwprintf(std::FILE* stream, const wchar_t* format, std::va_list args) {
  return wide_format(stream, format, args, __real_vfwprintf);
}

int __wrap_vwprintf(const wchar_t* format, std::va_list args) {
  return wide_format(stdout, format, args, __real_vfwprintf);
}

int __wrap_fwprintf(std::FILE* stream, const wchar_t* format, ...) {
  std::va_list args;
  va_start(args, format);
  const int result = wide_format(stream, format, args, __real_vfwprintf);
  va_end(args);
  return result;
}

int __wrap_wprintf(const wchar_t* format, ...) {
  std::va_list args;
  va_start(args, format);
  const int result = wide_format(stdout, format, args, __real_vfwprintf);
  va_end(args);
  return result;
}

int __wrap_fputs(const char* text, std::FILE* stream) {
  const int fd = captured_stream_fd(stream);
  if (fd == 0) return __real_fputs(text, stream);
  route_output(fd, text);
  return 0;
}

int __wrap_puts(const char* text) {
  const int fd = captured_stream_fd(stdout);
  if (fd == 0) return __real_puts(text);
  // One write, so the line stays whole among other threads' output.
  std::string line(text);
  line += '\n';
  route_output(fd, line);
  return 0;
}

int __wrap_fputc(int byte, std::FILE* stream) { return put_byte(byte, stream, __real_fputc); }

int __wrap_putc(int byte, std::FILE* stream) { return put_byte(byte, stream, __real_putc); }

int __wrap_putchar(int byte) {
  if (captured_stream_fd(stdout) == 0) return __real_putchar(byte);
  return put_byte(byte, stdout, __real_fputc);
}

std::size_t __wrap_fwrite(const void* data, std::size_t size, std::size_t count,
                          std::FILE* stream) {
  const int fd = captured_stream_fd(stream);
  if (fd == 0) return __real_fwrite(data, size, count, stream);
  if (size == 0 || count == 0) return 0;
  route_output(fd, std::string_view(static_cast<const char*>(data), size * count));
  return count;
}

int __wrap_fputws(const wchar_t* text, std::FILE* stream) {
  if (!standard_stream(stream)) return __real_fputws(text, stream);
  return write_wide(stream, text, std::wcslen(text)) ? 0 : -1;
}

std::wint_t __wrap_fputwc(wchar_t wide, std::FILE* stream) {
  return put_wide_char(wide, stream, __real_fputwc);
}

std::wint_t __wrap_putwc(wchar_t wide, std::FILE* stream) {
  return put_wide_char(wide, stream, __real_putwc);
}

std::wint_t __wrap_putwchar(wchar_t wide) {
  if (!standard_stream(stdout)) return __real_putwchar(wide);
  return put_wide_char(wide, stdout, __real_fputwc);
}

}  // extern "C"

// Named undefined on the link line of every program that links the harness, so that
// this file is taken from the archive though nothing calls into it first.
extern "C" [[gnu::used]] const int pell_wrapped_windows_stdio = 0;

namespace {
[[maybe_unused]] const bool taken_over =
    (pell::harness::detail::note_windows_stdio_taken_over(), true);
}  // namespace

#endif  // _WIN32
