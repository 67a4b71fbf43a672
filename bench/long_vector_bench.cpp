// Time of the grammar and of the harness options over argument vectors from 1,000 to
// 100,000 words; the fitted complexity must come out linear.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/build.hpp"
#include "harness/options/options.hpp"

namespace {

// The head is taken by value, so the words w0, w1 and so on are added to the function's own copy.
std::vector<std::string> words(std::vector<std::string> head, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) head.push_back("w" + std::to_string(i));
  return head;
}

void grammar_trailing_list(benchmark::State& state) {
  // Built outside the timed loop, so only parsing is measured.
  const std::vector<std::string> args =
      words({"pell", "live", "amend-signoff", "self"}, state.range(0));
  for (auto _ : state) {
    auto outcome = pell::cli::parse_command_line(std::span<const std::string>(args));
    benchmark::DoNotOptimize(outcome);
  }
  // Gives the fit its N: the number of trailing words, without the four fixed ones.
  state.SetComplexityN(state.range(0));
}
BENCHMARK(grammar_trailing_list)
    ->RangeMultiplier(10)
    ->Range(1'000, 100'000)
    ->Complexity(benchmark::oN);

void harness_filters_and_skips(benchmark::State& state) {
  std::vector<std::string> args = words({"cli_parse"}, state.range(0));
  // Overwrites every other word after the program name, giving --skip w1 --skip w3 and so on. The
  // sizes used are even, so the last --skip also has a word after it.
  for (std::int64_t i = 0; i < state.range(0); i += 2)
    args[static_cast<std::size_t>(i) + 1] = "--skip";
  for (auto _ : state) {
    // A fresh stream each time keeps output from piling up across iterations.
    std::ostringstream out;
    auto result = pell::harness::parse_run_options(args, {}, out);
    benchmark::DoNotOptimize(result);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(harness_filters_and_skips)
    ->RangeMultiplier(10)
    ->Range(1'000, 100'000)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
