// The library the client suite tests: text formatting and parsing of integers, padding,
// splitting and joining, and a little arithmetic on doubles. Small, deterministic, and out
// of line, so that the checks call real functions as a library's own suite does.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace client {

/// What the library throws: a bad argument.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Text that is not an integer in the base asked for, or one out of range.
class ParseError : public Error {
 public:
  using Error::Error;
};

/// `value` in `base` (2 to 36), lower-case digits, '-' before a negative value.
std::string to_base(long long value, int base);
/// How many digits `value` has in `base` (2 to 36); 0 has one.
std::size_t count_digits(unsigned long long value, int base);

/// `text` with `fill` added on the left (right, both sides) up to `width` characters;
/// center puts the odd one on the right. Text as long as `width` or longer is kept whole.
std::string pad_left(std::string_view text, std::size_t width, char fill = ' ');
std::string pad_right(std::string_view text, std::size_t width, char fill = ' ');
std::string center(std::string_view text, std::size_t width, char fill = ' ');

/// The parts of `text` between separators; empty parts are kept, so there is always one.
std::vector<std::string> split(std::string_view text, char separator);
std::string join(const std::vector<std::string>& parts, std::string_view separator);

/// The integer `text` writes in `base` (2 to 36): an optional sign, then one digit or
/// more, either case, nothing else. Throws ParseError for anything else or a value out
/// of the range of long long, Error for a bad base.
long long parse_int(std::string_view text, int base = 10);

/// The mean of `values`; Error when there are none.
double mean(const std::vector<double>& values);
/// `value` rounded to `decimals` places after the point, halves away from zero.
double round_to(double value, int decimals);
/// `value` as a share of `total`, in percent; Error when `total` is 0.
double percent(double value, double total);

}  // namespace client
