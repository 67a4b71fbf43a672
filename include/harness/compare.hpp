// Generic checks for any suite: a failed check quotes the checked expression and shows
// the values it saw. Each comes in two forms: PELL_CHECK_… ends the case at once,
// PELL_EXPECT_… lets it go on and fails it at its end (every report shown in order).
//
//   PELL_CHECK(cond)                 assertion failed: cond
//   PELL_CHECK_EQ(a, b)              assertion `a == b` failed
//                                      left: <a>
//                                     right: <b>
//   PELL_CHECK_NE / _LT / _LE / _GT / _GE   the same with != < <= > >=
//   PELL_CHECK_NEAR(a, b, tol)       assertion `a` within `tol` of `b` failed
//                                      left / right, and  diff: <|a - b|>
//   PELL_CHECK_FLOAT_EQ(a, b)        equal within 4 units in the last place (float, double)
//   PELL_CHECK_CONTAINS(hay, needle) a text holds a text or a char; a range holds an element
//                                    haystack: <hay>
//                                      needle: <needle>
//   PELL_CHECK_THROWS(E, expr)       assertion `expr` throws `E` failed
//                                    thrown: nothing | <type of what was thrown>
//                                      what: <its what(), for a std::exception>
//   PELL_CHECK_THROWS_WITH(expr, text)  throws something whose message contains `text`
//
// After any of them, `<< a << b` adds a line to its report; PELL_SCOPED_NOTE (check.hpp)
// adds one to every report of a scope. Values are shown by debug_value (print.hpp). Integers of
// any signedness compare by value (-1 is less than 0u); C strings (char pointers and
// arrays) compare by content.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <ostream>
#include <ranges>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "harness/check.hpp"
#include "harness/print.hpp"
#include "harness/source_location.hpp"
#include "text/language.hpp"

namespace pell::harness {

// Not API: the pieces of the checks below (comparison rules and messages).
namespace detail {

// Unscoped enums mix with integers; they compare as their underlying type.
template <class T>
concept unscoped_enum = std::is_enum_v<T> && std::is_convertible_v<T, std::underlying_type_t<T>>;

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

/// The message of a failed comparison.
std::string comparison_message(Relation op, std::string_view left_text, std::string_view right_text,
                               std::string_view left, std::string_view right);

/// The message of a failed PELL_CHECK_THROWS when the expression threw nothing.
std::string nothing_thrown_message(std::string_view exception_text,
                                   std::string_view expression_text);

/// Called inside a catch handler: the message of a failed PELL_CHECK_THROWS for the
/// exception being handled. A Panic is rethrown untouched: a check inside the expression
/// has already reported it.
std::string other_thrown_message(std::string_view exception_text, std::string_view expression_text);

/// Called inside a catch handler: the message of a failed PELL_CHECK_THROWS_WITH for the
/// exception being handled, or nothing when its message contains `expected`. A Panic is
/// rethrown untouched.
std::optional<std::string> thrown_with_message(std::string_view expected,
                                               std::string_view expression_text,
                                               std::string_view expected_text);

/// The message of a failed PELL_CHECK_THROWS_WITH when the expression threw nothing.
std::string nothing_thrown_with_message(std::string_view expression_text,
                                        std::string_view expected_text);

/// Whether two floating-point values are equal within `ulps` units in the last place (a
/// NaN equals nothing; +0 and -0 are equal).
bool within_ulps(double left, double right, std::uint64_t ulps);
bool within_ulps(float left, float right, std::uint64_t ulps);

}  // namespace detail

/// The message of a failed equality of two values already shown as texts:
/// "assertion `left == right` failed", then `left` and `right` on a line each. For checks
/// of a suite's own that show values their own way.
std::string equality_message(std::string_view left, std::string_view right);

// The comparisons: `left_text` and `right_text` are the operands as written. Each gives
// the outcome the macros report; the check_ forms end the case when it failed.

/// Holds when `left` and `right` stand in relation `Op` (integers by value, C strings by
/// content, everything else by its own operator); otherwise the outcome's message quotes
/// both operands as written and shows both values (debug_value).
template <detail::Relation Op, class L, class R>
CheckOutcome compare(const L& left, const R& right, std::string_view left_text,
                     std::string_view right_text, SourceLocation where) {
  if (detail::holds<Op>(left, right)) return {};
  return CheckOutcome::failed(
      detail::comparison_message(Op, left_text, right_text, debug_value(left), debug_value(right)),
      where);
}

#define PELL_DETAIL_COMPARISON(name, relation)                                             \
  template <class L, class R>                                                              \
  CheckOutcome compare_##name(const L& left, const R& right, std::string_view left_text,   \
                              std::string_view right_text,                                 \
                              SourceLocation where = SourceLocation::current()) {          \
    return compare<detail::Relation::relation>(left, right, left_text, right_text, where); \
  }                                                                                        \
  template <class L, class R>                                                              \
  void check_##name(const L& left, const R& right, std::string_view left_text,             \
                    std::string_view right_text,                                           \
                    SourceLocation where = SourceLocation::current()) {                    \
    CheckOutcome outcome =                                                                 \
        compare<detail::Relation::relation>(left, right, left_text, right_text, where);    \
    if (!outcome) fail(std::move(outcome.message()), OnFailure::EndCase, where);           \
  }

