// What a benchmark's samples come to.
#include "harness/run/bench_summary.hpp"

#include <gtest/gtest.h>

namespace {

// Pins the figures a benchmark's unsorted samples reduce to, including a zero rate without bytes
// and a zero median without samples.
TEST(SummarizeBench, MedianSpreadSumAndThroughput) {
  const pell::harness::BenchSamples odd = pell::harness::detail::summarize_bench({30, 10, 20}, 0);
  EXPECT_EQ(odd.median_ns, 20);
  EXPECT_EQ(odd.deviation_ns, 20);
  EXPECT_EQ(odd.sum_ns, 60);
  EXPECT_EQ(odd.mb_per_s, 0u);
  const pell::harness::BenchSamples even =
      pell::harness::detail::summarize_bench({10, 40, 20, 30}, 100);
  // The middle pair averages: (20 + 30) / 2 = 25.
  EXPECT_EQ(even.median_ns, 25);
  EXPECT_EQ(even.mb_per_s, 4000u);  // 100 bytes per 25 ns
  EXPECT_EQ(pell::harness::detail::summarize_bench({}, 100).median_ns, 0);
}

}  // namespace
