// The generic checks: what passes, the message of each failure with the values shown,
// and where the failure report points.
#include "harness/compare.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "harness/capture/case_output.hpp"

namespace suite_checks {

// Runs the check macros for real and compares the text of their failures word for word. failure_of
// runs a check under capture and returns the message of the Panic it throws, or an empty string
// when it passes, so many tests are tables of lambdas and expected messages. Others call
// debug_value directly to pin how a value is shown. The types at the top mostly stand for ways of
// showing a value: through operator<<, as a number, through a Printer, or by size alone. The last
// test uses PELL_EXPECT, which records a failure and lets the case go on.
struct Point {
  int x;
  int y;
  bool operator==(const Point&) const = default;
};
// Lives in Point's own namespace so that argument-dependent lookup finds it from the harness;
// Point{1, 2} shows as (1, 2).
std::ostream& operator<<(std::ostream& out, const Point& p) {
  return out << '(' << p.x << ", " << p.y << ')';
}

// Comparable but with nothing to show it by.
struct Opaque {
  // Two 4-byte members make the 8 bytes named in the expected message.
  std::int32_t a;
  std::int32_t b;
  bool operator==(const Opaque&) const = default;
};
// One byte in size, to get the singular "1 byte" in the message.
struct Tiny {
  char c;
  bool operator==(const Tiny&) const = default;
};

// Its underlying type is a character type, so Blue must come out as the number 200 and not as a
// raw byte.
enum class Color : std::uint8_t { Red = 1, Blue = 200 };
// The negative enumerator makes the underlying type signed, so Below keeps the value -1 when
// compared with 0u.
enum Level { Below = -1, Zero = 0 };

// Thrown by value and not a std::exception.
struct Token {};

// Shown through a printer of its own, which wins over its operator<<.
struct Money {
  long cents;
};
// Writes a text that must not show up: seeing it would mean the operator was chosen over the
// Printer.
std::ostream& operator<<(std::ostream& out, const Money&) { return out << "<money>"; }

}  // namespace suite_checks

