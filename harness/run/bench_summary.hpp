// What a benchmark's timed samples come to: the figures its report shows.
#pragma once

#include <cstdint>
#include <vector>

#include "pell/harness/test_case.hpp"

namespace pell::harness::detail {

/// The samples of a benchmark reduced to median, spread, sum and throughput.
BenchSamples summarize_bench(const std::vector<double>& samples, std::uint64_t bytes);

}  // namespace pell::harness::detail
