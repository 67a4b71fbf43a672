// The generic checks: what passes, the message of each failure with the values shown,
// and where the failure report points.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "harness/checks.hpp"
#include "harness/run/thread_context.hpp"

namespace suite_checks {

// Has both == and <<, so a failed check shows it through its own operator, as in (1, 3).
struct Point {
  int x;
  int y;
  bool operator==(const Point&) const = default;
};
// Sits in the same namespace as Point so that argument-dependent lookup finds it from inside the
// harness's templates.
std::ostream& operator<<(std::ostream& out, const Point& p) {
  return out << '(' << p.x << ", " << p.y << ')';
}

// Comparable but with nothing to show it by.
struct Opaque {
  // Two 4-byte fields without padding give the 8 bytes quoted in the failure text; adding a field
  // changes that expected message.
  std::int32_t a;
  std::int32_t b;
  bool operator==(const Opaque&) const = default;
};
// One byte in size, for the singular "1 byte" in the message.
struct Tiny {
  char c;
  bool operator==(const Tiny&) const = default;
};

// The underlying type is a byte, yet the values must show as numbers and not as characters; 200
// also has to stay positive.
enum class Colour : std::uint8_t { Red = 1, Blue = 200 };
// An unscoped enum with a negative value: it would convert to a huge unsigned number if compared
// with 0u by the built-in operators.
enum Level { Below = -1, Zero = 0 };

// Thrown by value and not a std::exception.
struct Token {};

}  // namespace suite_checks

namespace {

using namespace suite_checks;

// The message of the failure `body` ends with, or "" when it passes. The report the
// failure writes to standard error is captured, not shown.
template <class F>
std::string failure_of(F body) {
  // Capture has to be in place before the scope below can direct this thread's output into the
  // string.
  harness::detail::install_capture();
  // Declared ahead of the scope, so it is destroyed after it and the scope's pointer stays valid
  // to the end.
  std::string output;
  const harness::detail::CaptureScope capture(&output);
  try {
    body();
  } catch (const harness::Panic& failure) {
    // A failed check throws Panic, and its message is handed back as a plain string. Any other
    // exception is not caught here and reaches the calling test.
    return failure.message;
  }
  return "";
}

// Each row wraps one check in a function and must come back with an empty message. The rows favour
// comparisons where the built-in operators would answer differently.
TEST(GenericChecks, PassWhenTheRelationHoldsComparingIntegersByValue) {
  const int minus_one = -1;
  // The value -1 turns into when the built-in operators convert it, so a plain == would call the
  // two equal.
  const unsigned max_unsigned = std::numeric_limits<unsigned>::max();
  // A built-in > would convert -1 to this same value and find neither larger; compared by value,
  // huge is greater than -1.
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
  const std::string text = "abc";
  // An array of its own, at another address than the literal. Comparing pointers would find them
  // different, so equality proves that the text is compared.
  char buffer[] = "abc";
  const char* literal = "abc";
  // Null has no text to read, so the string comparison has to deal with it before looking at
  // content: null equals null and differs from any text.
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
         // The parentheses are needed: braces do not hide a comma from the preprocessor, which
         // would otherwise split Point{1, 2} into two macro arguments.
         PELL_CHECK_EQ(p, (Point{1, 2}));
       }},
      {"condition", [&] { PELL_CHECK(!text.empty() && text.size() == 3); }},
  };
  for (const auto& row : rows) EXPECT_EQ(failure_of(row.check), "") << row.what;
}

