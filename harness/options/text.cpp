// Number and UTF-8 rules shared by the command line and the environment settings.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <variant>

#include "harness/options.hpp"

namespace harness {

std::string_view number_error_text(NumberError error) {
  switch (error) {
    case NumberError::Empty:
      return "cannot parse integer from empty string";
    case NumberError::InvalidDigit:
      return "invalid digit found in string";
    case NumberError::TooLarge:
      return "number too large to fit in target type";
  }
  return "invalid digit found in string";
}

std::variant<std::uint64_t, NumberError> parse_unsigned(std::string_view text) {
  if (text.empty()) return NumberError::Empty;
  std::string_view digits = text.front() == '+' ? text.substr(1) : text;
  // A lone sign is a malformed number, not an empty one.
  if (digits.empty()) return NumberError::InvalidDigit;
  for (char c : digits) {
    if (c < '0' || c > '9') return NumberError::InvalidDigit;
  }
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (char c : digits) {
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return NumberError::TooLarge;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace harness
