// ASCII-level text rules shared by the parser engine and the harness: white space and
// unsigned decimal numbers. Header-only, so every library can use them without linking.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>
#include <variant>

#include "pell/text/language.hpp"

namespace pell::ascii {

/// Space, tab, line feed, carriage return, vertical tab or form feed.
constexpr bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

/// `text` without leading and trailing white space.
constexpr std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

/// Why a text is not a number: empty, a character other than a digit, or too large.
enum class NumberError : std::uint8_t { Empty, InvalidDigit, TooLarge };

/// The reason text a refusal quotes for `error`.
constexpr std::string_view number_error_text(NumberError error) {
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

/// Reads an optional "+" followed by one or more decimal digits, nothing else, of at most
/// `max`. A text with any character other than those is InvalidDigit, even when its
/// digits would pass `max`: what is wrong with the text's form is named first.
constexpr std::variant<std::uint64_t, NumberError> parse_unsigned(
    std::string_view text, std::uint64_t max = std::numeric_limits<std::uint64_t>::max()) {
  if (text.empty()) return NumberError::Empty;
  const std::string_view digits = text.front() == '+' ? text.substr(1) : text;
  // A lone sign is a malformed number, not an empty one.
  if (digits.empty()) return NumberError::InvalidDigit;
  for (char c : digits) {
    if (c < '0' || c > '9') return NumberError::InvalidDigit;
  }
  std::uint64_t value = 0;
  for (char c : digits) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (digit > max || value > (max - digit) / 10) return NumberError::TooLarge;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace pell::ascii
