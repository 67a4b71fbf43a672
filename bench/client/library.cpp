/*
 * Converts integers to and from text in a chosen base, lays out and splits strings, and does small
 * sums on doubles. The functions share no mutable state, so they can be called in any order. Those
 * that take a base check it first, which keeps the later divisions and digit lookups in range. Bad
 * arguments and unreadable text end in an exception, not a special return value.
 */
#include "bench/client/library.hpp"

#include <cmath>
#include <limits>

namespace client {

namespace {

constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";

void check_base(int base) {
  if (base < 2 || base > 36) throw Error("base must be from 2 to 36, not " + std::to_string(base));
}

// 99 is above every permitted base, so the caller's single test against the base rejects both a
// foreign character and a digit too large for the base.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

}  // namespace

std::string to_base(long long value, int base) {
  check_base(base);
  // Through the unsigned magnitude, which holds that of the most negative value too.
  unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                           : static_cast<unsigned long long>(value);
  std::string digits;
  // The body runs before the test so that 0 still yields "0". Digits come out lowest first and go
  // in at the front: 255 in base 16 gives f, then ff.
  do {
    digits.insert(digits.begin(), kDigits[magnitude % static_cast<unsigned>(base)]);
    magnitude /= static_cast<unsigned>(base);
  } while (magnitude != 0);
  if (value < 0) digits.insert(digits.begin(), '-');
  return digits;
}

std::size_t count_digits(unsigned long long value, int base) {
  check_base(base);
  std::size_t count = 1;
  while (value >= static_cast<unsigned>(base)) {
    value /= static_cast<unsigned>(base);
    ++count;
  }
  return count;
}

std::string pad_left(std::string_view text, std::size_t width, char fill) {
  if (text.size() >= width) return std::string(text);
  return std::string(width - text.size(), fill) + std::string(text);
}

std::string pad_right(std::string_view text, std::size_t width, char fill) {
  if (text.size() >= width) return std::string(text);
  return std::string(text) + std::string(width - text.size(), fill);
}

std::string center(std::string_view text, std::size_t width, char fill) {
  if (text.size() >= width) return std::string(text);
  // Halving rounds down, so "abc" in width 8 gets 2 fills on the left and 3 on the right.
  const std::size_t left = (width - text.size()) / 2;
  return std::string(left, fill) + std::string(text) +
         std::string(width - text.size() - left, fill);
}

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at = text.find(separator); at != std::string_view::npos;
       at = text.find(separator, start)) {
    parts.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
  // Adds what follows the last separator, even if empty: "a," gives "a" and "", and empty text
  // gives one empty part.
  parts.emplace_back(text.substr(start));
  return parts;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) joined += separator;
    joined += parts[i];
  }
  return joined;
}

long long parse_int(std::string_view text, int base) {
  check_base(base);
  std::size_t at = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) at = 1;
  // Catches empty text and a lone sign alike.
  if (at == text.size()) throw ParseError("no digits in \"" + std::string(text) + "\"");
  // The magnitude may reach one past the largest long long, for the most negative value.
  const unsigned long long limit =
      static_cast<unsigned long long>(std::numeric_limits<long long>::max()) + (negative ? 1 : 0);
  unsigned long long magnitude = 0;
  for (; at < text.size(); ++at) {
    const int digit = digit_value(text[at]);
    if (digit >= base)
      throw ParseError("not a digit in base " + std::to_string(base) + ": \"" + std::string(text) +
                       "\"");
    // Tests before multiplying, so the magnitude never passes the limit. In base 10 with a
    // positive sign, 922337203685477580 may take a final 7 but not an 8.
    if (magnitude > (limit - static_cast<unsigned>(digit)) / static_cast<unsigned>(base))
      throw ParseError("out of range: \"" + std::string(text) + "\"");
    magnitude = magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
  }
  return negative ? static_cast<long long>(0ULL - magnitude) : static_cast<long long>(magnitude);
}

double mean(const std::vector<double>& values) {
  if (values.empty()) throw Error("the mean of no values");
  double sum = 0;
  for (double value : values) sum += value;
  return sum / static_cast<double>(values.size());
}

double round_to(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  // With one decimal, 1.25 scales to 12.5, rounds to 13 and comes back as 1.3.
  return std::round(value * scale) / scale;
}

double percent(double value, double total) {
  if (total == 0) throw Error("a percentage of nothing");
  return value / total * 100;
}

}  // namespace client