/// compare_eq, compare_ne, compare_lt, compare_le, compare_gt, compare_ge: the outcome of
/// `left == right`, `!=`, `<`, `<=`, `>`, `>=` (see compare), made at `where`.
/// check_eq … check_ge: the same check, ending the case when it failed.
PELL_DETAIL_COMPARISON(eq, Eq)
PELL_DETAIL_COMPARISON(ne, Ne)
PELL_DETAIL_COMPARISON(lt, Lt)
PELL_DETAIL_COMPARISON(le, Le)
PELL_DETAIL_COMPARISON(gt, Gt)
PELL_DETAIL_COMPARISON(ge, Ge)
#undef PELL_DETAIL_COMPARISON

/// Holds when |left - right| <= tolerance (a NaN anywhere fails).
template <class L, class R, class T>
CheckOutcome compare_near(const L& left, const R& right, const T& tolerance,
                          std::string_view left_text, std::string_view right_text,
                          std::string_view tolerance_text,
                          SourceLocation where = SourceLocation::current()) {
  using Common = std::common_type_t<L, R, T, double>;
  const Common difference = std::fabs(static_cast<Common>(left) - static_cast<Common>(right));
  if (difference <= static_cast<Common>(tolerance)) return {};
  std::string message = "assertion `";
  message += left_text;
  message += "` within `";
  message += tolerance_text;
  message += "` of `";
  message += right_text;
  message += "` failed\n  left: " + debug_value(left) + "\n right: " + debug_value(right) +
             "\n  diff: " + debug_value(difference);
  return CheckOutcome::failed(std::move(message), where);
}

/// Holds when two values of one floating-point type are equal within 4 units in the
/// last place: what arithmetic that should give the same value usually gives.
template <class F>
requires std::is_same_v<F, float> || std::is_same_v<F, double> CheckOutcome
compare_float_eq(F left, std::type_identity_t<F> right, std::string_view left_text,
                 std::string_view right_text, SourceLocation where = SourceLocation::current()) {
  if (detail::within_ulps(left, right, 4)) return {};
  std::string message = "assertion `";
  message += left_text;
  message += " == ";
  message += right_text;
  message += "` within 4 units in the last place failed\n  left: " + debug_value(left) +
             "\n right: " + debug_value(right);
  return CheckOutcome::failed(std::move(message), where);
}

/// Holds when a text contains a text or a char, or a range contains an element equal to
/// `needle`.
template <class H, class N>
CheckOutcome compare_contains(const H& haystack, const N& needle, std::string_view haystack_text,
                              std::string_view needle_text,
                              SourceLocation where = SourceLocation::current()) {
  bool found = false;
  if constexpr (detail::c_text<H> || std::is_convertible_v<const H&, std::string_view>) {
    std::string_view text;
    if constexpr (detail::c_text<H>) {
      if constexpr (!detail::is_char_array<H>) {
        if (haystack != nullptr) text = haystack;
      } else {
        text = detail::text_of(haystack);
      }
    } else {
      text = std::string_view(haystack);
    }
    if constexpr (std::is_same_v<N, char>) {
      found = text.find(needle) != std::string_view::npos;
    } else if constexpr (detail::c_text<N>) {
      if constexpr (!detail::is_char_array<N>) {
        found = needle != nullptr && text.find(std::string_view(needle)) != std::string_view::npos;
      } else {
        found = text.find(detail::text_of(needle)) != std::string_view::npos;
      }
    } else {
      found = text.find(std::string_view(needle)) != std::string_view::npos;
    }
  } else {
    for (const auto& element : haystack) {
      if (detail::holds<detail::Relation::Eq>(element, needle)) {
        found = true;
        break;
      }
    }
  }
  if (found) return {};
  std::string message = "assertion `";
  message += haystack_text;
  message += "` contains `";
  message += needle_text;
  message += "` failed\nhaystack: " + debug_value(haystack) + "\n  needle: " + debug_value(needle);
  return CheckOutcome::failed(std::move(message), where);
}

