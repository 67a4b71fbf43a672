// The messages of the comparison, closeness and throws checks.
#include "pell/harness/compare.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <typeinfo>

#include "harness/faults/failure.hpp"
#include "pell/text/utf8.hpp"

namespace pell::harness::detail {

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
  return "?";
}

// The head of a failed throws check: `relation` is "throws" or "throws with".
std::string throws_head(std::string_view relation, std::string_view operand_text,
                        std::string_view expression_text) {
  std::string text = "assertion `";
  text += expression_text;
  text += "` ";
  text += relation;
  text += " `";
  text += operand_text;
  text += "` failed\nthrown: ";
  return text;
}

std::string throws_head(std::string_view exception_text, std::string_view expression_text) {
  return throws_head("throws", exception_text, expression_text);
}

std::string throws_with_head(std::string_view expression_text, std::string_view expected_text) {
  return throws_head("throws with", expected_text, expression_text);
}

// The head of a failed PELL_CHECK_THROWS_MSG, up to "thrown: ".
std::string throws_message_head(std::string_view exception_text, std::string_view expression_text,
                                std::string_view expected_text) {
  std::string text = "assertion `";
  text += expression_text;
  text += "` throws `";
  text += exception_text;
  text += "` with message `";
  text += expected_text;
  text += "` failed\nthrown: ";
  return text;
}

// The last line of a failed PELL_CHECK_THROWS_MSG: the message it wanted, whatever the
// operand as written is (a variable, a call).
void append_wanted(std::string& message, std::string_view expected) {
  message += "\nwanted: ";
  message += utf8::debug_quoted(expected);
}

}  // namespace

std::string comparison_message(Relation op, std::string_view left_text, std::string_view right_text,
                               std::string_view left, std::string_view right) {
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
  return message;
}

}  // namespace pell::harness::detail

namespace pell::harness {

std::string equality_message(std::string_view left, std::string_view right) {
  return detail::comparison_message(detail::Relation::Eq, "left", "right", left, right);
}

}  // namespace pell::harness

namespace pell::harness::detail {

std::string nothing_thrown_message(std::string_view exception_text,
                                   std::string_view expression_text) {
  return throws_head(exception_text, expression_text) + "nothing";
}

namespace {

// The exception being handled, as the throws checks describe it. Only valid inside a catch
// handler; a Panic is rethrown untouched (a check inside the expression has reported it).
struct Thrown {
  std::string type;                 // its demangled type
  std::optional<std::string> what;  // what() of a std::exception
  std::optional<std::string> text;  // the text of a thrown std::string or C string
  std::string_view text_type;       // how THROWS_WITH names that text's type
};

Thrown current_thrown() {
  const std::optional<std::string> type = current_exception_type();
  Thrown thrown{type.value_or("an exception of unknown type"), {}, {}, {}};
  try {
    throw;
  } catch (const Panic&) {
    throw;
  } catch (const std::exception& exception) {
    // Where the runtime cannot tell the type being handled, the object still can.
    if (!type) thrown.type = typeid(exception).name();
    thrown.what = exception.what();
  } catch (const std::string& text) {
    thrown.text = text;
    thrown.text_type = "std::string";
  } catch (const char* text) {
    thrown.text = text != nullptr ? text : "";
    thrown.text_type = "const char*";
  } catch (...) {
  }
  return thrown;
}

void append_what(std::string& message, std::string_view text) {
  message += "\n  what: ";
  message += utf8::debug_quoted(text);
}

}  // namespace

std::string other_thrown_message(std::string_view exception_text,
                                 std::string_view expression_text) {
  const Thrown thrown = current_thrown();
  std::string message = throws_head(exception_text, expression_text) + thrown.type;
  if (thrown.what) append_what(message, *thrown.what);
  return message;
}

CheckOutcome other_thrown_outcome(std::string_view exception_text, std::string_view expression_text,
                                  const SourceLocation& where) {
  return CheckOutcome::failed(other_thrown_message(exception_text, expression_text), where);
}

CheckOutcome nothing_thrown_outcome(std::string_view exception_text,
                                    std::string_view expression_text, const SourceLocation& where) {
  return CheckOutcome::failed(nothing_thrown_message(exception_text, expression_text), where);
}

bool what_contains(const std::exception& exception, std::string_view expected) noexcept {
  const char* what = exception.what();
  return what != nullptr && std::string_view(what).find(expected) != std::string_view::npos;
}

std::optional<std::string> thrown_with_message(std::string_view expected,
                                               std::string_view expression_text,
                                               std::string_view expected_text) {
  const Thrown thrown = current_thrown();
  std::string message = throws_with_head(expression_text, expected_text);
  // Only text can hold the expected words: what() of a std::exception, or a thrown string.
  const std::optional<std::string>& text = thrown.what ? thrown.what : thrown.text;
  message += thrown.text ? std::string(thrown.text_type) : thrown.type;
  if (!text) return message;
  if (text->find(expected) != std::string::npos) return std::nullopt;
  append_what(message, *text);
  return message;
}

std::string nothing_thrown_with_message(std::string_view expression_text,
                                        std::string_view expected_text) {
  return throws_with_head(expression_text, expected_text) + "nothing";
}

std::string nothing_thrown_message_message(std::string_view exception_text,
                                           std::string_view expression_text,
                                           std::string_view expected_text,
                                           std::string_view expected) {
  std::string message = throws_message_head(exception_text, expression_text, expected_text);
  message += "nothing";
  append_wanted(message, expected);
  return message;
}

std::string other_thrown_message_message(std::string_view exception_text,
                                         std::string_view expression_text,
                                         std::string_view expected_text,
                                         std::string_view expected) {
  const Thrown thrown = current_thrown();
  std::string message = throws_message_head(exception_text, expression_text, expected_text);
  message += thrown.type;
  if (thrown.what) append_what(message, *thrown.what);
  append_wanted(message, expected);
  return message;
}

std::string wrong_message_message(std::string_view exception_text, std::string_view expression_text,
                                  std::string_view expected_text, std::string_view message_text,
                                  std::string_view expected) {
  // The type thrown, which may be derived from the one asked for.
  std::string message = throws_message_head(exception_text, expression_text, expected_text);
  message += current_exception_type().value_or(std::string(exception_text));
  append_what(message, message_text);
  append_wanted(message, expected);
  return message;
}

namespace {

// The bits of a floating-point value on one line of integers whose distance counts the
// representable values between them: negative values mirrored below the positive ones.
template <class Bits, class F>
Bits ordered_bits(F value) {
  Bits bits;
  std::memcpy(&bits, &value, sizeof bits);
  constexpr Bits sign = Bits{1} << (sizeof(Bits) * 8 - 1);
  return (bits & sign) != 0 ? ~bits + 1 : bits | sign;
}

template <class Bits, class F>
bool ulps_apart(F left, F right, std::uint64_t ulps) {
  if (std::isnan(left) || std::isnan(right)) return false;
  const Bits a = ordered_bits<Bits>(left);
  const Bits b = ordered_bits<Bits>(right);
  return (a > b ? a - b : b - a) <= ulps;
}

}  // namespace

bool within_ulps(double left, double right, std::uint64_t ulps) {
  return ulps_apart<std::uint64_t>(left, right, ulps);
}

bool within_ulps(float left, float right, std::uint64_t ulps) {
  return ulps_apart<std::uint32_t>(left, right, ulps);
}

}  // namespace pell::harness::detail
