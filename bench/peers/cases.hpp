// cli_parse's 43 cases, taken from tests/cli_parse.cpp itself so that every program of the
// comparison runs the very same bodies, as plain functions any framework can register.
// A case that fails throws std::runtime_error with its message; each framework reports
// that in its own way.
#pragma once

#define CLI_PARSE_NO_MAIN
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "bench/peers/burn.hpp"
#include "tests/cli_parse.cpp"

namespace peers {

inline constexpr std::size_t case_count = test_registry.size();

/// The name of case `index`; the text ends with a NUL, as the frameworks' C strings need.
constexpr std::string_view case_name(std::size_t index) { return test_registry[index]->desc.name; }

/// Runs the body of case `I`, then burns the CPU time asked for in the environment (none
/// by default).
template <std::size_t I>
void run_case() {
  pell::harness::TestResult result = pell::harness::TestResult::success();
  try {
    result = test_registry[I]->test_fn();
  } catch (const pell::harness::Panic& panic) {
    throw std::runtime_error(panic.message);
  }
  if (!result.ok()) throw std::runtime_error(result.message());
  burn_per_case();
}

template <std::size_t... I>
constexpr std::array<void (*)(), sizeof...(I)> case_functions_of(std::index_sequence<I...>) {
  return {&run_case<I>...};
}

/// The cases in name order, the order of cli_parse's registry.
inline constexpr std::array case_functions =
    case_functions_of(std::make_index_sequence<case_count>{});

}  // namespace peers
