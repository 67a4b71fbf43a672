// Number, time, benchmark and text forms shared by the report writers.
#include "harness/reports/pieces.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "pell/text/utf8.hpp"

namespace {

using namespace std::chrono_literals;
using namespace pell::harness::reports;

// Digits are the fewest that identify the double, so 0.1 stays 0.1 and a third takes sixteen
// digits. Very large and very small values are written out in full, such as 1e-7 as 0.0000001. NaN
// has no digits and becomes null.
TEST(ReportNumbers, FloatNumberIsShortestWithoutExponent) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0.0, "0"},
      {2.0, "2"},
      {0.0012345, "0.0012345"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {1e-7, "0.0000001"},
      {1e21, "1000000000000000000000"},
      {123456.789, "123456.789"},
      {1.0 / 3.0, "0.3333333333333333"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(float_number(value), text) << value;
  EXPECT_EQ(float_number(std::numeric_limits<double>::quiet_NaN()), "null");
}

// Case times have three decimals and suite times two, each rounded from the full duration:
// 1.23456789 s gives 1.235s and 1.23s. Rounding may carry into the seconds, as 5.999999 s shows.
TEST(ReportNumbers, DurationsInSeconds) {
  EXPECT_EQ(float_number(seconds(1234567ns)), "0.001234567");
  EXPECT_EQ(float_number(seconds(90s + 5ns)), "90.000000005");
  struct Case {
    pell::harness::Duration time;
    std::string case_form, suite_form;
  };
  const std::vector<Case> cases = {
      {0ns, "0.000s", "0.00s"},       {4ms, "0.004s", "0.00s"},
      {50ms, "0.050s", "0.05s"},      {1234567890ns, "1.235s", "1.23s"},
      {5999999us, "6.000s", "6.00s"}, {3725s, "3725.000s", "3725.00s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(case_time(c.time), c.case_form);
    EXPECT_EQ(suite_time(c.time), c.suite_form);
  }
}

// Groups after the first are padded with zeros to three digits, so 1005.25 reads 1,005.25 and not
// 1,5.25.
TEST(ReportNumbers, GroupedNanoseconds) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "0.00"},
      {0.25, "0.25"},
      {999.999, "1,000.00"},  // rounding carries into the next group
      {1999.999, "2,000.00"},
      {1000, "1,000.00"},
      {1005.25, "1,005.25"},
      {1234567.5, "1,234,567.50"},
      {1e9, "1,000,000,000.00"},
      {12345678901.0, "12,345,678,901.00"},
      {12345678901234.0, "12345,678,901,234.00"},  // no group above billions
      {-3, "0.00"},                                // never a timing; shown as zero
  };
  for (const auto& [ns, text] : cases) EXPECT_EQ(grouped_nanoseconds(ns), text) << ns;
}

// The median is right-aligned to 14 columns, and a longer one such as 12,345,678,901.00 simply
// widens the text. The deviation is not padded. The throughput part appears only when the last
// field is not zero.
TEST(ReportNumbers, BenchText) {
  EXPECT_EQ(bench_text({1234.5, 20.25, 0, 0}), "      1,234.50 ns/iter (+/- 20.25)");
  EXPECT_EQ(bench_text({0.25, 0, 0, 5}), "          0.25 ns/iter (+/- 0.00) = 5 MB/s");
  EXPECT_EQ(bench_text({12345678901.0, 1e6, 0, 0}), "12,345,678,901.00 ns/iter (+/- 1,000,000.00)");
}

// A sequence that starts validly but is cut short gives one replacement for all its bytes. Where
// the second byte cannot follow the lead, as in ED A0 80, every byte is replaced separately,
// giving three. Valid text after the damage survives.
TEST(ReportText, LossyUtf8) {
  const std::string fffd = "\xEF\xBF\xBD";
  // Some literals are split because a hex escape takes in every hex digit after it: without the
  // break, the letter b would join \x80. The NUL case passes its length, 7, since the string would
  // otherwise end at the NUL.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain ascii", "plain ascii"},
      {"\xC3\xA9\xE2\x9C\x93\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x9C\x93\xF0\x9F\x98\x80"},  // 2, 3 and 4 bytes
      {"a\x80"
       "b",
       "a" + fffd + "b"},         // lone continuation byte
      {"\xC0\x80", fffd + fffd},  // overlong lead is never valid
      {"\xE2\x9C"
       "x",
       fffd + "x"},                                     // truncated sequence: one replacement
      {"\xE2\x9C", fffd},                               // truncated at the end
      {"\xED\xA0\x80", fffd + fffd + fffd},             // surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xF0\x9F\x98", fffd},                           // three of four bytes
      {"\xFF\xFE", fffd + fffd},
      {std::string("nul\0end", 7), std::string("nul\0end", 7)},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(pell::utf8::lossy(bytes), text) << bytes;
}

}  // namespace
