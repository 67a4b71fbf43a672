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

namespace {

struct Utf8Step {
  std::size_t length;  // bytes taken: the whole sequence, or the ill-formed prefix
  bool valid;
};

bool in_range(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

// Decodes one sequence at `pos`. An ill-formed one yields its maximal well-formed
// prefix (at least one byte), so each such prefix becomes one replacement character.
Utf8Step utf8_step(std::string_view text, std::size_t pos) {
  auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return {1, true};
  std::size_t trailing = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  if (in_range(lead, 0xC2, 0xDF)) {
    trailing = 1;
  } else if (lead == 0xE0) {
    trailing = 2;
    second_low = 0xA0;  // no overlong forms
  } else if (lead == 0xED) {
    trailing = 2;
    second_high = 0x9F;  // no surrogates
  } else if (in_range(lead, 0xE1, 0xEF)) {
    trailing = 2;
  } else if (lead == 0xF0) {
    trailing = 3;
    second_low = 0x90;
  } else if (in_range(lead, 0xF1, 0xF3)) {
    trailing = 3;
  } else if (lead == 0xF4) {
    trailing = 3;
    second_high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, false};
  }
  for (std::size_t k = 1; k <= trailing; ++k) {
    if (pos + k >= text.size()) return {k, false};
    auto byte = static_cast<unsigned char>(text[pos + k]);
    bool ok = k == 1 ? in_range(byte, second_low, second_high) : in_range(byte, 0x80, 0xBF);
    if (!ok) return {k, false};
  }
  return {trailing + 1, true};
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    Utf8Step step = utf8_step(text, pos);
    if (!step.valid) return false;
    pos += step.length;
  }
  return true;
}

std::string replace_invalid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    Utf8Step step = utf8_step(text, pos);
    if (step.valid) {
      out.append(text.substr(pos, step.length));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    pos += step.length;
  }
  return out;
}

}  // namespace harness
