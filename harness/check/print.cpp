// The texts of the values a check shows: quoted and escaped texts, numbers, pointers.
#include "pell/harness/print.hpp"

#include <array>
#include <charconv>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "pell/text/utf8.hpp"

namespace pell::harness::detail {

namespace {

template <class F>
std::string shortest_text(F value) {
  // Enough for the longest shortest form of any of the three types.
  std::array<char, 64> text{};
  const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{}) return "<unprintable floating point value>";
  return std::string(text.data(), end);
}

// Appends code point `cp` as UTF-8; one that no UTF-8 can hold (a surrogate, a value
// past U+10FFFF) as U+FFFD, as ill-formed narrow text is shown.
void append_utf8(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string from_utf32(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char32_t cp : text) append_utf8(out, cp);
  return out;
}

std::string from_utf16(std::u16string_view text) {
  return utf8::from_utf16(text, utf8::Utf16Policy::Lenient).value_or(std::string());
}

// A wide text behind the prefix of its literals, escaped as a narrow text is.
std::string prefixed(std::string_view prefix, std::string_view utf8_text) {
  std::string out(prefix);
  utf8::append_debug_quoted(out, utf8_text);
  return out;
}

// The digits of a magnitude, most significant first.
template <class U>
std::string decimal_digits(U magnitude) {
  // 39 digits hold the largest unsigned 128-bit value.
  std::array<char, 40> digits{};
  std::size_t start = digits.size();
  do {
    digits[--start] = static_cast<char>('0' + static_cast<int>(magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  return std::string(digits.data() + start, digits.size() - start);
}

}  // namespace

std::string quoted_text(std::string_view text) { return utf8::debug_quoted(text); }

std::string quoted_text(std::wstring_view text) {
  // wchar_t holds UTF-16 code units where it is 16 bits wide (Windows), code points elsewhere.
  if constexpr (sizeof(wchar_t) == sizeof(char16_t)) {
    std::u16string units(text.size(), u'\0');
    for (std::size_t i = 0; i < text.size(); ++i) units[i] = static_cast<char16_t>(text[i]);
    return prefixed("L", from_utf16(units));
  } else {
    std::u32string points(text.size(), U'\0');
    for (std::size_t i = 0; i < text.size(); ++i) points[i] = static_cast<char32_t>(text[i]);
    return prefixed("L", from_utf32(points));
  }
}

std::string quoted_text(std::u8string_view text) {
  // The bytes as they are; ill-formed UTF-8 shows as U+FFFD, as in a narrow text.
  return prefixed("u8", std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

std::string quoted_text(std::u16string_view text) { return prefixed("u", from_utf16(text)); }

std::string quoted_text(std::u32string_view text) { return prefixed("U", from_utf32(text)); }

std::string quoted_char(char c) {
  // The text escapes put a backslash before a double quote; between single quotes it is
  // the single quote that needs one.
  const std::string text = utf8::debug_quoted(std::string_view(&c, 1));
  const std::string_view inner = std::string_view(text).substr(1, text.size() - 2);
  if (inner == "\\\"") return "'\"'";
  if (inner == "'") return "'\\''";
  return "'" + std::string(inner) + "'";
}

std::string signed_text(long long value) { return std::to_string(value); }
std::string unsigned_text(unsigned long long value) { return std::to_string(value); }

#if defined(__SIZEOF_INT128__)
std::string signed_text(int128 value) {
  // The magnitude of the most negative value is one past the largest positive one, so it
  // is taken in the unsigned type.
  if (value >= 0) return decimal_digits(static_cast<uint128>(value));
  return "-" + decimal_digits(uint128{0} - static_cast<uint128>(value));
}

std::string unsigned_text(uint128 value) { return decimal_digits(value); }
#endif
std::string floating_text(float value) { return shortest_text(value); }
std::string floating_text(double value) { return shortest_text(value); }
std::string floating_text(long double value) { return shortest_text(value); }

std::string unprintable_text(std::size_t size) {
  return "<unprintable value of " + std::to_string(size) + (size == 1 ? " byte>" : " bytes>");
}

std::string pointer_text(const void* pointer) {
  if (pointer == nullptr) return "null";
  std::ostringstream out;
  out << pointer;
  return std::move(out).str();
}

}  // namespace pell::harness::detail
