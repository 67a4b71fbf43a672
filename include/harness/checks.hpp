// Generic checks for any suite: each failed check ends its case with a message that
// quotes the checked expression and shows the values it saw.
//
// Use them through the macros, which supply the expression text and the position:
//
//   PELL_CHECK(cond)            assertion failed: cond
//   PELL_CHECK_EQ(a, b)         assertion `a == b` failed
//                                 left: <a>
//                                right: <b>
//   PELL_CHECK_NE / _LT / _LE / _GT / _GE   the same with != < <= > >=
//   PELL_CHECK_THROWS(E, expr)  assertion `expr` throws `E` failed
//                               thrown: nothing | <type of what was thrown>
//                                 what: <its what(), for a std::exception>
//
// Values are shown by debug_value below. Integers of any signedness compare by value
// (-1 is less than 0u); C strings (char pointers and arrays) compare by content.
#pragma once

#include <cstddef>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "harness/check.hpp"
#include "harness/source_location.hpp"

namespace harness {

namespace detail {

std::string quoted_text(std::string_view text);
std::string quoted_char(char c);
std::string signed_text(long long value);
std::string unsigned_text(unsigned long long value);
std::string floating_text(float value);
std::string floating_text(double value);
std::string floating_text(long double value);
std::string unprintable_text(std::size_t size);

template <class T>
concept streamable = requires(std::ostream& out, const T& value) {
  out << value;
};

template <class T>
inline constexpr bool is_char_array = false;
template <std::size_t N>
inline constexpr bool is_char_array<char[N]> = true;

// Texts that decay to a char pointer: compared and shown by content.
template <class T>
concept c_text = std::is_same_v<T, const char*> || std::is_same_v<T, char*> || is_char_array<T>;

// The content of a C string; a char array holds at most its size in bytes, so a missing
// terminator does not run past it.
template <class T>
std::string_view text_of(const T& text) {
  if constexpr (is_char_array<T>) {
    std::size_t length = 0;
    while (length < std::extent_v<T> && text[length] != '\0') ++length;
    return {text, length};
  } else {
    return text;
  }
}

// Unscoped enums mix with integers; they compare as their underlying type.
template <class T>
concept unscoped_enum = std::is_enum_v<T> && std::is_convertible_v<T, std::underlying_type_t<T>>;

// The integer the language compares a value as: bool and character types promote.
template <class T>
constexpr auto as_integer(T value) {
  if constexpr (std::is_enum_v<T>) {
    return as_integer(static_cast<std::underlying_type_t<T>>(value));
  } else if constexpr (std::is_same_v<decltype(+value), T>) {
    return value;
  } else {
    return +value;
  }
}

// What compares with an integer as an integer.
template <class T>
concept integer_like = std::is_integral_v<T> || unscoped_enum<T>;

// Both sides compare as integers, and at least one of them is one.
template <class L, class R>
concept integers = integer_like<L> && integer_like<R> &&
    (std::is_integral_v<L> || std::is_integral_v<R>);

enum class Relation : unsigned char { Eq, Ne, Lt, Le, Gt, Ge };

template <Relation Op, class L, class R>
constexpr bool by_operator(const L& left, const R& right) {
  if constexpr (Op == Relation::Eq) {
    return static_cast<bool>(left == right);
  } else if constexpr (Op == Relation::Ne) {
    return static_cast<bool>(left != right);
  } else if constexpr (Op == Relation::Lt) {
    return static_cast<bool>(left < right);
  } else if constexpr (Op == Relation::Le) {
    return static_cast<bool>(left <= right);
  } else if constexpr (Op == Relation::Gt) {
    return static_cast<bool>(left > right);
  } else {
    return static_cast<bool>(left >= right);
  }
}

template <Relation Op, class L, class R>
constexpr bool holds(const L& left, const R& right) {
  if constexpr (integers<L, R>) {
    // By value whatever the signedness, where the built-in operator would first turn
    // -1 into the largest unsigned value.
    const auto l = as_integer(left);
    const auto r = as_integer(right);
    if constexpr (Op == Relation::Eq) {
      return std::cmp_equal(l, r);
    } else if constexpr (Op == Relation::Ne) {
      return std::cmp_not_equal(l, r);
    } else if constexpr (Op == Relation::Lt) {
      return std::cmp_less(l, r);
    } else if constexpr (Op == Relation::Le) {
      return std::cmp_less_equal(l, r);
    } else if constexpr (Op == Relation::Gt) {
      return std::cmp_greater(l, r);
    } else {
      return std::cmp_greater_equal(l, r);
    }
  } else if constexpr (c_text<L> && c_text<R>) {
    if constexpr (!is_char_array<L> || !is_char_array<R>) {
      // A null pointer has no content: it equals only another null pointer.
      const char* const l = left;
      const char* const r = right;
      if (l == nullptr || r == nullptr) {
        if constexpr (Op == Relation::Eq) return l == r;
        if constexpr (Op == Relation::Ne) return l != r;
        return false;
      }
    }
    return by_operator<Op>(text_of(left), text_of(right));
  } else {
    return by_operator<Op>(left, right);
  }
}

/// Ends the case with the message of a failed comparison.
[[noreturn]] void comparison_failed(Relation op, std::string_view left_text,
                                    std::string_view right_text, std::string_view left,
                                    std::string_view right, const SourceLocation& where);

/// Ends the case because the expression threw nothing.
[[noreturn]] void nothing_thrown(std::string_view exception_text, std::string_view expression_text,
                                 const SourceLocation& where);

/// Called inside a catch handler: ends the case because the exception being handled is
/// not the one expected. A Panic is rethrown untouched: a check inside the expression
/// has already reported it.
[[noreturn]] void other_thrown(std::string_view exception_text, std::string_view expression_text,
                               const SourceLocation& where);

}  // namespace detail

/// How a check shows a value:
/// - texts (std::string, std::string_view, C strings) between double quotes with the
///   debug escapes of pell's values, a null char pointer as `null`; a char between
///   single quotes, likewise escaped;
/// - bool as true or false; other integers (signed char, unsigned char and the wider
///   character types included) and enums as their number; floating point as the
///   shortest text that reads back as the same value;
/// - any other type through its operator<<, or else as "<unprintable value of N bytes>".
template <class T>
std::string debug_value(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_same_v<T, char>) {
    return detail::quoted_char(value);
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    return "nullptr";
  } else if constexpr (detail::c_text<T>) {
    if constexpr (!detail::is_char_array<T>) {
      if (value == nullptr) return "null";
    }
    return detail::quoted_text(detail::text_of(value));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return detail::quoted_text(std::string_view(value));
  } else if constexpr (std::is_enum_v<T>) {
    return debug_value(detail::as_integer(value));
  } else if constexpr (std::is_integral_v<T>) {
    if constexpr (std::is_signed_v<T>) {
      return detail::signed_text(value);
    } else {
      return detail::unsigned_text(value);
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    return detail::floating_text(value);
  } else if constexpr (detail::streamable<T>) {
    std::ostringstream out;
    out << value;
    return std::move(out).str();
  } else {
    return detail::unprintable_text(sizeof(T));
  }
}

namespace detail {

template <Relation Op, class L, class R>
void check_relation(const L& left, const R& right, std::string_view left_text,
                    std::string_view right_text, const SourceLocation& where) {
  if (!holds<Op>(left, right))
    comparison_failed(Op, left_text, right_text, debug_value(left), debug_value(right), where);
}

}  // namespace detail

// The comparisons: `left_text` and `right_text` are the operands as written.

template <class L, class R>
void check_eq(const L& left, const R& right, std::string_view left_text,
              std::string_view right_text, SourceLocation where = SourceLocation::current()) {
  detail::check_relation<detail::Relation::Eq>(left, right, left_text, right_text, where);
}

template <class L, class R>
void check_ne(const L& left, const R& right, std::string_view left_text,
              std::string_view right_text, SourceLocation where = SourceLocation::current()) {
  detail::check_relation<detail::Relation::Ne>(left, right, left_text, right_text, where);
}

template <class L, class R>
void check_lt(const L& left, const R& right, std::string_view left_text,
              std::string_view right_text, SourceLocation where = SourceLocation::current()) {
  detail::check_relation<detail::Relation::Lt>(left, right, left_text, right_text, where);
}

template <class L, class R>
void check_le(const L& left, const R& right, std::string_view left_text,
              std::string_view right_text, SourceLocation where = SourceLocation::current()) {
  detail::check_relation<detail::Relation::Le>(left, right, left_text, right_text, where);
}

template <class L, class R>
void check_gt(const L& left, const R& right, std::string_view left_text,
              std::string_view right_text, SourceLocation where = SourceLocation::current()) {
  detail::check_relation<detail::Relation::Gt>(left, right, left_text, right_text, where);
}

template <class L, class R>
void check_ge(const L& left, const R& right, std::string_view left_text,
              std::string_view right_text, SourceLocation where = SourceLocation::current()) {
  detail::check_relation<detail::Relation::Ge>(left, right, left_text, right_text, where);
}

/// Calls `expression` and passes when it throws an E (or a type derived from E); ends
/// the case when it throws nothing or something else. `exception_text` and
/// `expression_text` are E and the expression as written.
template <class E, class F>
void check_throws(F&& expression, std::string_view exception_text, std::string_view expression_text,
                  SourceLocation where = SourceLocation::current()) {
  try {
    std::forward<F>(expression)();
  } catch (const E&) {
    return;
  } catch (...) {
    detail::other_thrown(exception_text, expression_text, where);
  }
  detail::nothing_thrown(exception_text, expression_text, where);
}

}  // namespace harness

// The macros quote their operands as written; the position reported is the macro's.

#define PELL_CHECK(...) ::harness::check(static_cast<bool>(__VA_ARGS__), #__VA_ARGS__)
#define PELL_CHECK_EQ(left, right) ::harness::check_eq((left), (right), #left, #right)
#define PELL_CHECK_NE(left, right) ::harness::check_ne((left), (right), #left, #right)
#define PELL_CHECK_LT(left, right) ::harness::check_lt((left), (right), #left, #right)
#define PELL_CHECK_LE(left, right) ::harness::check_le((left), (right), #left, #right)
#define PELL_CHECK_GT(left, right) ::harness::check_gt((left), (right), #left, #right)
#define PELL_CHECK_GE(left, right) ::harness::check_ge((left), (right), #left, #right)
/// `...` is an expression (its value is discarded); for several statements, call a lambda.
#define PELL_CHECK_THROWS(exception, ...)                                                 \
  ::harness::check_throws<exception>([&] { static_cast<void>(__VA_ARGS__); }, #exception, \
                                     #__VA_ARGS__)
