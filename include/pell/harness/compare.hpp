// Generic checks for any suite: a failed check quotes the checked expression and shows
// the values it saw. Each comes in two forms: PELL_CHECK_… ends the case at once,
// PELL_EXPECT_… lets it go on and fails it at its end (every report shown in order).
//
//   PELL_CHECK(cond)                 assertion failed: cond
//   PELL_CHECK_EQ(a, b)              assertion `a == b` failed
//                                      left: <a>
//                                     right: <b>
//   PELL_CHECK_NE / _LT / _LE / _GT / _GE   the same with != < <= > >=
//   PELL_CHECK_STREQ(a, b)           the same, comparing two C strings as texts
//   PELL_CHECK_STRNE(a, b)           (a null pointer equals only a null pointer)
//   PELL_CHECK_NEAR(a, b, tol)       assertion `a` within `tol` of `b` failed
//                                      left / right, and  diff: <|a - b|>
//   PELL_CHECK_FLOAT_EQ(a, b)        equal within 4 units in the last place (float, double)
//   PELL_CHECK_CONTAINS(hay, needle) a text holds a text or a char; a range holds an element
//                                    haystack: <hay>
//                                      needle: <needle>
//   PELL_CHECK_THROWS(E, expr)       assertion `expr` throws `E` failed
//   PELL_CHECK_THROWS_AS(expr, E)    thrown: nothing | <type of what was thrown>
//                                      what: <its what(), for a std::exception>
//   PELL_CHECK_THROWS_MSG(expr, E, text)  assertion `expr` throws `E` with message `text`
//                                    failed; thrown and what as above, then
//                                    wanted: <text>  (what() must equal it)
//   PELL_CHECK_THROWS_WITH(expr, text)  throws something whose message contains `text`
//
// After any of them, `<< a << b` adds a line to its report; PELL_SCOPED_NOTE (check.hpp)
// adds one to every report of a scope, and PELL_CHECK_OUTCOME (check.hpp) makes a check
// of a suite's own that takes both. Values are shown by debug_value (print.hpp). Integers
// of any signedness and width (the 128-bit ones included) compare by value (-1 is less
// than 0u). Two pointers compare by address, character pointers too, and a character
// array beside a pointer stands for its address: neither is read. Two character arrays,
// or a character pointer or array beside a std::string or std::string_view (or their wide
// forms), compare as texts; PELL_CHECK_STREQ reads two C strings as texts.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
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

#include "pell/harness/check.hpp"
#include "pell/harness/print.hpp"
#include "pell/harness/source_location.hpp"
#include "pell/text/language.hpp"