/// Calls `expression` and holds when it throws an E (or a type derived from E).
/// `exception_text` and `expression_text` are E and the expression as written. A Panic
/// from a check that failed inside `expression` passes through: it is reported already.
template <class E, class F>
CheckOutcome compare_throws(F&& expression, std::string_view exception_text,
                            std::string_view expression_text,
                            SourceLocation where = SourceLocation::current()) {
  try {
    std::forward<F>(expression)();
  } catch (const E&) {
    return {};
  } catch (...) {
    return CheckOutcome::failed(detail::other_thrown_message(exception_text, expression_text),
                                where);
  }
  return CheckOutcome::failed(detail::nothing_thrown_message(exception_text, expression_text),
                              where);
}

/// Ends the case unless `expression` throws an E (see compare_throws).
template <class E, class F>
void check_throws(F&& expression, std::string_view exception_text, std::string_view expression_text,
                  SourceLocation where = SourceLocation::current()) {
  CheckOutcome outcome =
      compare_throws<E>(std::forward<F>(expression), exception_text, expression_text, where);
  if (!outcome) fail(std::move(outcome.message()), OnFailure::EndCase, where);
}

/// Calls `expression` and holds when it throws something whose message (what() of a
/// std::exception, or a thrown std::string or C string) contains `expected`. A Panic
/// from a check that failed inside `expression` passes through.
template <class F>
CheckOutcome compare_throws_with(F&& expression, std::string_view expected,
                                 std::string_view expression_text, std::string_view expected_text,
                                 SourceLocation where = SourceLocation::current()) {
  try {
    std::forward<F>(expression)();
  } catch (...) {
    std::optional<std::string> message =
        detail::thrown_with_message(expected, expression_text, expected_text);
    if (!message) return {};
    return CheckOutcome::failed(std::move(*message), where);
  }
  return CheckOutcome::failed(detail::nothing_thrown_with_message(expression_text, expected_text),
                              where);
}

}  // namespace pell::harness

// The macros quote their operands as written and show the values they saw; the position
// reported is the macro's, and `<< a << b` after any of them adds a line to its report.

