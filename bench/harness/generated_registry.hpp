// A registry of `count` generated cases named case_000000 on, zero-padded so already in
// name order, each running the function `pick` gives for its index; the bench programs
// run it as a suite's own table.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "pell/harness/run.hpp"
#include "pell/harness/test_case.hpp"

namespace bench {

template <class Pick>
void run_generated_registry(std::size_t count, Pick pick) {
  // Names and records live until the process ends, as a static registry would. The names
  // sit side by side, as a static registry's literals do, and are written digit by digit:
  // a static registry formats nothing at run time, so neither does this one.
  constexpr std::string_view prefix = "case_";
  std::size_t digits = 6;  // more only where the count needs them: names stay unique
  for (std::size_t rest = count > 0 ? (count - 1) / 1'000'000 : 0; rest > 0; rest /= 10) ++digits;
  const std::size_t length = prefix.size() + digits;
  const std::size_t stride = length + 1;  // and a NUL, as a literal has
  static std::vector<char> names;
  static std::vector<pell::harness::TestCase> cases;
  static std::vector<const pell::harness::TestCase*> registry;
  names.resize(count * stride);
  cases.reserve(count);
  registry.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    char* const name = names.data() + i * stride;
    prefix.copy(name, prefix.size());
    for (std::size_t at = length, rest = i; at > prefix.size(); rest /= 10)
      name[--at] = static_cast<char>('0' + rest % 10);
    pell::harness::TestCase test;
    test.desc.name = std::string_view(name, length);
    test.desc.kind = pell::harness::TestKind::Integration;
    test.test_fn = pick(i);
    cases.push_back(test);
    registry.push_back(&cases.back());
  }
  pell::harness::run_registered_tests(registry.data(), registry.size());
}

}  // namespace bench
