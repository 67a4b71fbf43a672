// cli_parse's cases run by our harness with the CPU load of the compare script's
// CPU-bound variant after each body; otherwise the same registry as cli_parse.
#include "bench/peers/cases.hpp"

namespace {

template <std::size_t I>
pell::harness::TestResult loaded_case() {
  peers::run_case<I>();
  return pell::harness::TestResult::success();
}

template <std::size_t... I>
constexpr std::array<pell::harness::TestCase, sizeof...(I)> loaded_cases(
    std::index_sequence<I...>) {
  return {pell::harness::TestCase{test_registry[I]->desc, &loaded_case<I>}...};
}

constexpr std::array cases = loaded_cases(std::make_index_sequence<peers::case_count>{});

template <std::size_t... I>
constexpr std::array<const pell::harness::TestCase*, sizeof...(I)> pointers(
    std::index_sequence<I...>) {
  return {&cases[I]...};
}

constexpr std::array registry = pointers(std::make_index_sequence<peers::case_count>{});

}  // namespace

int main() { pell::harness::run_registered_tests(registry.data(), registry.size()); }
