// The texts of the values a check shows: quoted and escaped texts, numbers, pointers.
#include "harness/print.hpp"

#include <array>
#include <charconv>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "text/utf8.hpp"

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

}  // namespace

std::string quoted_text(std::string_view text) { return utf8::debug_quoted(text); }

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
