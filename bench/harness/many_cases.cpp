// A generated registry of trivial cases, run by the harness like any suite:
//   many_cases --test-threads 2 > report.txt
// The case count is 10,000 unless MANY_CASES_COUNT says otherwise.
#include <cstddef>
#include <cstdlib>

#include "bench/harness/generated_registry.hpp"
#include "pell/harness/test_case.hpp"

namespace {

pell::harness::TestResult trivial() { return pell::harness::TestResult::success(); }

}  // namespace

int main() {
  std::size_t count = 10000;
  if (const char* text = std::getenv("MANY_CASES_COUNT")) count = std::strtoull(text, nullptr, 10);
  bench::run_generated_registry(count, [](std::size_t) { return trivial; });
}
