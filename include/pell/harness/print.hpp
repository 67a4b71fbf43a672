// How a check shows a value in its report: debug_value, and Printer, the point where a
// suite says how a type of its own is shown.
#pragma once

#include <cstddef>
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

#include "pell/text/language.hpp"

namespace pell::harness {

// Not API: the texts of values and what tells texts apart.
namespace detail {

#if defined(__SIZEOF_INT128__)
// The 128-bit integers, which strict ISO modes do not count as integral types.
__extension__ using int128 = __int128;
__extension__ using uint128 = unsigned __int128;

template <class T>
inline constexpr bool is_int128 =
    std::is_same_v<std::remove_cv_t<T>, int128> || std::is_same_v<std::remove_cv_t<T>, uint128>;
#else
template <class T>
inline constexpr bool is_int128 = false;
#endif

std::string quoted_text(std::string_view text);
std::string quoted_text(std::wstring_view text);
std::string quoted_text(std::u8string_view text);
std::string quoted_text(std::u16string_view text);
std::string quoted_text(std::u32string_view text);
std::string quoted_char(char c);
std::string signed_text(long long value);
std::string unsigned_text(unsigned long long value);
#if defined(__SIZEOF_INT128__)
std::string signed_text(int128 value);
std::string unsigned_text(uint128 value);
#endif
std::string floating_text(float value);
std::string floating_text(double value);
std::string floating_text(long double value);
std::string unprintable_text(std::size_t size);
std::string pointer_text(const void* pointer);

template <class T>
concept streamable = requires(std::ostream& out, const T& value) {
  out << value;
};

// The types whose strings are texts: char and the wide and Unicode character types (signed
// and unsigned char are small integers).
template <class T>
inline constexpr bool is_character = false;
template <>
inline constexpr bool is_character<char> = true;
template <>
inline constexpr bool is_character<wchar_t> = true;
template <>
inline constexpr bool is_character<char8_t> = true;
template <>
inline constexpr bool is_character<char16_t> = true;
template <>
inline constexpr bool is_character<char32_t> = true;

template <class T>
concept character = is_character<std::remove_cv_t<T>>;

template <class T>
inline constexpr bool is_text_array = false;
template <class C, std::size_t N>
inline constexpr bool is_text_array<C[N]> = character<C>;

// A pointer to characters: an address, which may or may not start a terminated text.
template <class T>
concept text_pointer = std::is_pointer_v<T> && character<std::remove_pointer_t<T>>;

// An array of characters, a text whose bytes the array owns.
template <class T>
concept text_array = is_text_array<T>;

// The character type of a text pointer or array.
template <class T>
using char_of = std::remove_cv_t<std::remove_pointer_t<std::decay_t<T>>>;

// The content of a character array, up to its first terminator; an array with none holds
// at most its size, so reading it never runs past it.
template <class T>
requires text_array<T> std::basic_string_view<char_of<T>> text_of(const T& text) {
  std::size_t length = 0;
  while (length < std::extent_v<T> && text[length] != char_of<T>{}) ++length;
  return {text, length};
}

// A value that holds its characters and their count: std::basic_string and its views,
// std::vector<char>, std::array<char16_t, N>, a suite's own string type.
template <class T>
concept sized_text = requires(const T& value) {
  requires std::is_pointer_v<decltype(value.data())>;
  requires character<std::remove_pointer_t<decltype(value.data())>>;
  { value.size() } -> std::convertible_to<std::size_t>;
};

template <sized_text T>
auto sized_text_of(const T& value) {
  using C = std::remove_cv_t<std::remove_pointer_t<decltype(value.data())>>;
  return std::basic_string_view<C>(value.data(), static_cast<std::size_t>(value.size()));
}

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

/// How many elements of a range a value shows before it says how many more there are.
inline constexpr std::size_t kShownElements = 32;

}  // namespace detail

/// How a user type is shown, where its operator<< is not what a report should say or
/// there is none: specialise it with a static `std::string print(const T&)`.
///
///     template <>
///     struct pell::harness::Printer<Money> {
///       static std::string print(const Money& m) { return m.text(); }
///     };
template <class T>
struct Printer;

// Not API: what debug_value tells types apart by.
namespace detail {

template <class T>
concept has_printer = requires(const T& value) {
  { Printer<T>::print(value) } -> std::convertible_to<std::string>;
};

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <class T>
inline constexpr bool is_variant = false;
template <class... T>
inline constexpr bool is_variant<std::variant<T...>> = true;

template <class T>
inline constexpr bool is_tuple_like = false;
template <class A, class B>
inline constexpr bool is_tuple_like<std::pair<A, B>> = true;
template <class... T>
inline constexpr bool is_tuple_like<std::tuple<T...>> = true;

// A range whose elements are key and value pairs: a map.
template <class T>
concept map_like = std::ranges::input_range<T> && requires {
  typename T::key_type;
  typename T::mapped_type;
};

// A range of keys alone: a set.
template <class T>
concept set_like = std::ranges::input_range<T> && requires {
  typename T::key_type;
} && !map_like<T>;

}  // namespace detail

/// How a check shows a value:
/// - a type with a Printer specialisation, through it;
/// - texts between double quotes with the debug escapes of pell's values: std::string,
///   std::string_view, character arrays (up to their first terminator, never past their
///   end) and anything else with data() and size() over a character type (std::wstring,
///   std::u8string_view, std::vector<char>, ...); a text of wchar_t, char8_t, char16_t or
///   char32_t is shown in UTF-8 behind the prefix of its literals: L"…", u8"…", u"…", U"…";
/// - a char between single quotes, likewise escaped;
/// - bool as true or false; other integers (signed char, unsigned char, the wider
///   character types and the 128-bit integers included) and enums as their number in
///   full; floating point as the shortest text that reads back as the same value;
///   nullptr as `nullptr`;
/// - pointers, character pointers included, as their address, a null one as `null`: a
///   pointer alone does not say how many characters it may read (the checks that compare
///   a character pointer as a text show it as one);
/// - a type with an operator<< through it;
/// - std::optional as `Some(value)` or `None`, std::variant as the value it holds,
///   std::pair and std::tuple as `(a, b)`;
/// - maps as `{key: value, ...}`, sets as `{a, b}`, other ranges as `[a, b]`, the first 32
///   elements of each followed by `... (N more)`;
/// - anything else as "<unprintable value of N bytes>".
template <class T>
std::string debug_value(const T& value);

// Not API: how debug_value shows ranges and tuples.
namespace detail {

template <class Range>
std::string range_text(const Range& range, char open, char close) {
  std::string text(1, open);
  std::size_t shown = 0;
  std::size_t more = 0;
  for (const auto& element : range) {
    if (shown == kShownElements) {
      ++more;
      continue;
    }
    if (shown++ != 0) text += ", ";
    if constexpr (map_like<Range>) {
      text += debug_value(element.first);
      text += ": ";
      text += debug_value(element.second);
    } else {
      text += debug_value(element);
    }
  }
  if (more != 0) text += ", ... (" + std::to_string(more) + " more)";
  text += close;
  return text;
}

template <class Tuple>
std::string tuple_text(const Tuple& tuple) {
  std::string text = "(";
  std::apply(
      [&text](const auto&... element) {
        std::size_t index = 0;
        ((text += (index++ == 0 ? "" : ", "), text += debug_value(element)), ...);
      },
      tuple);
  return text + ")";
}

}  // namespace detail

template <class T>
std::string debug_value(const T& value) {
  if constexpr (detail::has_printer<T>) {
    return std::string(Printer<T>::print(value));
  } else if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_same_v<T, char>) {
    return detail::quoted_char(value);
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    return "nullptr";
  } else if constexpr (detail::text_array<T>) {
    return detail::quoted_text(detail::text_of(value));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view> && !std::is_pointer_v<T>) {
    return detail::quoted_text(std::string_view(value));
  } else if constexpr (detail::sized_text<T>) {
    return detail::quoted_text(detail::sized_text_of(value));
  } else if constexpr (std::is_enum_v<T>) {
    return debug_value(detail::as_integer(value));
  } else if constexpr (detail::is_int128<T>) {
    if constexpr (std::is_same_v<std::remove_cv_t<T>, detail::int128>) {
      return detail::signed_text(value);
    } else {
      return detail::unsigned_text(value);
    }
  } else if constexpr (std::is_integral_v<T>) {
    if constexpr (std::is_signed_v<T>) {
      return detail::signed_text(static_cast<long long>(value));
    } else {
      return detail::unsigned_text(static_cast<unsigned long long>(value));
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    return detail::floating_text(value);
  } else if constexpr (std::is_pointer_v<T>) {
    return detail::pointer_text(static_cast<const void*>(value));
  } else if constexpr (detail::streamable<T>) {
    std::ostringstream out;
    out << value;
    return std::move(out).str();
  } else if constexpr (detail::is_optional<T>) {
    return value ? "Some(" + debug_value(*value) + ")" : std::string("None");
  } else if constexpr (detail::is_variant<T>) {
    if (value.valueless_by_exception()) return "<valueless variant>";
    return std::visit([](const auto& held) { return debug_value(held); }, value);
  } else if constexpr (detail::is_tuple_like<T>) {
    return detail::tuple_text(value);
  } else if constexpr (detail::map_like<T> || detail::set_like<T>) {
    return detail::range_text(value, '{', '}');
  } else if constexpr (std::ranges::input_range<const T>) {
    return detail::range_text(value, '[', ']');
  } else {
    return detail::unprintable_text(sizeof(T));
  }
}

}  // namespace pell::harness