// Compares whole messages, so the wording, the line breaks and the alignment of "left:" and
// "right:" are all fixed here. The expression is quoted as written in the source, while the values
// are shown as evaluated: 0.1 + 0.2 appears with the 17 digits needed to tell it from 0.3.
TEST(GenericChecks, FailureQuotesTheExpressionAndShowsBothValues) {
  const int answer = 42;
  const int minus_one = -1;
  const unsigned max_unsigned = std::numeric_limits<unsigned>::max();
  // Holds a quote and a line break. Both must come out escaped, or the value would spread over
  // several lines of the report.
  const std::string name = "se\"n\nd";
  const std::string_view view = "send";
  const char letter = '\'';
  const bool flag = false;
  const char* none = nullptr;
  char buffer[] = "abc";
  const char* literal = "abd";
  const Point p{1, 2};
  const Point q{1, 3};
  // The pair differs in b alone, yet both sides show the same text, since without an output
  // operator only the size can be told.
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
      {[&] { PELL_CHECK_EQ(buffer, literal); },
       "assertion `buffer == literal` failed\n  left: \"abc\"\n right: \"abd\""},
      {[&] { PELL_CHECK_EQ(none, "x"); },
       "assertion `none == \"x\"` failed\n  left: null\n right: \"x\""},
      {[&] { PELL_CHECK_GT(flag, true); },
       "assertion `flag > true` failed\n  left: false\n right: true"},
      {[&] { PELL_CHECK_LE(0.1 + 0.2, 0.3); },
       "assertion `0.1 + 0.2 <= 0.3` failed\n  left: 0.30000000000000004\n right: 0.3"},
      {[&] { PELL_CHECK_EQ(Colour::Red, Colour::Blue); },
       "assertion `Colour::Red == Colour::Blue` failed\n  left: 1\n right: 200"},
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

// Feeds the formatter directly. A char shows in quotes, but signed char and std::uint8_t count as
// small integers. 0.1f shows as 0.1, so a float is not widened to double first, which would bring
// out extra digits. In strings, valid UTF-8 stays as it is, and the lone byte FF turns into the
// replacement character EF BF BD.
TEST(GenericChecks, ValuesShowByKind) {
  // Two characters and no terminating zero, so the length has to come from the array type; reading
  // on to a zero would leave the array.
  const char unterminated[2] = {'a', 'b'};
  const struct {
    std::string shown;
    std::string expected;
  } rows[] = {
      {harness::debug_value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {harness::debug_value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {harness::debug_value(static_cast<signed char>(-5)), "-5"},
      {harness::debug_value(static_cast<std::uint8_t>(200)), "200"},
      {harness::debug_value(Below), "-1"},
      {harness::debug_value(0.1f), "0.1"},
      {harness::debug_value(1e300), "1e+300"},
      {harness::debug_value(-0.0), "-0"},
      {harness::debug_value(std::numeric_limits<double>::infinity()), "inf"},
      {harness::debug_value(nullptr), "nullptr"},
      {harness::debug_value('\n'), "'\\n'"},
      {harness::debug_value('"'), "'\"'"},
      {harness::debug_value(std::string("tab\there")), "\"tab\\there\""},
      {harness::debug_value(std::string("caf\xC3\xA9")), "\"caf\xC3\xA9\""},
      {harness::debug_value(std::string("bad \xFF byte")), "\"bad \xEF\xBF\xBD byte\""},
      // An array with no terminator shows its bytes, and no further.
      {harness::debug_value(unterminated), "\"ab\""},
  };
  for (const auto& row : rows) EXPECT_EQ(row.shown, row.expected);
}

// Fails from within a call, so that PELL_CHECK_THROWS meets a Panic coming out of the expression
// it watches.
void fails_a_check() { PELL_CHECK_EQ(1, 2); }

// Three elements have the indices 0 to 2, so at(3) throws std::out_of_range. That type derives
// from std::logic_error, which is why the second check passes too. Token shows that the expected
// type need not be a std::exception.
TEST(GenericChecks, ThrowsPassesOnTheExceptionOrOneDerivedFromIt) {
  const std::vector<int> values{1, 2, 3};
  EXPECT_EQ(failure_of([&] { PELL_CHECK_THROWS(std::out_of_range, values.at(3)); }), "");
  EXPECT_EQ(failure_of([&] { PELL_CHECK_THROWS(std::logic_error, values.at(3)); }), "");
  EXPECT_EQ(failure_of([&] { PELL_CHECK_THROWS(Token, throw Token{}); }), "");
}

// at(2) is the last valid index and throws nothing. For the others the message names the type
// actually thrown, with its namespace even where the source says just Token, and adds the what()
// text when there is one to show.
TEST(GenericChecks, ThrowsFailsOnNothingAndOnAnythingElseSayingWhat) {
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

// Checks the written report rather than the message inside the exception, so it needs the captured
// output itself and cannot use failure_of.
TEST(GenericChecks, TheReportPointsAtTheMacro) {
  harness::detail::install_capture();
  // Lives outside the inner block, because it is read after the capture has ended.
  std::string output;
  int line = 0;
  {
    const harness::detail::CaptureScope capture(&output);
    try {
      // Has to stay directly above the check: the + 1 means the very next line.
      line = __LINE__ + 1;
      PELL_CHECK_GT(1, 2);
    } catch (const harness::Panic&) {
    }
  }
  // The path is relative to the source root and written out by hand, so it has to follow this file
  // if it moves.
  const std::string at =
      "panicked at tests/unit/run/generic_checks_test.cpp:" + std::to_string(line) + ":";
  EXPECT_NE(output.find(at), std::string::npos) << output;
  EXPECT_NE(output.find(":\nassertion `1 > 2` failed\n  left: 1\n right: 2\n"), std::string::npos)
      << output;
}

}  // namespace
