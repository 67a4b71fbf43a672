// The generic checks: what passes, the message of each failure with the values shown,
// and where the failure report points.
#include "pell/harness/compare.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "harness/capture/case_output.hpp"

namespace suite_checks {

struct Point {
  int x;
  int y;
  bool operator==(const Point&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Point& p) {
  return out << '(' << p.x << ", " << p.y << ')';
}

// Comparable but with nothing to show it by.
struct Opaque {
  std::int32_t a;
  std::int32_t b;
  bool operator==(const Opaque&) const = default;
};
struct Tiny {
  char c;
  bool operator==(const Tiny&) const = default;
};

enum class Color : std::uint8_t { Red = 1, Blue = 200 };
enum Level { Below = -1, Zero = 0 };

// Thrown by value and not a std::exception.
struct Token {};

// Derived from the type a throws check asks for.
struct ParseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Where a scan over bytes stopped.
struct Scan {
  const char* begin;
  const char* end;
};

// A string type of a suite's own: its characters and their count, no operator<<.
struct FixedText {
  std::array<char, 8> bytes{};
  std::size_t length = 0;
  const char* data() const { return bytes.data(); }
  std::size_t size() const { return length; }
};

// Shown through a printer of its own, which wins over its operator<<.
struct Money {
  long cents;
};
std::ostream& operator<<(std::ostream& out, const Money&) { return out << "<money>"; }

}  // namespace suite_checks

template <>
struct pell::harness::Printer<suite_checks::Money> {
  static std::string print(const suite_checks::Money& money) {
    return std::to_string(money.cents / 100) + "." + std::to_string(money.cents % 100) + " EUR";
  }
};

namespace {

using namespace suite_checks;

// The message of the failure `body` ends with, or "" when it passes. The report the
// failure writes to standard error is captured, not shown.
template <class F>
std::string failure_of(F body) {
  pell::harness::detail::install_capture();
  std::string output;
  const pell::harness::detail::CaptureScope capture(&output);
  try {
    body();
  } catch (const pell::harness::Panic& failure) {
    return failure.message;
  }
  return "";
}

TEST(Compare, PassWhenTheRelationHoldsComparingIntegersByValue) {
  const int minus_one = -1;
  const unsigned max_unsigned = std::numeric_limits<unsigned>::max();
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
  const std::string text = "abc";
  char buffer[] = "abc";
  const char* literal = "abc";
  const char* none = nullptr;
  const char* also_none = nullptr;
  const Point p{1, 2};
  const struct {
    const char* what;
    std::function<void()> check;
  } rows[] = {
      {"int == int", [&] { PELL_CHECK_EQ(minus_one, -1); }},
      {"-1 != UINT_MAX", [&] { PELL_CHECK_NE(minus_one, max_unsigned); }},
      {"-1 < 0u", [&] { PELL_CHECK_LT(minus_one, 0u); }},
      {"size_t <= int", [&] { PELL_CHECK_LE(text.size(), 3); }},
      {"UINT64_MAX > -1", [&] { PELL_CHECK_GT(huge, minus_one); }},
      {"unscoped enum -1 < 0u", [&] { PELL_CHECK_LT(Below, 0u); }},
      {"char >= char", [&] { PELL_CHECK_GE('b', 'a'); }},
      {"bool", [&] { PELL_CHECK_EQ(text.empty(), false); }},
      {"double and int", [&] { PELL_CHECK_GE(2.5, 2); }},
      {"string == literal", [&] { PELL_CHECK_EQ(text, "abc"); }},
      {"char arrays by content", [&] { PELL_CHECK_EQ(buffer, "abc"); }},
      {"char arrays ordered by content", [&] { PELL_CHECK_LT("abc", "abd"); }},
      {"char pointer and string by content", [&] { PELL_CHECK_EQ(literal, text); }},
      {"null equals null", [&] { PELL_CHECK_EQ(none, also_none); }},
      {"null differs from text", [&] { PELL_CHECK_NE(none, literal); }},
      {"class with ==",
       [&] {
         PELL_CHECK_EQ(p, (Point{1, 2}));
       }},
      {"condition", [&] { PELL_CHECK(!text.empty() && text.size() == 3); }},
  };
  for (const auto& row : rows) EXPECT_EQ(failure_of(row.check), "") << row.what;
}

TEST(Compare, FailureQuotesTheExpressionAndShowsBothValues) {
  const int answer = 42;
  const int minus_one = -1;
  const unsigned max_unsigned = std::numeric_limits<unsigned>::max();
  const std::string name = "se\"n\nd";
  const std::string_view view = "send";
  const char letter = '\'';
  const bool flag = false;
  const char* none = nullptr;
  char buffer[] = "abc";
  const char* literal = "abd";
  const Point p{1, 2};
  const Point q{1, 3};
  const Opaque o1{1, 2};
  const Opaque o2{1, 3};
  const Tiny t1{'a'};
  const Tiny t2{'b'};
  const struct {
    std::function<void()> check;
    std::string message;
  } rows[] = {
      {[&] { PELL_CHECK_EQ(answer, 41); },
       "assertion `answer == 41` failed\n  left: 42\n right: 41"},
      // The built-in == would call these equal, converting -1 to the largest unsigned.
      {[&] { PELL_CHECK_EQ(minus_one, max_unsigned); },
       "assertion `minus_one == max_unsigned` failed\n  left: -1\n right: 4294967295"},
      {[&] { PELL_CHECK_LT(0u, minus_one); },
       "assertion `0u < minus_one` failed\n  left: 0\n right: -1"},
      {[&] { PELL_CHECK_GE(minus_one, 0u); },
       "assertion `minus_one >= 0u` failed\n  left: -1\n right: 0"},
      {[&] { PELL_CHECK_EQ(name, view); },
       "assertion `name == view` failed\n  left: \"se\\\"n\\nd\"\n right: \"send\""},
      {[&] { PELL_CHECK_NE(view, "send"); },
       "assertion `view != \"send\"` failed\n  left: \"send\"\n right: \"send\""},
      {[&] { PELL_CHECK_EQ(letter, '"'); },
       "assertion `letter == '\"'` failed\n  left: '\\''\n right: '\"'"},
      {[&] { PELL_CHECK_EQ(buffer, "abd"); },
       "assertion `buffer == \"abd\"` failed\n  left: \"abc\"\n right: \"abd\""},
      {[&] { PELL_CHECK_EQ(literal, name); },
       "assertion `literal == name` failed\n  left: \"abd\"\n right: \"se\\\"n\\nd\""},
      // Compared with a text, a null pointer equals none, and shows as null.
      {[&] { PELL_CHECK_EQ(none, std::string("x")); },
       "assertion `none == std::string(\"x\")` failed\n  left: null\n right: \"x\""},
      {[&] { PELL_CHECK_GE(view, none); },
       "assertion `view >= none` failed\n  left: \"send\"\n right: null"},
      {[&] { PELL_CHECK_GT(flag, true); },
       "assertion `flag > true` failed\n  left: false\n right: true"},
      {[&] { PELL_CHECK_LE(0.1 + 0.2, 0.3); },
       "assertion `0.1 + 0.2 <= 0.3` failed\n  left: 0.30000000000000004\n right: 0.3"},
      {[&] { PELL_CHECK_EQ(Color::Red, Color::Blue); },
       "assertion `Color::Red == Color::Blue` failed\n  left: 1\n right: 200"},
      {[&] { PELL_CHECK_EQ(p, q); }, "assertion `p == q` failed\n  left: (1, 2)\n right: (1, 3)"},
      {[&] { PELL_CHECK_EQ(o1, o2); },
       "assertion `o1 == o2` failed\n  left: <unprintable value of 8 bytes>\n right: <unprintable "
       "value of 8 bytes>"},
      {[&] { PELL_CHECK_EQ(t1, t2); },
       "assertion `t1 == t2` failed\n  left: <unprintable value of 1 byte>\n right: <unprintable "
       "value of 1 byte>"},
      {[&] { PELL_CHECK(answer < 10 && !flag); }, "assertion failed: answer < 10 && !flag"},
  };
  for (const auto& row : rows) EXPECT_EQ(failure_of(row.check), row.message);
}

TEST(Compare, ValuesShowByKind) {
  const char unterminated[2] = {'a', 'b'};
  const struct {
    std::string shown;
    std::string expected;
  } rows[] = {
      {pell::harness::debug_value(std::numeric_limits<std::int64_t>::min()),
       "-9223372036854775808"},
      {pell::harness::debug_value(std::numeric_limits<std::uint64_t>::max()),
       "18446744073709551615"},
      {pell::harness::debug_value(static_cast<signed char>(-5)), "-5"},
      {pell::harness::debug_value(static_cast<std::uint8_t>(200)), "200"},
      {pell::harness::debug_value(Below), "-1"},
      {pell::harness::debug_value(0.1f), "0.1"},
      {pell::harness::debug_value(1e300), "1e+300"},
      {pell::harness::debug_value(-0.0), "-0"},
      {pell::harness::debug_value(std::numeric_limits<double>::infinity()), "inf"},
      {pell::harness::debug_value(nullptr), "nullptr"},
      {pell::harness::debug_value('\n'), "'\\n'"},
      {pell::harness::debug_value('"'), "'\"'"},
      {pell::harness::debug_value(std::string("tab\there")), "\"tab\\there\""},
      {pell::harness::debug_value(std::string("caf\xC3\xA9")), "\"caf\xC3\xA9\""},
      {pell::harness::debug_value(std::string("bad \xFF byte")), "\"bad \xEF\xBF\xBD byte\""},
      // An array with no terminator shows its bytes, and no further.
      {pell::harness::debug_value(unterminated), "\"ab\""},
  };
  for (const auto& row : rows) EXPECT_EQ(row.shown, row.expected);
}

// How the standard library writes an address, which the reports use.
std::string address_of(const void* pointer) {
  std::ostringstream out;
  out << pointer;
  return std::move(out).str();
}

TEST(Compare, TwoPointersCompareByAddressAndShowTheirAddresses) {
  // Four bytes and no terminator: a check that read either pointer as a C string would
  // run past them (AddressSanitizer reports it).
  char buffer[4] = {'1', '2', '3', '4'};
  const Scan short_scan{buffer, buffer + 3};  // stopped one byte short of the end
  char same_text[] = "abc";
  const char* literal = "abc";
  const wchar_t* wide = L"abc";
  const char8_t* utf8 = u8"abc";
  const char16_t* utf16 = u"abc";
  const char32_t* utf32 = U"abc";
  const auto failed = [](std::string head, const void* left, const void* right) {
    return "assertion `" + head + "` failed\n  left: " + address_of(left) +
           "\n right: " + address_of(right);
  };
  const struct {
    std::function<void()> check;
    std::string message;  // "" when the check holds
  } rows[] = {
      {[&] { PELL_CHECK_EQ(buffer + 4, short_scan.end); },
       failed("buffer + 4 == short_scan.end", buffer + 4, buffer + 3)},
      {[&] { PELL_CHECK_EQ(buffer + 3, short_scan.end); }, ""},
      // Beside a pointer, an array is the address it decays to, whatever it holds.
      {[&] { PELL_CHECK_EQ(buffer, short_scan.begin); }, ""},
      {[&] { PELL_CHECK_EQ(short_scan.end, buffer); },
       failed("short_scan.end == buffer", buffer + 3, buffer)},
      // The same text at two addresses is two different pointers.
      {[&] { PELL_CHECK_EQ(&same_text[0], literal); },
       failed("&same_text[0] == literal", same_text, literal)},
      {[&] { PELL_CHECK_NE(&same_text[0], literal); }, ""},
      // Ordered by address, even between unrelated objects.
      {[&] { PELL_CHECK_LT(short_scan.begin, short_scan.end); }, ""},
      {[&] { PELL_CHECK_GE(short_scan.begin, short_scan.end); },
       failed("short_scan.begin >= short_scan.end", buffer, buffer + 3)},
      {[&] { PELL_CHECK_LE(short_scan.end, short_scan.end); }, ""},
      {[&] { PELL_CHECK_GT(short_scan.begin, short_scan.end); },
       failed("short_scan.begin > short_scan.end", buffer, buffer + 3)},
      {[&] { PELL_CHECK_NE(literal, &same_text[0]) << "never equal"; }, ""},
      // Every character type.
      {[&] { PELL_CHECK_EQ(wide + 1, wide + 2); },
       failed("wide + 1 == wide + 2", wide + 1, wide + 2)},
      {[&] { PELL_CHECK_NE(utf8, &utf8[0]); }, failed("utf8 != &utf8[0]", utf8, utf8)},
      {[&] { PELL_CHECK_LT(utf16 + 1, utf16); }, failed("utf16 + 1 < utf16", utf16 + 1, utf16)},
      {[&] { PELL_CHECK_EQ(utf32, utf32 + 3); }, failed("utf32 == utf32 + 3", utf32, utf32 + 3)},
      // Beside nullptr a char pointer is a pointer too.
      {[&] { PELL_CHECK_EQ(short_scan.end, nullptr); },
       "assertion `short_scan.end == nullptr` failed\n  left: " + address_of(buffer + 3) +
           "\n right: nullptr"},
  };
  for (const auto& row : rows) EXPECT_EQ(failure_of(row.check), row.message);
}

TEST(Compare, StreqComparesCStringsAsTextsAndNullEqualsOnlyNull) {
  char copy[] = "abc";
  char unterminated[4] = {'a', 'b', 'c', 'd'};
  const char* literal = "abc";
  const char* other = "abd";
  const char* none = nullptr;
  const char* also_none = nullptr;
  const std::string text = "abc";
  const wchar_t* wide = L"na\u00efve";
  const char16_t* utf16 = u"\u00e9t\u00e9";
  const struct {
    std::function<void()> check;
    std::string message;  // "" when the check holds
  } rows[] = {
      {[&] { PELL_CHECK_STREQ(&copy[0], literal); }, ""},
      {[&] { PELL_CHECK_STREQ(none, also_none); }, ""},
      {[&] { PELL_CHECK_STRNE(literal, other); }, ""},
      {[&] { PELL_CHECK_STRNE(none, ""); }, ""},
      {[&] { PELL_CHECK_STREQ(literal, text); }, ""},
      // An array with no terminator holds its size, and is read no further.
      {[&] { PELL_CHECK_STREQ(unterminated, "abcd"); }, ""},
      {[&] { PELL_CHECK_STREQ(wide, L"na\u00efve"); }, ""},
      {[&] { PELL_CHECK_STREQ(literal, other); },
       "assertion `literal == other` failed\n  left: \"abc\"\n right: \"abd\""},
      {[&] { PELL_CHECK_STREQ(none, ""); },
       "assertion `none == \"\"` failed\n  left: null\n right: \"\""},
      {[&] { PELL_CHECK_STREQ(literal, none); },
       "assertion `literal == none` failed\n  left: \"abc\"\n right: null"},
      {[&] { PELL_CHECK_STRNE(&copy[0], literal); },
       "assertion `&copy[0] != literal` failed\n  left: \"abc\"\n right: \"abc\""},
      {[&] { PELL_CHECK_STRNE(none, also_none); },
       "assertion `none != also_none` failed\n  left: null\n right: null"},
      {[&] { PELL_CHECK_STREQ(wide, L"naive"); },
       "assertion `wide == L\"naive\"` failed\n  left: L\"na\u00efve\"\n right: L\"naive\""},
      {[&] { PELL_CHECK_STREQ(utf16, u"ete") << "accents"; },
       "assertion `utf16 == u\"ete\"` failed\n  left: u\"\u00e9t\u00e9\"\n right: u\"ete\"\n"
       "accents"},
  };
  for (const auto& row : rows) EXPECT_EQ(failure_of(row.check), row.message);
}

#if defined(__SIZEOF_INT128__)
__extension__ using Int128 = __int128;
__extension__ using Uint128 = unsigned __int128;

TEST(Compare, The128BitIntegersCompareByValueAndShowInFull) {
  const Int128 big = Int128{1} << 64;
  const Int128 minus_one = -1;
  const Uint128 max_unsigned = ~Uint128{0};
  const Int128 max_signed = static_cast<Int128>(max_unsigned >> 1);
  const Int128 min_signed = -max_signed - 1;
  const struct {
    std::string shown;
    std::string expected;
  } values[] = {
      {pell::harness::debug_value(max_signed), "170141183460469231731687303715884105727"},
      {pell::harness::debug_value(min_signed), "-170141183460469231731687303715884105728"},
      {pell::harness::debug_value(max_unsigned), "340282366920938463463374607431768211455"},
      {pell::harness::debug_value(minus_one), "-1"},
      {pell::harness::debug_value(Uint128{0}), "0"},
      {pell::harness::debug_value(std::vector<Int128>{big, -big}),
       "[18446744073709551616, -18446744073709551616]"},
  };
  for (const auto& row : values) EXPECT_EQ(row.shown, row.expected);
  const struct {
    std::function<void()> check;
    std::string message;  // "" when the check holds
  } rows[] = {
      {[&] { PELL_CHECK_EQ(big + 5, Int128{5}); },
       "assertion `big + 5 == Int128{5}` failed\n  left: 18446744073709551621\n right: 5"},
      {[&] { PELL_CHECK_LT(minus_one, 0u); }, ""},
      {[&] { PELL_CHECK_GT(max_unsigned, minus_one); }, ""},
      {[&] { PELL_CHECK_LT(min_signed, -1); }, ""},
      {[&] { PELL_CHECK_EQ(big, std::uint64_t{1} << 63); },
       "assertion `big == std::uint64_t{1} << 63` failed\n  left: 18446744073709551616\n right: "
       "9223372036854775808"},
      // The built-in == would turn -1 into the largest unsigned value and call them equal.
      {[&] { PELL_CHECK_EQ(minus_one, max_unsigned); },
       "assertion `minus_one == max_unsigned` failed\n  left: -1\n right: "
       "340282366920938463463374607431768211455"},
      {[&] { PELL_CHECK_GE(-big, std::numeric_limits<std::int64_t>::min()); },
       "assertion `-big >= std::numeric_limits<std::int64_t>::min()` failed\n  left: "
       "-18446744073709551616\n right: -9223372036854775808"},
  };
  for (const auto& row : rows) EXPECT_EQ(failure_of(row.check), row.message);
}
#endif

TEST(Compare, WideAndSizedTextsShowQuotedInUtf8BehindTheirPrefix) {
  const char16_t unterminated[2] = {u'h', u'i'};
  FixedText fixed;
  fixed.bytes = {'f', 'i', '\t', 'x'};
  fixed.length = 3;
  const wchar_t* wide_pointer = L"abc";
  const struct {
    std::string shown;
    std::string expected;
  } rows[] = {
      {pell::harness::debug_value(std::wstring(L"tab\tq\"")), "L\"tab\\tq\\\"\""},
      {pell::harness::debug_value(std::wstring_view(L"caf\u00e9")), "L\"caf\xC3\xA9\""},
      {pell::harness::debug_value(std::u8string(u8"caf\u00e9")), "u8\"caf\xC3\xA9\""},
      // Ill-formed code units show as U+FFFD, as in a narrow text.
      {pell::harness::debug_value(std::u8string(1, char8_t{0xFF})), "u8\"\xEF\xBF\xBD\""},
      {pell::harness::debug_value(std::u16string(u"\U0001F600!")), "u\"\xF0\x9F\x98\x80!\""},
      {pell::harness::debug_value(std::u16string(1, char16_t{0xD800})), "u\"\xEF\xBF\xBD\""},
      {pell::harness::debug_value(std::u32string_view(U"a\0b", 3)), "U\"a\\0b\""},
      {pell::harness::debug_value(std::u32string(1, char32_t{0x110000})), "U\"\xEF\xBF\xBD\""},
      // Arrays show without their terminator, and never past their end.
      {pell::harness::debug_value(L"abc"), "L\"abc\""},
      {pell::harness::debug_value(unterminated), "u\"hi\""},
      // Whatever holds characters and their count.
      {pell::harness::debug_value(std::vector<char>{'h', 'i', '\n'}), "\"hi\\n\""},
      {pell::harness::debug_value(std::array<char32_t, 2>{U'o', U'k'}), "U\"ok\""},
      {pell::harness::debug_value(fixed), "\"fi\\t\""},
      {pell::harness::debug_value(std::vector<std::wstring>{L"a", L"b"}), "[L\"a\", L\"b\"]"},
      // A lone wide character is a number; a wide pointer an address.
      {pell::harness::debug_value(L'A'), "65"},
      {pell::harness::debug_value(wide_pointer), address_of(wide_pointer)},
  };
  for (const auto& row : rows) EXPECT_EQ(row.shown, row.expected);
  // A wide check shows both sides so.
  const std::wstring naive = L"na\u00efve";
  EXPECT_EQ(failure_of([&] { PELL_CHECK_EQ(naive, L"naive"); }),
            "assertion `naive == L\"naive\"` failed\n  left: L\"na\xC3\xAFve\"\n right: "
            "L\"naive\"");
}

void fails_a_check() { PELL_CHECK_EQ(1, 2); }

TEST(Compare, ThrowsPassesOnTheExceptionOrOneDerivedFromIt) {
  const std::vector<int> values{1, 2, 3};
  EXPECT_EQ(failure_of([&] { PELL_CHECK_THROWS(std::out_of_range, values.at(3)); }), "");
  EXPECT_EQ(failure_of([&] { PELL_CHECK_THROWS(std::logic_error, values.at(3)); }), "");
  EXPECT_EQ(failure_of([&] { PELL_CHECK_THROWS(Token, throw Token{}); }), "");
}

TEST(Compare, ThrowsFailsOnNothingAndOnAnythingElseSayingWhat) {
  const std::vector<int> values{1, 2, 3};
  const struct {
    std::function<void()> check;
    std::string message;
  } rows[] = {
      {[&] { PELL_CHECK_THROWS(std::out_of_range, values.at(2)); },
       "assertion `values.at(2)` throws `std::out_of_range` failed\nthrown: nothing"},
      {[&] { PELL_CHECK_THROWS(std::out_of_range, throw std::runtime_error("bad \"input\"\n")); },
       "assertion `throw std::runtime_error(\"bad \\\"input\\\"\\n\")` throws `std::out_of_range` "
       "failed\n"
       "thrown: std::runtime_error\n  what: \"bad \\\"input\\\"\\n\""},
      {[&] { PELL_CHECK_THROWS(std::runtime_error, throw Token{}); },
       "assertion `throw Token{}` throws `std::runtime_error` failed\nthrown: suite_checks::Token"},
      {[&] { PELL_CHECK_THROWS(Token, throw 7); },
       "assertion `throw 7` throws `Token` failed\nthrown: int"},
      // A check that fails inside the expression keeps its own message: it has reported.
      {[&] { PELL_CHECK_THROWS(std::runtime_error, fails_a_check()); },
       "assertion `1 == 2` failed\n  left: 1\n right: 2"},
  };
  for (const auto& row : rows) EXPECT_EQ(failure_of(row.check), row.message);
}

std::string thrower(const std::string& what);

TEST(Compare, ThrowsAsAndThrowsMsgCatchAsACatchWouldAndSayWhatCameInstead) {
  const std::vector<int> values{1, 2, 3};
  const std::string wanted = "no such file";
  const struct {
    std::function<void()> check;
    std::string message;  // "" when the check holds
  } rows[] = {
      {[&] { PELL_CHECK_THROWS_AS(values.at(3), std::out_of_range); }, ""},
      {[&] { PELL_CHECK_THROWS_AS(values.at(3), std::logic_error); }, ""},
      {[&] { PELL_CHECK_THROWS_AS(throw Token{}, Token); }, ""},
      {[&] { PELL_CHECK_THROWS_AS(std::stoi("x"), std::out_of_range); },
       "assertion `std::stoi(\"x\")` throws `std::out_of_range` failed\n"
       "thrown: std::invalid_argument\n  what: \"stoi\""},
      {[&] { PELL_CHECK_THROWS_AS(values.size(), std::out_of_range) << "index " << 3; },
       "assertion `values.size()` throws `std::out_of_range` failed\nthrown: nothing\nindex 3"},
      {[&] { PELL_CHECK_THROWS_AS(throw 7, Token); },
       "assertion `throw 7` throws `Token` failed\nthrown: int"},
      // The message must be the one asked for, exactly; a derived type counts.
      {[&] { PELL_CHECK_THROWS_MSG(throw ParseError("no such file"), std::runtime_error, wanted); },
       ""},
      {[&] { PELL_CHECK_THROWS_MSG(throw std::string("disk full"), std::string, "disk full"); },
       ""},
      {[&] { PELL_CHECK_THROWS_MSG(throw ParseError("No such file"), std::runtime_error, wanted); },
       "assertion `throw ParseError(\"No such file\")` throws `std::runtime_error` with message "
       "`wanted` failed\nthrown: suite_checks::ParseError\n  what: \"No such file\"\n"
       "wanted: \"no such file\""},
      {[&] { PELL_CHECK_THROWS_MSG(thrower("no such file here"), std::runtime_error, wanted); },
       "assertion `thrower(\"no such file here\")` throws `std::runtime_error` with message "
       "`wanted` failed\nthrown: std::runtime_error\n  what: \"no such file here\"\n"
       "wanted: \"no such file\""},
      {[&] { PELL_CHECK_THROWS_MSG(thrower("no such file"), std::logic_error, wanted); },
       "assertion `thrower(\"no such file\")` throws `std::logic_error` with message `wanted` "
       "failed\nthrown: std::runtime_error\n  what: \"no such file\"\nwanted: \"no such file\""},
      {[&] { PELL_CHECK_THROWS_MSG(throw Token{}, std::exception, "x"); },
       "assertion `throw Token{}` throws `std::exception` with message `\"x\"` failed\n"
       "thrown: suite_checks::Token\nwanted: \"x\""},
      {[&] { PELL_CHECK_THROWS_MSG(values.size(), std::exception, "x") << "context"; },
       "assertion `values.size()` throws `std::exception` with message `\"x\"` failed\n"
       "thrown: nothing\nwanted: \"x\"\ncontext"},
      // A check that fails inside the statement keeps its own message: it has reported.
      {[&] { PELL_CHECK_THROWS_AS(fails_a_check(), std::runtime_error); },
       "assertion `1 == 2` failed\n  left: 1\n right: 2"},
      {[&] { PELL_CHECK_THROWS_MSG(fails_a_check(), std::runtime_error, "x"); },
       "assertion `1 == 2` failed\n  left: 1\n right: 2"},
  };
  for (const auto& row : rows) EXPECT_EQ(failure_of(row.check), row.message);
}

TEST(Compare, TheReportPointsAtTheMacro) {
  pell::harness::detail::install_capture();
  std::string output;
  int line = 0;
  {
    const pell::harness::detail::CaptureScope capture(&output);
    try {
      line = __LINE__ + 1;
      PELL_CHECK_GT(1, 2);
    } catch (const pell::harness::Panic&) {
    }
  }
  const std::string at =
      "panicked at tests/unit/check/compare_test.cpp:" + std::to_string(line) + ":";
  EXPECT_NE(output.find(at), std::string::npos) << output;
  EXPECT_NE(output.find(":\nassertion `1 > 2` failed\n  left: 1\n right: 2\n"), std::string::npos)
      << output;
}

TEST(Compare, StandardTypesAndRangesShowTheirValues) {
  std::vector<int> many(40);
  for (int i = 0; i < 40; ++i) many[static_cast<std::size_t>(i)] = i;
  const int number = 7;
  const int* none = nullptr;
  const struct {
    std::string shown;
    std::string expected;
  } rows[] = {
      {pell::harness::debug_value(std::vector<int>{1, 2, 3}), "[1, 2, 3]"},
      {pell::harness::debug_value(std::vector<std::string>{"a", "b\n"}), "[\"a\", \"b\\n\"]"},
      {pell::harness::debug_value(std::vector<int>{}), "[]"},
      {pell::harness::debug_value(std::optional<int>(4)), "Some(4)"},
      {pell::harness::debug_value(std::optional<std::string>()), "None"},
      {pell::harness::debug_value(std::variant<int, std::string>("x")), "\"x\""},
      {pell::harness::debug_value(std::pair<int, char>(1, 'c')), "(1, 'c')"},
      {pell::harness::debug_value(std::tuple<int, bool, std::string>(1, true, "t")),
       "(1, true, \"t\")"},
      {pell::harness::debug_value(std::map<std::string, int>{{"a", 1}, {"b", 2}}),
       "{\"a\": 1, \"b\": 2}"},
      {pell::harness::debug_value(std::set<int>{3, 1}), "{1, 3}"},
      {pell::harness::debug_value(std::vector<std::optional<int>>{1, std::nullopt}),
       "[Some(1), None]"},
      {pell::harness::debug_value(none), "null"},
      {pell::harness::debug_value(&number).rfind("0x", 0) == 0 ? "an address" : "not",
       "an address"},
      {pell::harness::debug_value(Money{1250}), "12.50 EUR"},
      // Long ranges show their first 32 elements and say how many more there are.
      {pell::harness::debug_value(many),
       "[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, "
       "24, 25, 26, 27, 28, 29, 30, 31, ... (8 more)]"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.shown, row.expected);
}

std::string thrower(const std::string& what) { throw std::runtime_error(what); }

TEST(Compare, NearFloatContainsAndThrowsWithFailWithTheirMessages) {
  const std::string text = "hello world";
  const std::vector<int> values{1, 2, 3};
  const struct {
    std::function<void()> check;
    std::string message;  // "" when the check holds
  } rows[] = {
      {[&] { PELL_CHECK_NEAR(0.1 + 0.2, 0.3, 1e-9); }, ""},
      {[&] { PELL_CHECK_NEAR(1.0, 1.5, 0.25); },
       "assertion `1.0` within `0.25` of `1.5` failed\n  left: 1\n right: 1.5\n  diff: 0.5"},
      {[&] { PELL_CHECK_NEAR(std::numeric_limits<double>::quiet_NaN(), 0.0, 1.0); },
       "assertion `std::numeric_limits<double>::quiet_NaN()` within `1.0` of `0.0` failed\n"
       "  left: nan\n right: 0\n  diff: nan"},
      {[&] { PELL_CHECK_FLOAT_EQ(0.1 + 0.2, 0.3); }, ""},
      {[&] { PELL_CHECK_FLOAT_EQ(0.0, -0.0); }, ""},
      {[&] { PELL_CHECK_FLOAT_EQ(1.0f, 1.001f); },
       "assertion `1.0f == 1.001f` within 4 units in the last place failed\n  left: 1\n right: "
       "1.001"},
      {[&] { PELL_CHECK_CONTAINS(text, "lo w"); }, ""},
      {[&] { PELL_CHECK_CONTAINS(text, 'w'); }, ""},
      {[&] { PELL_CHECK_CONTAINS(values, 2); }, ""},
      {[&] { PELL_CHECK_CONTAINS(text, "bye"); },
       "assertion `text` contains `\"bye\"` failed\nhaystack: \"hello world\"\n  needle: \"bye\""},
      {[&] { PELL_CHECK_CONTAINS(values, 4); },
       "assertion `values` contains `4` failed\nhaystack: [1, 2, 3]\n  needle: 4"},
      {[&] { PELL_CHECK_THROWS_WITH(thrower("no such file"), "such"); }, ""},
      {[&] { PELL_CHECK_THROWS_WITH(thrower("no such file"), "denied"); },
       "assertion `thrower(\"no such file\")` throws with `\"denied\"` failed\n"
       "thrown: std::runtime_error\n  what: \"no such file\""},
      {[&] { PELL_CHECK_THROWS_WITH(values.size(), "x"); },
       "assertion `values.size()` throws with `\"x\"` failed\nthrown: nothing"},
      {[&] { PELL_CHECK_THROWS_WITH(throw Token{}, "x"); },
       "assertion `throw Token{}` throws with `\"x\"` failed\nthrown: suite_checks::Token"},
      // A thrown string or C string is matched by its text.
      {[&] { PELL_CHECK_THROWS_WITH(throw std::string("disk full"), "full"); }, ""},
      {[&] { PELL_CHECK_THROWS_WITH(throw std::string("disk full"), "empty"); },
       "assertion `throw std::string(\"disk full\")` throws with `\"empty\"` failed\n"
       "thrown: std::string\n  what: \"disk full\""},
      {[&] { PELL_CHECK_THROWS_WITH(throw "no route", "route"); }, ""},
      {[&] { PELL_CHECK_THROWS_WITH(throw "no route", "x"); },
       "assertion `throw \"no route\"` throws with `\"x\"` failed\n"
       "thrown: const char*\n  what: \"no route\""},
      // What is streamed after a check, and the notes alive, end its report.
      {[&] {
         PELL_SCOPED_NOTE("outer " << 1);
         PELL_SCOPED_NOTE("inner");
         PELL_CHECK_EQ(1, 2) << "while adding " << values.size() << " values";
       },
       "assertion `1 == 2` failed\n  left: 1\n right: 2\nwhile adding 3 values\n  note: outer "
       "1\n  note: inner"},
      {[&] {
         { PELL_SCOPED_NOTE("gone"); }
         PELL_CHECK(values.empty());
       },
       "assertion failed: values.empty()"},
  };
  for (const auto& row : rows) EXPECT_EQ(failure_of(row.check), row.message);
}

// Two throws checks from one line, as a suite's own macro makes them.
#define EXPECT_BOTH_THROW_TOKEN(first, second) \
  PELL_EXPECT_THROWS_AS(first, Token);         \
  PELL_EXPECT_THROWS(Token, second)

TEST(Compare, ExpectLetsTheCaseGoOnAndFailsItAtItsEnd) {
  pell::harness::detail::install_capture();
  pell::harness::detail::CaseOutput output;
  output.reset(true, pell::harness::detail::CodePosition("case.cpp", 1, 1));
  bool went_on = false;
  {
    const pell::harness::detail::CaptureScope capture(output);
    PELL_EXPECT_EQ(1, 2);
    PELL_EXPECT(false) << "second";
    PELL_EXPECT_EQ(3, 3);
    PELL_EXPECT_STREQ("a", "b");
    PELL_EXPECT_STRNE("a", "a");
    PELL_EXPECT_THROWS_AS(static_cast<void>(0), Token);
    EXPECT_BOTH_THROW_TOKEN(static_cast<void>(1), static_cast<void>(2));
    PELL_EXPECT_THROWS_MSG(thrower("x"), std::runtime_error, "y");
    PELL_EXPECT_OUTCOME(pell::harness::CheckOutcome::failed("own check", {}));
    went_on = true;
  }
  (void)output.close();
  EXPECT_TRUE(went_on);
  EXPECT_EQ(output.take_failure().value_or(""), "assertion `1 == 2` failed\n  left: 1\n right: 2");
  const std::string reports = output.take();
  // Each report once, in the order the checks failed.
  std::size_t at = 0;
  for (const std::string_view head :
       {"assertion `1 == 2` failed", "assertion failed: false\nsecond\n",
        "assertion `\"a\" == \"b\"` failed", "assertion `\"a\" != \"a\"` failed",
        "assertion `static_cast<void>(0)` throws `Token` failed",
        "assertion `static_cast<void>(1)` throws `Token` failed",
        "assertion `static_cast<void>(2)` throws `Token` failed",
        "assertion `thrower(\"x\")` throws `std::runtime_error` with message `\"y\"` failed",
        "\nown check\n"}) {
    const std::size_t found = reports.find(head, at);
    ASSERT_NE(found, std::string::npos) << head << "\n" << reports;
    at = found + head.size();
  }
  // Outside a case there is nothing to fail later: it ends like a check.
  EXPECT_EQ(failure_of([] { PELL_EXPECT_EQ(1, 2); }),
            "assertion `1 == 2` failed\n  left: 1\n right: 2");
}

}  // namespace
