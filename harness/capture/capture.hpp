// The routing under capture (capture.cpp), for the streams that feed it.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>
#include <string_view>

namespace pell::harness::detail {

/// Sends `bytes`, written by the calling thread to descriptor `fd` (1 or 2) through any
/// stream, where that thread's output goes: its case's buffer, or the descriptor.
void route_output(int fd, std::string_view bytes);

/// The descriptor (1 or 2) whose writes `stream` carries when it is one of the streams
/// install_stdio_capture put in place of `stdout` and `stderr`; 0 for any other stream.
int captured_stream_fd(const std::FILE* stream);

/// Said, before main, by the code that takes the wide calls over (harness/interposer):
/// only then can `stdout` and `stderr` be replaced, since the C library's own wide calls
/// cannot write to the replacements.
void note_wide_stdio_taken_over();

/// Said, before main, by the code that takes the C runtime's output calls over on Windows
/// (harness/interposer), where `stdout` and `stderr` cannot be replaced: from capture on,
/// what those calls write to them is routed instead.
void note_windows_stdio_taken_over();

/// Converts `count` wide characters to the locale's multibyte text, appending to `bytes`;
/// false, after appending what converted, at a character with no multibyte form.
bool wide_to_multibyte(const wchar_t* text, std::size_t count, std::string& bytes);

/// Where format_wide puts its text: on the stack when it is short, as most are.
struct WideText {
  wchar_t small[256];
  std::unique_ptr<wchar_t[]> large;
  std::wstring_view text;
};

/// Formats a wide text as vfwprintf would into `out.text`; false when the format fails.
bool format_wide(const wchar_t* format, std::va_list args, WideText& out);

/// The wide stdio calls on a captured stream, which the C library cannot make on it (see
/// capture_wide.cpp): each returns false, doing nothing, for any other stream; otherwise it
/// writes and sets `result` to what the C library's call returns.
bool captured_vfwprintf(std::FILE* stream, const wchar_t* format, std::va_list args, int& result);
bool captured_fputws(const wchar_t* text, std::FILE* stream, int& result);
bool captured_fputwc(wchar_t wide, std::FILE* stream, std::wint_t& result);

/// The C library's own wide calls, which the wrappers below hand every other stream to.
struct WideCalls {
  int (*vfwprintf)(std::FILE*, const wchar_t*, std::va_list);
  int (*vfwprintf_chk)(std::FILE*, int, const wchar_t*, std::va_list);
  int (*fputws)(const wchar_t*, std::FILE*);
  std::wint_t (*fputwc)(wchar_t, std::FILE*);
};

}  // namespace pell::harness::detail

// The C library's wide output calls, taken over (under PREFIX) so that those aimed at a
// captured stream are captured and the rest go to `CALLS` (a WideCalls). Defined twice:
// as --wrap targets where the C library is linked in, as the calls themselves where it is
// shared (harness/interposer).
#define PELL_WIDE_STDIO_ENTRIES(PREFIX, CALLS)                                                     \
  extern "C" int PREFIX##vfwprintf(std::FILE* stream, const wchar_t* format, std::va_list args) {  \
    int result = 0;                                                                                \
    if (::pell::harness::detail::captured_vfwprintf(stream, format, args, result)) return result;  \
    if ((CALLS).vfwprintf == nullptr) return -1;                                                   \
    return (CALLS).vfwprintf(stream, format, args);                                                \
  }                                                                                                \
  extern "C" int PREFIX##__vfwprintf_chk(std::FILE* stream, int flag, const wchar_t* format,       \
                                         std::va_list args) {                                      \
    int result = 0;                                                                                \
    if (::pell::harness::detail::captured_vfwprintf(stream, format, args, result)) return result;  \
    if ((CALLS).vfwprintf_chk == nullptr) return -1;                                               \
    return (CALLS).vfwprintf_chk(stream, flag, format, args);                                      \
  }                                                                                                \
  extern "C" int PREFIX##vwprintf(const wchar_t* format, std::va_list args) {                      \
    return PREFIX##vfwprintf(stdout, format, args);                                                \
  }                                                                                                \
  extern "C" int PREFIX##__vwprintf_chk(int flag, const wchar_t* format, std::va_list args) {      \
    return PREFIX##__vfwprintf_chk(stdout, flag, format, args);                                    \
  }                                                                                                \
  extern "C" int PREFIX##fwprintf(std::FILE* stream, const wchar_t* format, ...) {                 \
    std::va_list args;                                                                             \
    va_start(args, format);                                                                        \
    const int result = PREFIX##vfwprintf(stream, format, args);                                    \
    va_end(args);                                                                                  \
    return result;                                                                                 \
  }                                                                                                \
  extern "C" int PREFIX##__fwprintf_chk(std::FILE* stream, int flag, const wchar_t* format, ...) { \
    std::va_list args;                                                                             \
    va_start(args, format);                                                                        \
    const int result = PREFIX##__vfwprintf_chk(stream, flag, format, args);                        \
    va_end(args);                                                                                  \
    return result;                                                                                 \
  }                                                                                                \
  extern "C" int PREFIX##wprintf(const wchar_t* format, ...) {                                     \
    std::va_list args;                                                                             \
    va_start(args, format);                                                                        \
    const int result = PREFIX##vfwprintf(stdout, format, args);                                    \
    va_end(args);                                                                                  \
    return result;                                                                                 \
  }                                                                                                \
  extern "C" int PREFIX##__wprintf_chk(int flag, const wchar_t* format, ...) {                     \
    std::va_list args;                                                                             \
    va_start(args, format);                                                                        \
    const int result = PREFIX##__vfwprintf_chk(stdout, flag, format, args);                        \
    va_end(args);                                                                                  \
    return result;                                                                                 \
  }                                                                                                \
  extern "C" int PREFIX##fputws(const wchar_t* text, std::FILE* stream) {                          \
    int result = 0;                                                                                \
    if (::pell::harness::detail::captured_fputws(text, stream, result)) return result;             \
    if ((CALLS).fputws == nullptr) return -1;                                                      \
    return (CALLS).fputws(text, stream);                                                           \
  }                                                                                                \
  extern "C" std::wint_t PREFIX##fputwc(wchar_t wide, std::FILE* stream) {                         \
    std::wint_t result = 0;                                                                        \
    if (::pell::harness::detail::captured_fputwc(wide, stream, result)) return result;             \
    if ((CALLS).fputwc == nullptr) return WEOF;                                                    \
    return (CALLS).fputwc(wide, stream);                                                           \
  }                                                                                                \
  extern "C" std::wint_t PREFIX##putwc(wchar_t wide, std::FILE* stream) {                          \
    return PREFIX##fputwc(wide, stream);                                                           \
  }                                                                                                \
  extern "C" std::wint_t PREFIX##putwchar(wchar_t wide) { return PREFIX##fputwc(wide, stdout); }
