// Time of parse_command_line over the 43 argument vectors of cli_parse; every call
// builds its own grammar.
#include <benchmark/benchmark.h>

#include "bench/case_vectors.hpp"
#include "cli/build.hpp"
#include "cli/pell_grammar.hpp"

namespace {

void parse_all_case_vectors(benchmark::State& state) {
  const auto& vectors = bench::case_vectors();
  for (auto _ : state) {
    for (const auto& args : vectors) {
      auto outcome = pell::cli::parse_command_line(std::span<const std::string_view>(args));
      benchmark::DoNotOptimize(outcome);
    }
  }
  // One iteration parses every vector, so items are parses, not iterations: 10 iterations over 43
  // vectors count as 430.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(vectors.size()));
  // The rate flag divides the parses by the elapsed time and the invert flag turns that over,
  // giving time per parse.
  state.counters["ns_per_parse"] =
      benchmark::Counter(static_cast<double>(state.iterations() * vectors.size()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(parse_all_case_vectors);

// Times the grammar's construction alone; set against ns_per_parse, it shows how much of a parse
// goes on building.
void build_grammar_only(benchmark::State& state) {
  for (auto _ : state) {
    auto grammar = pell::cli::build_program_command();
    benchmark::DoNotOptimize(grammar);
  }
}
BENCHMARK(build_grammar_only);

}  // namespace

BENCHMARK_MAIN();
