// Wide C stdio under capture. The GNU C library's cookie streams take no wide output (a
// wide call on one fails or worse), so the wide calls are taken over: aimed at a captured
// stream, the text is formatted here and converted to the locale's multibyte text, as a
// wide stream would convert it; any other stream goes to the C library's own call.
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>
#include <string_view>

#include "harness/capture/capture.hpp"

namespace pell::harness::detail {

namespace {

// Converts `count` wide characters and routes the bytes; false, after routing what
// converted, when a character has no multibyte form in the locale.
bool put_wide(int fd, const wchar_t* text, std::size_t count) {
  std::string bytes;
  const bool converted = wide_to_multibyte(text, count, bytes);
  if (!bytes.empty()) route_output(fd, bytes);
  return converted;
}

}  // namespace

bool wide_to_multibyte(const wchar_t* text, std::size_t count, std::string& bytes) {
  bytes.reserve(bytes.size() + count);
  std::mbstate_t state{};
  char unit[MB_LEN_MAX];
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t size = std::wcrtomb(unit, text[i], &state);
    if (size == static_cast<std::size_t>(-1)) return false;
    bytes.append(unit, size);
  }
  return true;
}

bool format_wide(const wchar_t* format, std::va_list args, WideText& out) {
  // The C library's vswprintf says only that the text did not fit; mingw-w64's says how
  // long it is, as snprintf does. The buffer grows until it fits, up to a bound past
  // which the failure must be the format's own.
  constexpr std::size_t kLargest = std::size_t{1} << 24;
  wchar_t* buffer = out.small;
  std::size_t capacity = sizeof out.small / sizeof out.small[0];
  for (;;) {
    std::va_list attempt;
    va_copy(attempt, args);
    const int length = std::vswprintf(buffer, capacity, format, attempt);
    va_end(attempt);
    if (length >= 0 && static_cast<std::size_t>(length) < capacity) {
      out.text = std::wstring_view(buffer, static_cast<std::size_t>(length));
      return true;
    }
    if (capacity >= kLargest) return false;
    capacity = length > 0 ? static_cast<std::size_t>(length) + 1 : capacity * 4;
    out.large = std::make_unique<wchar_t[]>(capacity);
    buffer = out.large.get();
  }
}

bool captured_vfwprintf(std::FILE* stream, const wchar_t* format, std::va_list args, int& result) {
  const int fd = captured_stream_fd(stream);
  if (fd == 0) return false;
  WideText formatted;
  if (!format_wide(format, args, formatted)) {
    result = -1;
    return true;
  }
  const std::wstring_view text = formatted.text;
  result = put_wide(fd, text.data(), text.size()) ? static_cast<int>(text.size()) : -1;
  return true;
}

bool captured_fputws(const wchar_t* text, std::FILE* stream, int& result) {
  const int fd = captured_stream_fd(stream);
  if (fd == 0) return false;
  result = put_wide(fd, text, std::wcslen(text)) ? 0 : -1;
  if (result != 0) errno = EILSEQ;
  return true;
}

bool captured_fputwc(wchar_t wide, std::FILE* stream, std::wint_t& result) {
  const int fd = captured_stream_fd(stream);
  if (fd == 0) return false;
  if (put_wide(fd, &wide, 1)) {
    result = static_cast<std::wint_t>(wide);
  } else {
    result = WEOF;
    errno = EILSEQ;
  }
  return true;
}

}  // namespace pell::harness::detail
