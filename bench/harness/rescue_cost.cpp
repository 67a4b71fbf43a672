// What a rescue costs as the journal grows: a generated registry of cases that each print
// a block of text, a few of which crash, run with --show-output so the journal keeps
// every case's output:
//   rescue_cost --show-output --test-threads 2 > report.txt
// RESCUE_COST_CASES (5,000), RESCUE_COST_BYTES (20,000 per case) and RESCUE_COST_CRASHES
// (20, spread evenly; 0 for the same run with nothing breaking) shape it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

#include "bench/harness/generated_registry.hpp"
#include "pell/harness/test_case.hpp"

namespace {

std::size_t setting(const char* name, std::size_t fallback) {
  const char* text = std::getenv(name);
  return text == nullptr ? fallback : std::strtoull(text, nullptr, 10);
}

const std::string& block() {
  static const std::string text = [] {
    std::string lines;
    const std::size_t bytes = setting("RESCUE_COST_BYTES", 20000);
    while (lines.size() < bytes) lines += std::string(99, 'o') + '\n';
    lines.resize(bytes);
    return lines;
  }();
  return text;
}

// Volatile and not null itself, so the fault happens as written.
int* volatile null_target = reinterpret_cast<int*>(std::uintptr_t{16});

pell::harness::TestResult prints() {
  std::cout << block();
  return pell::harness::TestResult::success();
}

pell::harness::TestResult prints_and_crashes() {
  std::cout << block();
  *null_target = 1;
  return pell::harness::TestResult::success();
}

}  // namespace

int main() {
  const std::size_t count = setting("RESCUE_COST_CASES", 5000);
  const std::size_t crashes = setting("RESCUE_COST_CRASHES", 20);
  const std::size_t every = crashes == 0 ? 0 : count / crashes;
  bench::run_generated_registry(count, [every](std::size_t i) {
    return every != 0 && i % every == every / 2 ? prints_and_crashes : prints;
  });
}
