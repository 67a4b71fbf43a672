// UTF-16 to UTF-8 and back, as the Windows environment and command line are read: a
// strict conversion refuses unpaired surrogates, a lenient one replaces each with U+FFFD.
#include "pell/text/utf8.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

using pell::utf8::from_utf16;
using pell::utf8::to_utf16;
using pell::utf8::Utf16Policy;

// Each row goes through both policies. An empty `strict` means that the strict conversion must
// fail, while `lenient` always has a result.
TEST(FromUtf16, PairsSurrogatesAndAppliesThePolicyToUnpairedOnes) {
  struct Case {
    std::string_view what;
    std::u16string_view units;
    std::optional<std::string_view> strict;
    std::string_view lenient;
  };
  const Case cases[] = {
      {"empty", u"", "", ""},
      {"ASCII", u"PELL_TEST=1", "PELL_TEST=1", "PELL_TEST=1"},
      {"BMP, two and three bytes", u"\u00E9\u20AC\uFFFF", "\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBF",
       "\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBF"},
      {"astral pair", u"a\U0001F600b\U0010FFFF",
       "a\xF0\x9F\x98\x80"
       "b\xF4\x8F\xBF\xBF",
       "a\xF0\x9F\x98\x80"
       "b\xF4\x8F\xBF\xBF"},
      {"lone high", u"a\xD83Dz", std::nullopt, "a\xEF\xBF\xBDz"},
      {"lone low", u"a\xDE00z", std::nullopt, "a\xEF\xBF\xBDz"},
      {"high at end", u"ab\xDBFF", std::nullopt, "ab\xEF\xBF\xBD"},
      {"low before high", u"\xDC00\xD800", std::nullopt, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"high, high, low: the second high pairs", u"\xD83D\xD83D\xDE00", std::nullopt,
       "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> strict = from_utf16(c.units, Utf16Policy::Strict);
    // This tests for presence, not content: the empty row holds "", so empty input must succeed
    // with an empty string.
    if (c.strict) {
      EXPECT_EQ(strict, std::string(*c.strict)) << c.what;
    } else {
      EXPECT_EQ(strict, std::nullopt) << c.what;
    }
    EXPECT_EQ(from_utf16(c.units, Utf16Policy::Lenient), std::string(c.lenient)) << c.what;
  }
}

TEST(ToUtf16, EncodesPairsAndReplacesIllFormedBytes) {
  struct Case {
    std::string_view text;
    std::u16string_view units;
  };
  // The four-byte sequence becomes two units, a surrogate pair. FF can never occur in UTF-8, so it
  // alone is replaced and its neighbours survive.
  const Case cases[] = {
      {"", u""},
      {"PATH", u"PATH"},
      {"\xC3\xA9\xE2\x82\xAC", u"\u00E9\u20AC"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"a\xFFz", u"a\uFFFDz"},
      {"\xE2\x82", u"\uFFFD"},  // cut short: one replacement, as utf8::lossy repairs it
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_utf16(c.text), c.units) << c.text;
    // What is well-formed comes back unchanged.
    if (pell::utf8::is_valid(c.text)) {
      // The validity guard is needed because a replaced byte does not survive the round trip:
      // "a\xFFz" would come back with EF BF BD in the middle.
      EXPECT_EQ(from_utf16(to_utf16(c.text), Utf16Policy::Strict), std::string(c.text));
    }
  }
}

}  // namespace