/// Ends the case unless the condition holds: "assertion failed: COND".
#define PELL_CHECK(...)                    \
  PELL_DETAIL_CHECK(                       \
      ::pell::harness::OnFailure::EndCase, \
      ::pell::harness::detail::condition_outcome(static_cast<bool>(__VA_ARGS__), #__VA_ARGS__))
/// As PELL_CHECK, but the case goes on and fails at its end.
#define PELL_EXPECT(...)                    \
  PELL_DETAIL_CHECK(                        \
      ::pell::harness::OnFailure::Continue, \
      ::pell::harness::detail::condition_outcome(static_cast<bool>(__VA_ARGS__), #__VA_ARGS__))

#define PELL_DETAIL_RELATION(mode, name, left, right) \
  PELL_DETAIL_CHECK(mode, ::pell::harness::compare_##name((left), (right), #left, #right))
/// Ends the case unless `left == right`.
#define PELL_CHECK_EQ(left, right) \
  PELL_DETAIL_RELATION(::pell::harness::OnFailure::EndCase, eq, left, right)
/// Ends the case unless `left != right`.
#define PELL_CHECK_NE(left, right) \
  PELL_DETAIL_RELATION(::pell::harness::OnFailure::EndCase, ne, left, right)
/// Ends the case unless `left < right`.
#define PELL_CHECK_LT(left, right) \
  PELL_DETAIL_RELATION(::pell::harness::OnFailure::EndCase, lt, left, right)
/// Ends the case unless `left <= right`.
#define PELL_CHECK_LE(left, right) \
  PELL_DETAIL_RELATION(::pell::harness::OnFailure::EndCase, le, left, right)
/// Ends the case unless `left > right`.
#define PELL_CHECK_GT(left, right) \
  PELL_DETAIL_RELATION(::pell::harness::OnFailure::EndCase, gt, left, right)
/// Ends the case unless `left >= right`.
#define PELL_CHECK_GE(left, right) \
  PELL_DETAIL_RELATION(::pell::harness::OnFailure::EndCase, ge, left, right)
/// As PELL_CHECK_EQ, but the case goes on and fails at its end.
#define PELL_EXPECT_EQ(left, right) \
  PELL_DETAIL_RELATION(::pell::harness::OnFailure::Continue, eq, left, right)
/// As PELL_CHECK_NE, but the case goes on and fails at its end.
#define PELL_EXPECT_NE(left, right) \
  PELL_DETAIL_RELATION(::pell::harness::OnFailure::Continue, ne, left, right)
/// As PELL_CHECK_LT, but the case goes on and fails at its end.
#define PELL_EXPECT_LT(left, right) \
  PELL_DETAIL_RELATION(::pell::harness::OnFailure::Continue, lt, left, right)
/// As PELL_CHECK_LE, but the case goes on and fails at its end.
#define PELL_EXPECT_LE(left, right) \
  PELL_DETAIL_RELATION(::pell::harness::OnFailure::Continue, le, left, right)
/// As PELL_CHECK_GT, but the case goes on and fails at its end.
#define PELL_EXPECT_GT(left, right) \
  PELL_DETAIL_RELATION(::pell::harness::OnFailure::Continue, gt, left, right)
/// As PELL_CHECK_GE, but the case goes on and fails at its end.
#define PELL_EXPECT_GE(left, right) \
  PELL_DETAIL_RELATION(::pell::harness::OnFailure::Continue, ge, left, right)

#define PELL_DETAIL_NEAR(mode, left, right, tolerance)                                       \
  PELL_DETAIL_CHECK(mode, ::pell::harness::compare_near((left), (right), (tolerance), #left, \
                                                        #right, #tolerance))
/// Ends the case unless |left - right| <= tolerance (see compare_near).
#define PELL_CHECK_NEAR(left, right, tolerance) \
  PELL_DETAIL_NEAR(::pell::harness::OnFailure::EndCase, left, right, tolerance)
/// As PELL_CHECK_NEAR, but the case goes on and fails at its end.
#define PELL_EXPECT_NEAR(left, right, tolerance) \
  PELL_DETAIL_NEAR(::pell::harness::OnFailure::Continue, left, right, tolerance)

/// Ends the case unless two floats or two doubles are equal within 4 units in the last
/// place (see compare_float_eq).
#define PELL_CHECK_FLOAT_EQ(left, right)                 \
  PELL_DETAIL_CHECK(::pell::harness::OnFailure::EndCase, \
                    ::pell::harness::compare_float_eq((left), (right), #left, #right))
/// As PELL_CHECK_FLOAT_EQ, but the case goes on and fails at its end.
#define PELL_EXPECT_FLOAT_EQ(left, right)                 \
  PELL_DETAIL_CHECK(::pell::harness::OnFailure::Continue, \
                    ::pell::harness::compare_float_eq((left), (right), #left, #right))

/// Ends the case unless a text contains a text or a char, or a range contains an element
/// equal to `needle` (see compare_contains).
#define PELL_CHECK_CONTAINS(haystack, needle)            \
  PELL_DETAIL_CHECK(::pell::harness::OnFailure::EndCase, \
                    ::pell::harness::compare_contains((haystack), (needle), #haystack, #needle))
/// As PELL_CHECK_CONTAINS, but the case goes on and fails at its end.
#define PELL_EXPECT_CONTAINS(haystack, needle)            \
  PELL_DETAIL_CHECK(::pell::harness::OnFailure::Continue, \
                    ::pell::harness::compare_contains((haystack), (needle), #haystack, #needle))

/// Ends the case unless `...` throws an `exception` or a type derived from it (see
/// compare_throws). `...` is an expression (its value is discarded); for several
/// statements, call a lambda.
#define PELL_CHECK_THROWS(exception, ...)                       \
  PELL_DETAIL_CHECK(::pell::harness::OnFailure::EndCase,        \
                    ::pell::harness::compare_throws<exception>( \
                        [&] { static_cast<void>(__VA_ARGS__); }, #exception, #__VA_ARGS__))
/// As PELL_CHECK_THROWS, but the case goes on and fails at its end.
#define PELL_EXPECT_THROWS(exception, ...)                      \
  PELL_DETAIL_CHECK(::pell::harness::OnFailure::Continue,       \
                    ::pell::harness::compare_throws<exception>( \
                        [&] { static_cast<void>(__VA_ARGS__); }, #exception, #__VA_ARGS__))

/// Ends the case unless `statement` throws something whose message contains `text` (see
/// compare_throws_with). `statement` is an expression; `text` what the message must contain.
#define PELL_CHECK_THROWS_WITH(statement, text)                                                 \
  PELL_DETAIL_CHECK(::pell::harness::OnFailure::EndCase,                                        \
                    ::pell::harness::compare_throws_with([&] { static_cast<void>(statement); }, \
                                                         (text), #statement, #text))
/// As PELL_CHECK_THROWS_WITH, but the case goes on and fails at its end.
#define PELL_EXPECT_THROWS_WITH(statement, text)                                                \
  PELL_DETAIL_CHECK(::pell::harness::OnFailure::Continue,                                       \
                    ::pell::harness::compare_throws_with([&] { static_cast<void>(statement); }, \
                                                         (text), #statement, #text))