namespace pell::harness {

// Not API: the pieces of the checks below (comparison rules and messages).
namespace detail {

// Unscoped enums mix with integers; they compare as their underlying type.
template <class T>
concept unscoped_enum = std::is_enum_v<T> && std::is_convertible_v<T, std::underlying_type_t<T>>;

// What compares with an integer as an integer.
template <class T>
concept integer_like = std::is_integral_v<T> || is_int128<T> || unscoped_enum<T>;

// Both sides compare as integers, and at least one of them is one.
template <class L, class R>
concept integers = integer_like<L> && integer_like<R> &&
    (std::is_integral_v<L> || is_int128<L> || std::is_integral_v<R> || is_int128<R>);

// A character pointer or array: what C code calls a string.
template <class T>
concept c_text = text_pointer<T> || text_array<T>;

// Two operands that are addresses: pointers of any kind, character pointers included, and
// a character array beside a pointer (the array stands for its address, as it decays to
// it). Only two character arrays compare as texts: each owns its characters.
template <class T>
concept address_operand = std::is_pointer_v<T> || text_array<T>;
template <class L, class R>
concept either_pointer = std::is_pointer_v<L> || std::is_pointer_v<R>;
template <class L, class R>
concept addresses = address_operand<L> && address_operand<R> && either_pointer<L, R>;

// A value that reads as a text of `C` by itself: std::basic_string, its view, and what
// converts to them; not a pointer, which does not say where its text ends.
template <class T, class C>
concept text_object = !std::is_pointer_v<T> && !std::is_array_v<T> && !std::is_null_pointer_v<T> &&
                      std::is_convertible_v<const T&, std::basic_string_view<C>>;

// Two operands compared as texts: two character arrays, or a character pointer or array
// beside a text object of its character type.
template <class L, class R>
concept texts = (text_array<L> && text_array<R> && std::is_same_v<char_of<L>, char_of<R>>) ||
                (c_text<L> && text_object<R, char_of<L>>) ||
                (c_text<R> && text_object<L, char_of<R>>);

// The text of an operand that reads as a text of `C`; nothing for a null pointer, which
// has none.
template <class C, class T>
constexpr std::optional<std::basic_string_view<C>> text_view(const T& value) {
  if constexpr (text_array<T>) {
    return text_of(value);
  } else if constexpr (text_pointer<T>) {
    if (value == nullptr) return std::nullopt;
    return std::basic_string_view<C>(value);
  } else {
    return std::basic_string_view<C>(value);
  }
}

// A text of chars: a char pointer or array, or what reads as a std::string_view.
template <class T>
concept narrow_text = (c_text<T> && std::is_same_v<char_of<T>, char>) || text_object<T, char>;

// The character type two text operands share.
template <class L, class R>
using shared_char = typename std::conditional_t<c_text<L>, std::type_identity<char_of<L>>,
                                                std::type_identity<char_of<R>>>::type;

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

#if defined(__SIZEOF_INT128__)
template <class T>
constexpr bool is_negative(T value) {
  if constexpr (std::is_signed_v<T> || std::is_same_v<T, int128>) {
    return value < 0;
  } else {
    return false;
  }
}
#endif

// The sign of `left - right` for integers of any width and signedness, by value.
template <class L, class R>
constexpr int integer_order(L left, R right) {
#if defined(__SIZEOF_INT128__)
  if constexpr (is_int128<L> || is_int128<R>) {
    // The standard comparisons leave out the 128-bit types in strict modes: a negative
    // value is below any other, and two of one sign compare in the type that holds both.
    const bool left_negative = is_negative(left);
    const bool right_negative = is_negative(right);
    if (left_negative != right_negative) return left_negative ? -1 : 1;
    if (left_negative) {
      const int128 l = static_cast<int128>(left);
      const int128 r = static_cast<int128>(right);
      return l < r ? -1 : (r < l ? 1 : 0);
    }
    const uint128 l = static_cast<uint128>(left);
    const uint128 r = static_cast<uint128>(right);
    return l < r ? -1 : (r < l ? 1 : 0);
  } else
#endif
  {
    return std::cmp_less(left, right) ? -1 : (std::cmp_less(right, left) ? 1 : 0);
  }
}

template <Relation Op>
constexpr bool by_order(int order) {
  if constexpr (Op == Relation::Eq) {
    return order == 0;
  } else if constexpr (Op == Relation::Ne) {
    return order != 0;
  } else if constexpr (Op == Relation::Lt) {
    return order < 0;
  } else if constexpr (Op == Relation::Le) {
    return order <= 0;
  } else if constexpr (Op == Relation::Gt) {
    return order > 0;
  } else {
    return order >= 0;
  }
}

template <Relation Op, class L, class R>
constexpr bool holds(const L& left, const R& right) {
  if constexpr (integers<L, R>) {
    // By value whatever the signedness, where the built-in operator would first turn
    // -1 into the largest unsigned value.
    return by_order<Op>(integer_order(as_integer(left), as_integer(right)));
  } else if constexpr (addresses<L, R>) {
    // Where they point, never what they point at: a pointer does not say how far its
    // characters go. std::less orders any two addresses, even of unrelated objects.
    const std::decay_t<const L&> l = left;
    const std::decay_t<const R&> r = right;
    if constexpr (Op == Relation::Eq) {
      return l == r;
    } else if constexpr (Op == Relation::Ne) {
      return l != r;
    } else if constexpr (Op == Relation::Lt) {
      return std::less<>{}(l, r);
    } else if constexpr (Op == Relation::Le) {
      return !std::less<>{}(r, l);
    } else if constexpr (Op == Relation::Gt) {
      return std::less<>{}(r, l);
    } else {
      return !std::less<>{}(l, r);
    }
  } else if constexpr (texts<L, R>) {
    // A null pointer has no text: it equals no text, and is in no order with one.
    using C = shared_char<L, R>;
    const std::optional<std::basic_string_view<C>> l = text_view<C>(left);
    const std::optional<std::basic_string_view<C>> r = text_view<C>(right);
    if (!l || !r) {
      if constexpr (Op == Relation::Eq) return false;
      if constexpr (Op == Relation::Ne) return true;
      return false;
    }
    return by_operator<Op>(*l, *r);
  } else {
    return by_operator<Op>(left, right);
  }
}

// Two operands that are both texts of one character type, as the text checks take them:
// C strings, or a C string beside a std::basic_string or its view.
template <class L, class R>
concept string_operands = (c_text<L> && c_text<R> && std::is_same_v<char_of<L>, char_of<R>>) ||
                          (c_text<L> && text_object<R, char_of<L>>) ||
                          (c_text<R> && text_object<L, char_of<R>>);

// An operand read as a text of `C`, quoted; a null pointer as `null`.
template <class C, class T>
std::string text_shown(const T& value) {
  const std::optional<std::basic_string_view<C>> text = text_view<C>(value);
  return text ? quoted_text(*text) : std::string("null");
}

// How an operand of a comparison with `Other` is shown: as the address it is compared by,
// as the text it is compared by (a null pointer as `null`), or as its value.
template <class Other, class T>
std::string operand_shown(const T& value) {
  if constexpr (addresses<T, Other>) {
    const std::decay_t<const T&> address = value;
    return debug_value(address);
  } else if constexpr (texts<T, Other> && text_pointer<T>) {
    return text_shown<char_of<T>>(value);
  } else {
    return debug_value(value);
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

/// The message of a failed PELL_CHECK_THROWS_MSG when the expression threw nothing.
std::string nothing_thrown_message_message(std::string_view exception_text,
                                           std::string_view expression_text,
                                           std::string_view expected_text,
                                           std::string_view expected);

/// Called inside a catch handler: the message of a failed PELL_CHECK_THROWS_MSG for the
/// exception being handled, which is not of the type asked for. A Panic is rethrown
/// untouched.
std::string other_thrown_message_message(std::string_view exception_text,
                                         std::string_view expression_text,
                                         std::string_view expected_text, std::string_view expected);

/// Called inside the catch handler of the type asked for: the message of a failed
/// PELL_CHECK_THROWS_MSG whose exception says `message` where `expected` was wanted.
std::string wrong_message_message(std::string_view exception_text, std::string_view expression_text,
                                  std::string_view expected_text, std::string_view message,
                                  std::string_view expected);

/// The message an exception caught as E carries: its what(), or the text of a thrown
/// string.
template <class E>
std::string message_of(const E& exception) {
  if constexpr (requires { std::string_view(exception.what()); }) {
    if constexpr (std::is_pointer_v<decltype(exception.what())>) {
      if (exception.what() == nullptr) return std::string();
    }
    return std::string(std::string_view(exception.what()));
  } else if constexpr (narrow_text<E>) {
    return std::string(text_view<char>(exception).value_or(std::string_view()));
  } else {
    static_assert(narrow_text<E>,
                  "PELL_CHECK_THROWS_MSG needs an exception type with what(), or a string type");
    return std::string();
  }
}

/// The message of a failed PELL_CHECK_THROWS_WITH when the expression threw nothing.
std::string nothing_thrown_with_message(std::string_view expression_text,
                                        std::string_view expected_text);

/// Whether two floating-point values are equal within `ulps` units in the last place (a
/// NaN equals nothing; +0 and -0 are equal).
bool within_ulps(double left, double right, std::uint64_t ulps);
bool within_ulps(float left, float right, std::uint64_t ulps);

// The failing halves of the checks. Out of line and cold, and instantiated once per pair
// of operand types rather than inlined at every check site: a passing check is its
// comparison and a branch, and what shows the values is compiled once per type. The
// texts and the location go by reference, so that no call passes anything on the stack:
// each argument pushed there would lengthen the unwind table of the function holding the
// check, which a throw through that function reads up to where it is.

template <Relation Op, class L, class R>
[[gnu::cold, gnu::noinline]] CheckOutcome comparison_failed(const L& left, const R& right,
                                                            const std::string_view& left_text,
                                                            const std::string_view& right_text,
                                                            const SourceLocation& where) {
  return CheckOutcome::failed(comparison_message(Op, left_text, right_text, operand_shown<R>(left),
                                                 operand_shown<L>(right)),
                              where);
}

template <bool Equal, class C, class L, class R>
[[gnu::cold, gnu::noinline]] CheckOutcome texts_failed(const L& left, const R& right,
                                                       const std::string_view& left_text,
                                                       const std::string_view& right_text,
                                                       const SourceLocation& where) {
  return CheckOutcome::failed(
      comparison_message(Equal ? Relation::Eq : Relation::Ne, left_text, right_text,
                         text_shown<C>(left), text_shown<C>(right)),
      where);
}

template <class L, class R, class Common>
[[gnu::cold, gnu::noinline]] CheckOutcome near_failed(const L& left, const R& right,
                                                      Common difference,
                                                      const std::string_view& left_text,
                                                      const std::string_view& right_text,
                                                      const std::string_view& tolerance_text,
                                                      const SourceLocation& where) {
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

template <class F>
[[gnu::cold, gnu::noinline]] CheckOutcome float_eq_failed(F left, F right,
                                                          const std::string_view& left_text,
                                                          const std::string_view& right_text,
                                                          const SourceLocation& where) {
  std::string message = "assertion `";
  message += left_text;
  message += " == ";
  message += right_text;
  message += "` within 4 units in the last place failed\n  left: " + debug_value(left) +
             "\n right: " + debug_value(right);
  return CheckOutcome::failed(std::move(message), where);
}

template <class H, class N>
[[gnu::cold, gnu::noinline]] CheckOutcome contains_failed(const H& haystack, const N& needle,
                                                          const std::string_view& haystack_text,
                                                          const std::string_view& needle_text,
                                                          const SourceLocation& where) {
  std::string message = "assertion `";
  message += haystack_text;
  message += "` contains `";
  message += needle_text;
  if constexpr (narrow_text<H>) {
    message += "` failed\nhaystack: " + operand_shown<std::string_view>(haystack) +
               "\n  needle: " + operand_shown<std::string_view>(needle);
  } else {
    // The needle as it was compared with the elements.
    message += "` failed\nhaystack: " + debug_value(haystack) +
               "\n  needle: " + operand_shown<std::ranges::range_value_t<const H>>(needle);
  }
  return CheckOutcome::failed(std::move(message), where);
}

/// Called inside a catch handler: the outcome of a throws check whose expression threw
/// something other than what it wanted (see other_thrown_message). A Panic passes through.
/// The location goes by reference, so that a call passes nothing on the stack: every
/// argument pushed there adds to the unwind table of the function that holds the check,
/// which a throw through a function of a few hundred checks reads from its start.
[[gnu::cold]] CheckOutcome other_thrown_outcome(std::string_view exception_text,
                                                std::string_view expression_text,
                                                const SourceLocation& where);
/// The outcome of a throws check whose expression threw nothing.
[[gnu::cold]] CheckOutcome nothing_thrown_outcome(std::string_view exception_text,
                                                  std::string_view expression_text,
                                                  const SourceLocation& where);
/// Whether what() of `exception` contains `expected`: the passing test of THROWS_WITH,
/// which needs neither the thrown type's name nor a copy of its message.
bool what_contains(const std::exception& exception, std::string_view expected) noexcept;

}  // namespace detail

/// The message of a failed equality of two values already shown as texts:
/// "assertion `left == right` failed", then `left` and `right` on a line each. For checks
/// of a suite's own that show values their own way.
std::string equality_message(std::string_view left, std::string_view right);

// The comparisons: `left_text` and `right_text` are the operands as written. Each gives
// the outcome the macros report; the check_ forms end the case when it failed.

/// Holds when `left` and `right` stand in relation `Op`: integers by value, two pointers
/// (character pointers included, and a character array beside a pointer) by address, two
/// character arrays or a character pointer or array beside a std::basic_string or its view
/// by text (a null pointer equals no text), everything else by its own operator. Otherwise
/// the outcome's message quotes both operands as written and shows both values as they
/// were compared: addresses as addresses, texts as texts, the rest by debug_value.
template <detail::Relation Op, class L, class R>
CheckOutcome compare(const L& left, const R& right, std::string_view left_text,
                     std::string_view right_text, SourceLocation where) {
  if (detail::holds<Op>(left, right)) return {};
  return detail::comparison_failed<Op>(left, right, left_text, right_text, where);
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

/// Holds when two texts are equal (`Equal`) or differ (`!Equal`) character by character:
/// C strings (character pointers or arrays) of one character type, or a C string beside a
/// std::basic_string or its view. A null pointer has no text and equals only another null
/// pointer. The outcome's message shows both as texts, a null pointer as `null`. Unlike
/// compare_eq on two pointers, this reads what they point at: each must be null or point
/// at a terminated text.
template <bool Equal, class L, class R>
CheckOutcome compare_texts(const L& left, const R& right, std::string_view left_text,
                           std::string_view right_text, SourceLocation where) {
  static_assert(detail::string_operands<L, R>,
                "the text checks compare C strings (character pointers or arrays) of one "
                "character type, or one beside a std::basic_string or its view");
  using C = detail::shared_char<L, R>;
  const std::optional<std::basic_string_view<C>> l = detail::text_view<C>(left);
  const std::optional<std::basic_string_view<C>> r = detail::text_view<C>(right);
  const bool same = l && r ? *l == *r : !l && !r;
  if (same == Equal) return {};
  return detail::texts_failed<Equal, C>(left, right, left_text, right_text, where);
}

/// compare_texts<true>: the outcome of PELL_CHECK_STREQ.
template <class L, class R>
CheckOutcome compare_streq(const L& left, const R& right, std::string_view left_text,
                           std::string_view right_text,
                           SourceLocation where = SourceLocation::current()) {
  return compare_texts<true>(left, right, left_text, right_text, where);
}

/// compare_texts<false>: the outcome of PELL_CHECK_STRNE.
template <class L, class R>
CheckOutcome compare_strne(const L& left, const R& right, std::string_view left_text,
                           std::string_view right_text,
                           SourceLocation where = SourceLocation::current()) {
  return compare_texts<false>(left, right, left_text, right_text, where);
}

/// Holds when |left - right| <= tolerance (a NaN anywhere fails).
template <class L, class R, class T>
CheckOutcome compare_near(const L& left, const R& right, const T& tolerance,
                          std::string_view left_text, std::string_view right_text,
                          std::string_view tolerance_text,
                          SourceLocation where = SourceLocation::current()) {
  using Common = std::common_type_t<L, R, T, double>;
  const Common difference = std::fabs(static_cast<Common>(left) - static_cast<Common>(right));
  if (difference <= static_cast<Common>(tolerance)) return {};
  return detail::near_failed(left, right, difference, left_text, right_text, tolerance_text, where);
}

/// Holds when two values of one floating-point type are equal within 4 units in the
/// last place: what arithmetic that should give the same value usually gives.
template <class F>
requires std::is_same_v<F, float> || std::is_same_v<F, double> CheckOutcome
compare_float_eq(F left, std::type_identity_t<F> right, std::string_view left_text,
                 std::string_view right_text, SourceLocation where = SourceLocation::current()) {
  if (detail::within_ulps(left, right, 4)) return {};
  return detail::float_eq_failed<F>(left, right, left_text, right_text, where);
}

/// Holds when a text contains a text or a char, or a range contains an element equal to
/// `needle`.
template <class H, class N>
CheckOutcome compare_contains(const H& haystack, const N& needle, std::string_view haystack_text,
                              std::string_view needle_text,
                              SourceLocation where = SourceLocation::current()) {
  bool found = false;
  if constexpr (detail::narrow_text<H>) {
    // A null haystack holds nothing, a null needle is in nothing.
    const std::string_view text = detail::text_view<char>(haystack).value_or(std::string_view());
    if constexpr (std::is_same_v<N, char>) {
      found = text.find(needle) != std::string_view::npos;
    } else {
      const std::optional<std::string_view> wanted = detail::text_view<char>(needle);
      found = wanted && text.find(*wanted) != std::string_view::npos;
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
  return detail::contains_failed(haystack, needle, haystack_text, needle_text, where);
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
    return detail::other_thrown_outcome(exception_text, expression_text, where);
  }
  return detail::nothing_thrown_outcome(exception_text, expression_text, where);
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
  } catch (const std::exception& exception) {
    // The common case, decided without naming the type or copying the message.
    if (detail::what_contains(exception, expected)) return {};
    std::optional<std::string> message =
        detail::thrown_with_message(expected, expression_text, expected_text);
    if (!message) return {};
    return CheckOutcome::failed(std::move(*message), where);
  } catch (...) {
    std::optional<std::string> message =
        detail::thrown_with_message(expected, expression_text, expected_text);
    if (!message) return {};
    return CheckOutcome::failed(std::move(*message), where);
  }
  return CheckOutcome::failed(detail::nothing_thrown_with_message(expression_text, expected_text),
                              where);
}

/// Calls `expression` and holds when it throws an E (or a type derived from E, as a catch
/// would take it) whose message, what() (or the text of a thrown string), is exactly
/// `expected`. The outcome's message names what was thrown instead, with its what(), and
/// the message wanted. A Panic from a check that failed inside `expression` passes through.
template <class E, class F, class T>
CheckOutcome compare_throws_message(F&& expression, const T& expected,
                                    std::string_view exception_text,
                                    std::string_view expression_text,
                                    std::string_view expected_text,
                                    SourceLocation where = SourceLocation::current()) {
  static_assert(detail::narrow_text<T>, "the message wanted is a text");
  const std::string_view wanted = detail::text_view<char>(expected).value_or(std::string_view());
  try {
    std::forward<F>(expression)();
  } catch (const E& exception) {
    const std::string message = detail::message_of(exception);
    if (message == wanted) return {};
    return CheckOutcome::failed(detail::wrong_message_message(exception_text, expression_text,
                                                              expected_text, message, wanted),
                                where);
  } catch (...) {
    return CheckOutcome::failed(detail::other_thrown_message_message(
                                    exception_text, expression_text, expected_text, wanted),
                                where);
  }
  return CheckOutcome::failed(detail::nothing_thrown_message_message(
                                  exception_text, expression_text, expected_text, wanted),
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

#define PELL_DETAIL_TEXTS(mode, name, left, right) \
  PELL_DETAIL_CHECK(mode, ::pell::harness::compare_##name((left), (right), #left, #right))
/// Ends the case unless two C strings hold the same text; a null pointer equals only a
/// null pointer (see compare_texts). PELL_CHECK_EQ on two pointers compares addresses.
#define PELL_CHECK_STREQ(left, right) \
  PELL_DETAIL_TEXTS(::pell::harness::OnFailure::EndCase, streq, left, right)
/// Ends the case unless two C strings hold different texts (see compare_texts).
#define PELL_CHECK_STRNE(left, right) \
  PELL_DETAIL_TEXTS(::pell::harness::OnFailure::EndCase, strne, left, right)
/// As PELL_CHECK_STREQ, but the case goes on and fails at its end.
#define PELL_EXPECT_STREQ(left, right) \
  PELL_DETAIL_TEXTS(::pell::harness::OnFailure::Continue, streq, left, right)
/// As PELL_CHECK_STRNE, but the case goes on and fails at its end.
#define PELL_EXPECT_STRNE(left, right) \
  PELL_DETAIL_TEXTS(::pell::harness::OnFailure::Continue, strne, left, right)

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

// A throws check in place, as a statement: the expression is evaluated in the caller, not
// in a lambda handed to compare_throws, which compiled a function of its own with its own
// try block at every site. Only the failing branches call out. `label` names the jump to
// the report, unique per expansion.
#define PELL_DETAIL_THROWS_IN_PLACE(label, mode, exception, exception_text, statement_text, ...) \
  switch (::pell::harness::CheckOutcome pell_check_outcome_{}; 0)                                \
  case 0:                                                                                        \
  default:                                                                                       \
    if (true) {                                                                                  \
      bool pell_threw_ = false;                                                                  \
      try {                                                                                      \
        static_cast<void>(__VA_ARGS__);                                                          \
      } catch (const exception&) {                                                               \
        pell_threw_ = true;                                                                      \
      } catch (...) {                                                                            \
        pell_threw_ = true;                                                                      \
        pell_check_outcome_ = ::pell::harness::detail::other_thrown_outcome(                     \
            exception_text, statement_text, ::pell::harness::SourceLocation::current());         \
      }                                                                                          \
      if (!pell_threw_)                                                                          \
        pell_check_outcome_ = ::pell::harness::detail::nothing_thrown_outcome(                   \
            exception_text, statement_text, ::pell::harness::SourceLocation::current());         \
      if (!pell_check_outcome_) goto label;                                                      \
    } else                                                                                       \
    label:                                                                                       \
      ::pell::harness::detail::CheckReporter(pell_check_outcome_, (mode)) =                      \
          ::pell::harness::detail::StreamedContext()
#define PELL_DETAIL_THROWS(mode, exception, exception_text, statement_text, ...)          \
  PELL_DETAIL_THROWS_IN_PLACE(PELL_DETAIL_CONCAT(pell_throws_failed_, __COUNTER__), mode, \
                              exception, exception_text, statement_text, __VA_ARGS__)

/// Ends the case unless `...` throws an `exception` or a type derived from it (see
/// compare_throws). `...` is an expression (its value is discarded); for several
/// statements, call a lambda.
#define PELL_CHECK_THROWS(exception, ...)                                                      \
  PELL_DETAIL_THROWS(::pell::harness::OnFailure::EndCase, exception, #exception, #__VA_ARGS__, \
                     __VA_ARGS__)
/// As PELL_CHECK_THROWS, but the case goes on and fails at its end.
#define PELL_EXPECT_THROWS(exception, ...)                                                      \
  PELL_DETAIL_THROWS(::pell::harness::OnFailure::Continue, exception, #exception, #__VA_ARGS__, \
                     __VA_ARGS__)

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

#define PELL_DETAIL_THROWS_AS(mode, statement, exception) \
  PELL_DETAIL_THROWS(mode, exception, #exception, #statement, statement)
/// Ends the case unless `statement` throws an `exception` or a type derived from it, the
/// operands in the order other suites' checks take them (see compare_throws). `statement`
/// is an expression (its value is discarded); for several statements, call a lambda. A
/// type with a comma in its name needs an alias.
#define PELL_CHECK_THROWS_AS(statement, exception) \
  PELL_DETAIL_THROWS_AS(::pell::harness::OnFailure::EndCase, statement, exception)
/// As PELL_CHECK_THROWS_AS, but the case goes on and fails at its end.
#define PELL_EXPECT_THROWS_AS(statement, exception) \
  PELL_DETAIL_THROWS_AS(::pell::harness::OnFailure::Continue, statement, exception)

#define PELL_DETAIL_THROWS_MSG(mode, statement, exception, text) \
  PELL_DETAIL_CHECK(                                             \
      mode, ::pell::harness::compare_throws_message<exception>(  \
                [&] { static_cast<void>(statement); }, (text), #exception, #statement, #text))
/// Ends the case unless `statement` throws an `exception` (or a type derived from it) whose
/// what() is exactly `text` (see compare_throws_message).
#define PELL_CHECK_THROWS_MSG(statement, exception, text) \
  PELL_DETAIL_THROWS_MSG(::pell::harness::OnFailure::EndCase, statement, exception, text)
/// As PELL_CHECK_THROWS_MSG, but the case goes on and fails at its end.
#define PELL_EXPECT_THROWS_MSG(statement, exception, text) \
  PELL_DETAIL_THROWS_MSG(::pell::harness::OnFailure::Continue, statement, exception, text)
