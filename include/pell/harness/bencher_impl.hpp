// Timing loop behind Bencher::iter; test_case.hpp includes it after declaring Bencher.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

#include "pell/harness/test_case.hpp"
#include "pell/text/language.hpp"

namespace pell::harness {

/// The timing loop behind Bencher::iter (see there); a benchmark calls `iter`, not this.
template <class F>
void run_bench_samples(Bencher& bencher, F&& body) {
  if (bencher.one_shot) {
    body();
    return;
  }
  using clock = std::chrono::steady_clock;
  // Grow the batch until one batch takes about a millisecond, then take 50 samples.
  std::uint64_t batch = 1;
  for (;;) {
    auto start = clock::now();
    for (std::uint64_t i = 0; i < batch; ++i) body();
    auto took = clock::now() - start;
    if (took >= std::chrono::milliseconds(1) || batch >= (1ull << 30)) break;
    batch *= 2;
  }
  std::vector<double> samples;
  samples.reserve(50);
  for (int s = 0; s < 50; ++s) {
    auto start = clock::now();
    for (std::uint64_t i = 0; i < batch; ++i) body();
    std::chrono::duration<double, std::nano> took = clock::now() - start;
    samples.push_back(took.count() / static_cast<double>(batch));
  }
  bencher.record(std::move(samples));
}

template <class F>
void Bencher::iter(F&& body) {
  run_bench_samples(*this, std::forward<F>(body));
}

}  // namespace pell::harness
