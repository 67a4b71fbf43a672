// A registry of `count` generated cases named case_000000 on, zero-padded so already in
// name order, each running the function `pick` gives for its index; the bench programs
// run it as a suite's own table.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "pell/harness/run.hpp"
#include "pell/harness/test_case.hpp"

namespace bench {

template <class Pick>
void run_generated_registry(std::size_t count, Pick pick) {
  // Names and records live until the process ends, as a static registry would.
  static std::vector<std::string> names;
  static std::vector<pell::harness::TestCase> cases;
  static std::vector<const pell::harness::TestCase*> registry;
  names.reserve(count);
  cases.reserve(count);
  registry.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "case_%06zu", i);
    names.emplace_back(name);
    pell::harness::TestCase test;
    test.desc.name = names.back();
    test.desc.kind = pell::harness::TestKind::Integration;
    test.test_fn = pick(i);
    cases.push_back(test);
    registry.push_back(&cases.back());
  }
  pell::harness::run_registered_tests(registry.data(), registry.size());
}

}  // namespace bench
