#include "bench/peers/burn.hpp"

#include <cstdlib>

namespace peers {

namespace {

// Read once, before any case runs, so every case burns the same amount.
const std::uint64_t iterations_per_case = [] {
  const char* text = std::getenv(burn_env);
  return text == nullptr ? std::uint64_t{0} : std::strtoull(text, nullptr, 10);
}();

// Keeps the chain's result alive, so the loop is not optimised away.
volatile std::uint64_t sink = 0;

}  // namespace

std::uint64_t burn(std::uint64_t iterations) {
  std::uint64_t x = 0x9e3779b97f4a7c15u;
  for (std::uint64_t i = 0; i < iterations; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
  }
  return x;
}

void burn_per_case() {
  if (iterations_per_case != 0) sink = burn(iterations_per_case);
}

}  // namespace peers
