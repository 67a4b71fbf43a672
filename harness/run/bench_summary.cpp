// What a benchmark's timed samples come to: median, spread, sum and throughput.
#include "harness/run/bench_summary.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pell::harness::detail {

BenchSamples summarize_bench(const std::vector<double>& samples, std::uint64_t bytes) {
  BenchSamples summary;
  if (samples.empty()) return summary;
  std::vector<double> sorted = samples;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  summary.median_ns = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  summary.deviation_ns = sorted.back() - sorted.front();
  for (double sample : sorted) summary.sum_ns += sample;
  // Bytes per nanosecond times a thousand is megabytes per second.
  const double per_iteration = std::max(summary.median_ns, 1.0);
  summary.mb_per_s =
      static_cast<std::uint64_t>(static_cast<double>(bytes) * 1000.0 / per_iteration);
  return summary;
}

}  // namespace pell::harness::detail
