// A generated registry of trivial cases, run by the harness like any suite:
//   many_cases --test-threads 2 > report.txt
// The case count is 10,000 unless MANY_CASES_COUNT says otherwise.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness/run.hpp"
#include "harness/test_case.hpp"

namespace {

pell::harness::TestResult trivial() { return pell::harness::TestResult::success(); }

}  // namespace

int main() {
  std::size_t count = 10000;
  if (const char* text = std::getenv("MANY_CASES_COUNT")) count = std::strtoull(text, nullptr, 10);
  // Names and records live until the process ends, as a static registry would.
  static std::vector<std::string> names;
  static std::vector<pell::harness::TestCase> cases;
  static std::vector<const pell::harness::TestCase*> registry;
  names.reserve(count);
  cases.reserve(count);
  registry.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "case_%06zu", i);  // zero-padded, so already in name order
    names.emplace_back(name);
    pell::harness::TestCase test;
    test.desc.name = names.back();
    test.desc.kind = pell::harness::TestKind::Integration;
    test.test_fn = trivial;
    cases.push_back(test);
    registry.push_back(&cases.back());
  }
  pell::harness::run_registered_tests(registry.data(), registry.size());
}