// A specialization has to be declared before the first use that would instantiate the primary
// template, hence its place ahead of the tests.
template <>
struct pell::harness::Printer<suite_checks::Money> {
  static std::string print(const suite_checks::Money& money) {
    // Money{1250} gives 1250 / 100 = 12 and 1250 % 100 = 50, so 12.50 EUR.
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
  // Ends with the function, whether that leaves by a return or by an exception other than Panic,
  // which passes through to the caller.
  const pell::harness::detail::CaptureScope capture(&output);
  try {
    body();
  } catch (const pell::harness::Panic& failure) {
    return failure.message;
  }
  return "";
}

TEST(Compare, PassWhenTheRelationHoldsComparingIntegersByValue) {
  // Operands of mixed signedness: the built-in operators would convert -1 to the largest unsigned,
  // making it equal to max_unsigned and not less than 0u.
  const int minus_one = -1;
  const unsigned max_unsigned = std::numeric_limits<unsigned>::max();
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
  const std::string text = "abc";
  // An array and a pointer with equal text at different addresses, so comparing the pointers would
  // fail the row.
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
      {"C strings by content", [&] { PELL_CHECK_EQ(buffer, literal); }},
      {"C strings ordered by content", [&] { PELL_CHECK_LT("abc", "abd"); }},
      {"null equals null", [&] { PELL_CHECK_EQ(none, also_none); }},
      {"null differs from text", [&] { PELL_CHECK_NE(none, literal); }},
      {"class with ==",
       [&] {
         // The extra parentheses keep the comma inside the braces from splitting the macro's
         // arguments.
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
  // A quote and a newline, to show that values are escaped in the message and do not break its
  // lines.
  const std::string name = "se\"n\nd";
  const std::string_view view = "send";
  // A character escapes the single quote and leaves the double quote bare; strings escape the
  // double quote.
  const char letter = '\'';
  const bool flag = false;
  const char* none = nullptr;
  char buffer[] = "abc";
  const char* literal = "abd";
  const Point p{1, 2};
  const Point q{1, 3};
  // These differ in b, yet both sides of the message read the same, as only the size can be shown.
  const Opaque o1{1, 2};
  const Opaque o2{1, 3};
  const Tiny t1{'a'};
  const Tiny t2{'b'};
  const struct {
    std::function<void()> check;
    // The expression appears as written in the source, so renaming a local above changes the text
    // expected here.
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
      {[&] { PELL_CHECK_EQ(buffer, literal); },
       "assertion `buffer == literal` failed\n  left: \"abc\"\n right: \"abd\""},
      {[&] { PELL_CHECK_EQ(none, "x"); },
       "assertion `none == \"x\"` failed\n  left: null\n right: \"x\""},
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
  // There is no terminator within the array: the length must come from its type, as a search for a
  // zero byte would read past the end.
  const char unterminated[2] = {'a', 'b'};
  const struct {
    // Plain char is shown quoted, while signed char and std::uint8_t count as small integers. 0.1f
    // must be printed as a float; widened to double it would read 0.10000000149011612. Invalid
    // UTF-8 becomes U+FFFD, bytes ef bf bd, so the message stays valid text.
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

// Leaves by the Panic of its own check, to stand as the expression inside PELL_CHECK_THROWS.
void fails_a_check() { PELL_CHECK_EQ(1, 2); }

TEST(Compare, ThrowsPassesOnTheExceptionOrOneDerivedFromIt) {
  // Three elements, so at(3) is one past the last and throws std::out_of_range, which derives from
  // std::logic_error.
  const std::vector<int> values{1, 2, 3};
  EXPECT_EQ(failure_of([&] { PELL_CHECK_THROWS(std::out_of_range, values.at(3)); }), "");
  EXPECT_EQ(failure_of([&] { PELL_CHECK_THROWS(std::logic_error, values.at(3)); }), "");
  EXPECT_EQ(failure_of([&] { PELL_CHECK_THROWS(Token, throw Token{}); }), "");
}

TEST(Compare, ThrowsFailsOnNothingAndOnAnythingElseSayingWhat) {
  // Here at(2) is the last valid index, so that row throws nothing.
  const std::vector<int> values{1, 2, 3};
  const struct {
    std::function<void()> check;
    // The expected type is quoted as written in the macro, the thrown one by its full name: Token
    // against suite_checks::Token. In these rows only a std::exception adds a what line, quoted
    // and escaped.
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

TEST(Compare, TheReportPointsAtTheMacro) {
  pell::harness::detail::install_capture();
  std::string output;
  int line = 0;
  {
    const pell::harness::detail::CaptureScope capture(&output);
    try {
      // Must stand directly above the check, since the expected line is counted from here.
      line = __LINE__ + 1;
      PELL_CHECK_GT(1, 2);
    } catch (const pell::harness::Panic&) {
    }
  }
  const std::string at =
      "panicked at tests/unit/run/compare_test.cpp:" + std::to_string(line) + ":";
  // The match stops at the colon after the line number, so the column is left open.
  EXPECT_NE(output.find(at), std::string::npos) << output;
  EXPECT_NE(output.find(":\nassertion `1 > 2` failed\n  left: 1\n right: 2\n"), std::string::npos)
      << output;
}

TEST(Compare, StandardTypesAndRangesShowTheirValues) {
  // Forty elements pass the limit of 32 by eight, which gives the "... (8 more)" ending.
  std::vector<int> many(40);
  for (int i = 0; i < 40; ++i) many[static_cast<std::size_t>(i)] = i;
  // Its address can change between runs, so the row tests only for the 0x prefix.
  const int number = 7;
  const int* none = nullptr;
  const struct {
    // Elements are shown the same way as single values, so nested strings are quoted and escaped
    // and a nested empty optional reads None. A variant shows just the value it holds.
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
    // For NEAR, |1.0 - 1.5| = 0.5 exceeds 0.25, and NaN fails although the tolerance is 1.0.
    // FLOAT_EQ counts representable steps: 0.1 + 0.2 is one step above 0.3 and passes, 1.0f and
    // 1.001f are thousands apart and fail, and 0.0 equals -0.0 despite the sign bit.
    std::function<void()> check;
    // THROWS_WITH names no type: it passes when the thrown text contains the given part, and a
    // Token, which carries no text, fails with its type name alone.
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
         // Notes print from the outermost inwards and after the text streamed onto the check,
         // though they were set up before it.
         PELL_SCOPED_NOTE("outer " << 1);
         PELL_SCOPED_NOTE("inner");
         PELL_CHECK_EQ(1, 2) << "while adding " << values.size() << " values";
       },
       "assertion `1 == 2` failed\n  left: 1\n right: 2\nwhile adding 3 values\n  note: outer "
       "1\n  note: inner"},
      {[&] {
         { PELL_SCOPED_NOTE("gone"); }
         // The block above closed before this check, so its note is no longer alive and must not
         // appear.
         PELL_CHECK(values.empty());
       },
       "assertion failed: values.empty()"},
  };
  for (const auto& row : rows) EXPECT_EQ(failure_of(row.check), row.message);
}

TEST(Compare, ExpectLetsTheCaseGoOnAndFailsItAtItsEnd) {
  pell::harness::detail::install_capture();
  pell::harness::detail::CaseOutput output;
  output.reset(true, pell::harness::detail::CodePosition("case.cpp", 1, 1));
  bool went_on = false;
  {
    // Capturing into a CaseOutput instead of a plain string gives PELL_EXPECT a case to record its
    // failure in.
    const pell::harness::detail::CaptureScope capture(output);
    PELL_EXPECT_EQ(1, 2);
    PELL_EXPECT(false) << "second";
    PELL_EXPECT_EQ(3, 3);
    went_on = true;
  }
  (void)output.close();
  EXPECT_TRUE(went_on);
  // The first failure supplies the case's message; the second is looked for in the reports alone.
  EXPECT_EQ(output.take_failure().value_or(""), "assertion `1 == 2` failed\n  left: 1\n right: 2");
  const std::string reports = output.take();
  const std::size_t first = reports.find("assertion `1 == 2` failed");
  const std::size_t second = reports.find("assertion failed: false\nsecond\n");
  EXPECT_NE(first, std::string::npos) << reports;
  EXPECT_NE(second, std::string::npos) << reports;
  EXPECT_LT(first, second) << reports;
  // Outside a case there is nothing to fail later: it ends like a check.
  EXPECT_EQ(failure_of([] { PELL_EXPECT_EQ(1, 2); }),
            "assertion `1 == 2` failed\n  left: 1\n right: 2");
}

}  // namespace
