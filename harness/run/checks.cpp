// The messages of the generic checks and the texts of the values they show.
#include "harness/checks.hpp"

#include <array>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <typeinfo>

#include "harness/run/classify.hpp"
#include "text/utf8.hpp"

namespace harness::detail {

namespace {

std::string_view operator_text(Relation op) {
  switch (op) {
    case Relation::Eq:
      return "==";
    case Relation::Ne:
      return "!=";
    case Relation::Lt:
      return "<";
    case Relation::Le:
      return "<=";
    case Relation::Gt:
      return ">";
    case Relation::Ge:
      return ">=";
  }
  // Reached only when `op` matches no case above; without it the function would run off its end,
  // which is undefined.
  return "?";
}

// With neither a format nor a precision, `to_chars` yields the fewest digits that read back as the
// same `F`. The type matters: 0.1f gives "0.1", but widened to double first it would give
// "0.10000000149011612".
template <class F>
std::string shortest_text(F value) {
  // Enough for the longest shortest form of any of the three types.
  std::array<char, 64> text{};
  const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{}) return "<unprintable floating point value>";
  // `to_chars` writes no terminator, so `end` alone marks where the text stops.
  return std::string(text.data(), end);
}

// Ends right after "thrown: ", so a caller appends what was thrown on that same line.
std::string throws_head(std::string_view exception_text, std::string_view expression_text) {
  std::string text = "assertion `";
  text += expression_text;
  text += "` throws `";
  text += exception_text;
  text += "` failed\nthrown: ";
  return text;
}

}  // namespace

std::string quoted_text(std::string_view text) { return utf8::debug_quoted(text); }

std::string quoted_char(char c) {
  // The text escapes put a backslash before a double quote; between single quotes it is
  // the single quote that needs one.
  const std::string text = utf8::debug_quoted(std::string_view(&c, 1));
  // Strips the double quotes that `debug_quoted` puts around the text. For the character `"` the
  // quoted form is `"\""`, `inner` is `\"`, and the result is `'"'`.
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

// The `_text` arguments are the operands as expressions, `left` and `right` their values. The
// extra space before "left:" lines the values up with those after "right:". Ends by throwing,
// through `panic`.
void comparison_failed(Relation op, std::string_view left_text, std::string_view right_text,
                       std::string_view left, std::string_view right, const SourceLocation& where) {
  std::string message = "assertion `";
  message += left_text;
  message += ' ';
  message += operator_text(op);
  message += ' ';
  message += right_text;
  message += "` failed\n  left: ";
  message += left;
  message += "\n right: ";
  message += right;
  panic(std::move(message), where);
}

void nothing_thrown(std::string_view exception_text, std::string_view expression_text,
                    const SourceLocation& where) {
  panic(throws_head(exception_text, expression_text) + "nothing", where);
}

// Call only from inside a catch handler: the bare `throw` raises the exception being handled again
// to sort it by type, and with none active it would terminate the process.
void other_thrown(std::string_view exception_text, std::string_view expression_text,
                  const SourceLocation& where) {
  std::string message = throws_head(exception_text, expression_text);
  try {
    throw;
  } catch (const Panic&) {
    // `panic` wrote this failure's report before throwing it, so it passes on unchanged instead of
    // being reported again as a wrong exception.
    throw;
  } catch (const std::exception& thrown) {
    message += current_exception_type().value_or("an exception of unknown type");
    message += "\n  what: ";
    message += utf8::debug_quoted(thrown.what());
  } catch (...) {
    message += current_exception_type().value_or("an exception of unknown type");
  }
  panic(std::move(message), where);
}

}  // namespace harness::detail
