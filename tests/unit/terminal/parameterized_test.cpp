// Expansion of parameterized strings: every operator, printf formatting, conditionals,
// variables, and the malformed strings that must fail instead of guessing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/terminal/terminal.hpp"
#include "terminal_fixtures.hpp"

namespace {

using pell::harness::TermParam;
using terminal_test::visible;

// Runs tables of terminfo parameter strings through the expander and compares the text or the
// error that comes back, then checks variable lifetime and padding removal separately. A row holds
// the source string, the parameters from %p1 on and one expected text: the output in the success
// table, the exact error message in the failure table. The success table uses a helper that folds
// output and error into one string, while the failure table calls the expander directly to see
// them apart. Variables live in an object the caller passes in, so state carries over only when a
// test reuses it.
struct Case {
  const char* source;
  std::vector<TermParam> params;
  const char* expected;
};

// Makes a fresh variable store per call, so a row that sets a static such as %PZ cannot change
// what a later row reads. A failure comes back as text in angle brackets, so the comparison shows
// the error message instead of dereferencing an empty optional.
std::string expand(std::string_view source, const std::vector<TermParam>& params) {
  pell::harness::TermVariables variables;
  auto result = pell::harness::expand_parameterized(source, params, variables);
  return result.text ? *result.text : "<error: " + result.error + ">";
}

// The right operand is on top of the stack: %{7}%{3}%- leaves 7 - 3 = 4. In the setaf rows, color
// 10 is not below 8 but is below 16, so it prints 9 and then 10 - 8 = 2, giving 92. In the second
// sgr row only parameters 1 and 6 are set: %p9 takes its else branch, %p6 adds ;1 and %p1 or %p3
// adds ;7.
TEST(ParameterizedString, ExpandsEveryOperator) {
  const std::vector<Case> cases = {
      // parameters, literal text and %%; missing parameters are 0
      {"plain \x1b[m", {}, "plain \x1b[m"},
      {"100%%", {}, "100%"},
      {"%p1%d,%p2%d", {7, 8}, "7,8"},
      {"%p9%d", {}, "0"},
      {"%p2%p1%d%d", {1, 2}, "12"},
      // printf formatting of numbers
      {"%p1%5d|", {42}, "   42|"},
      {"%p1%:-5d|", {42}, "42   |"},
      {"%p1%:+d", {42}, "+42"},
      {"%p1% d", {42}, " 42"},
      {"%p1%05d", {42}, "00042"},
      {"%p1%05d", {-7}, "-0007"},
      {"%p1%.3d", {42}, "042"},
      {"%p1%8.3d|", {42}, "     042|"},
      {"[%p1%.0d]", {0}, "[]"},
      {"%p1%d", {-2147483647 - 1}, "-2147483648"},
      {"%p1%o", {8}, "10"},
      {"%p1%#o", {8}, "010"},
      {"%p1%x/%p1%X", {255}, "ff/FF"},
      {"%p1%#x/%p1%#X", {255}, "0xff/0XFF"},
      {"%p1%#x", {0}, "0"},
      {"%p1%x", {-1}, "ffffffff"},
      // strings and characters
      {"%p1%s", {std::string("abc")}, "abc"},
      {"%p1%5s|%p1%:-5s|", {std::string("abc")}, "  abc|abc  |"},
      {"%p1%.2s", {std::string("abc")}, "ab"},
      {"%p1%l%d", {std::string("hello")}, "5"},
      {"%p1%c%p2%c", {65, 66}, "AB"},
      {"\x1b=%p1%' '%+%c%p2%' '%+%c", {2, 3}, "\x1b=\"#"},
      // constants, arithmetic, bit and logic operators (operands in the usual order)
      {"%{42}%d %'A'%d", {}, "42 65"},
      {"%{7}%{3}%+%d %{7}%{3}%-%d %{7}%{3}%*%d %{7}%{3}%/%d %{7}%{3}%m%d", {}, "10 4 21 2 1"},
      {"%{7}%{0}%/%d %{7}%{0}%m%d", {}, "0 0"},
      {"%{12}%{10}%&%d %{12}%{10}%|%d %{12}%{10}%^%d %{0}%~%d", {}, "8 14 6 -1"},
      {"%{1}%{2}%<%d%{1}%{2}%>%d%{2}%{2}%=%d", {}, "101"},
      {"%{1}%{0}%A%d%{1}%{0}%O%d%{0}%!%d%{5}%!%d", {}, "0110"},
      {"%{2147483647}%{1}%+%d", {}, "-2147483648"},
      // %i increments the first two parameters only
      {"%i%p1%d,%p2%d,%p3%d", {1, 2, 3}, "2,3,3"},
      {"\x1b[%i%p1%d;%p2%dH", {5, 10}, "\x1b[6;11H"},
      // conditionals: optional else, else-if chains, nesting, quoted characters skipped
      {"%?%p1%tyes%eno%;", {1}, "yes"},
      {"%?%p1%tyes%eno%;", {0}, "no"},
      {"[%?%p1%tyes%;]", {0}, "[]"},
      {"%?%p1%{1}%=%ta%e%p1%{2}%=%tb%ec%;", {1}, "a"},
      {"%?%p1%{1}%=%ta%e%p1%{2}%=%tb%ec%;", {2}, "b"},
      {"%?%p1%{1}%=%ta%e%p1%{2}%=%tb%ec%;", {3}, "c"},
      {"%?%p1%t[%?%p2%tx%ey%;]%e-%;", {1, 0}, "[y]"},
      {"%?%p1%t[%?%p2%tx%ey%;]%e-%;", {0, 1}, "-"},
      {"%?%p1%t%'%'%c%e!%;", {0}, "!"},
      {"%?%p1%t%'%'%c%e!%;", {1}, "%"},
      // dynamic and static variables within one expansion
      {"%p1%Pa%ga%ga%+%d", {4}, "8"},
      {"%p1%PZ%gZ%d", {9}, "9"},
      {"%gq%d", {}, "0"},
      // real capabilities: xterm's sgr and a 256-color setaf
      {"%?%p9%t\x1b(0%e\x1b(B%;\x1b[0%?%p6%t;1%;%?%p5%t;2%;%?%p2%t;4%;%?%p1%p3%|%t;7%;%?%p4%t;5%;%?"
       "%p7%t;8%;m",
       {},
       "\x1b(B\x1b[0m"},
      {"%?%p9%t\x1b(0%e\x1b(B%;\x1b[0%?%p6%t;1%;%?%p5%t;2%;%?%p2%t;4%;%?%p1%p3%|%t;7%;%?%p4%t;5%;%?"
       "%p7%t;8%;m",
       {1, 0, 0, 0, 0, 1},
       "\x1b(B\x1b[0;1;7m"},
      {"\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m", {3}, "\x1b[33m"},
      {"\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m", {10}, "\x1b[92m"},
      {"\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m",
       {200},
       "\x1b[38;5;200m"},
  };
  // Both sides pass through visible(), so a mismatch prints ESC as \e instead of sending raw
  // control bytes to the terminal running the tests.
  for (const auto& c : cases) {
    EXPECT_EQ(visible(expand(c.source, c.params)), visible(c.expected))
        << "source: " << visible(c.source);
  }
}

TEST(ParameterizedString, MalformedStringsFail) {
  const std::vector<Case> cases = {
      {"%d", {}, "stack underflow"},
      {"%p1%+%d", {1}, "stack underflow"},
      {"%Pa", {}, "stack underflow"},
      {"%t", {}, "stack underflow"},
      {"abc%", {}, "\"%\" at the end of the string"},
      {"%p0%d", {}, "bad parameter number after %p"},
      {"%p", {}, "bad parameter number after %p"},
      {"%{12", {}, "bad integer constant"},
      {"%{1x}", {}, "bad integer constant"},
      {"%{99999999999}", {}, "integer constant too large"},
      {"%'a", {}, "bad character constant"},
      {"%P1", {1}, "bad variable name"},
      {"%g", {}, "missing variable name"},
      {"%z", {}, "unknown code %z"},
      {"%p1%5c", {1}, "unknown code %c"},
      {"%p1%:", {1}, "unfinished format"},
      {"%p1%s", {5}, "a number where a string is expected"},
      {"%p1%l", {5}, "a number where a string is expected"},
      {"%p1%d", {std::string("s")}, "a string where a number is expected"},
      {"%p1%99999d", {1}, "width or precision too large"},
  };
  for (const auto& c : cases) {
    // New variables per row, as in expand(), which is not used here because it would merge the two
    // results this loop checks separately: no text at all, even if output came before the error as
    // in "abc%", and the exact message.
    pell::harness::TermVariables variables;
    auto result = pell::harness::expand_parameterized(c.source, c.params, variables);
    EXPECT_FALSE(result.text.has_value()) << "source: " << c.source;
    EXPECT_EQ(result.error, c.expected) << "source: " << c.source;
  }
}

// Both expansions share one variables object. The first stores 5 in static A and 6 in dynamic a;
// the second still reads 5 but gets 0 for a, the value of a variable that was never set.
TEST(ParameterizedString, StaticVariablesOutliveAnExpansionAndDynamicOnesDoNot) {
  pell::harness::TermVariables variables;
  // Checks only that the optional holds a value: this string stores its numbers and prints
  // nothing, so the text itself is empty.
  ASSERT_TRUE(pell::harness::expand_parameterized("%{5}%PA%{6}%Pa", {}, variables).text);
  EXPECT_EQ(pell::harness::expand_parameterized("%gA%d,%ga%d", {}, variables).text, "5,0");
}

// A marker is removed when $< is followed by a number, with an optional decimal part and optional
// * and / flags, and then >. Anything else stays as literal text, so $<> and an unclosed $<5
// survive. In $$<3> the first dollar is ordinary text and only $<3> goes.
TEST(ParameterizedString, StripsPaddingButKeepsMalformedMarkers) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"\x1b[m\x0f$<2>", "\x1b[m\x0f"},
      {"a$<5>b$<10/>c$<2.5*>d$<1*/>e", "abcde"},
      {"$<>x", "$<>x"},
      {"$<5", "$<5"},
      {"$<a>", "$<a>"},
      {"$$<3>", "$"},
      {"cost $5", "cost $5"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(visible(pell::harness::strip_padding(input)), visible(expected))
        << "input: " << visible(input);
  }
}

}  // namespace
