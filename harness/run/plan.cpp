// Deciding what a listing or a run does.
#include "harness/run/plan.hpp"

#include <chrono>
#include <cstring>
#include <utility>

#include "harness/platform/system.hpp"
#include "harness/terminal/terminal.hpp"

namespace pell::harness::detail {

namespace {

// Turns options, environment settings and the registered cases into a plan for a listing or a run.
// An explicit option wins over the environment, which wins over what the machine reports, as with
// the thread count here. A run's cases are selected, cut to a shard, split into tests and
// benchmarks, and only then shuffled; the counts depend on that order. A finished plan can be
// reduced to a fingerprint for comparison with another, and can take over the thread count and
// colour recorded in a journal header.
std::size_t thread_count(const RunOptions& options, const PlanSettings& settings) {
  if (options.test_threads) return *options.test_threads;
  if (settings.threads) return *settings.threads;
  const std::size_t available = available_parallelism();
  return available == 0 ? 1 : available;
}

// A given seed is used even when `shuffle` is off. Otherwise shuffling takes the clock's
// nanoseconds since the epoch, and a clock set before the epoch stops the program.
std::optional<std::uint64_t> shuffle_seed(const RunOptions& options, const StartConfig& config) {
  if (options.shuffle_seed) return options.shuffle_seed;
  if (!options.shuffle) return std::nullopt;
  const auto now = config.wall_clock ? config.wall_clock() : std::chrono::system_clock::now();
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  if (since_epoch.count() < 0) throw ProgramStop{"Failed to get system time"};
  return static_cast<std::uint64_t>(since_epoch.count());
}

// Measured over the whole registry, so filtering does not change the column width. Padded names of
// 5 and 12 characters beside an unpadded one of 20 give 12.
std::size_t bench_name_width(std::span<const TestCase* const> registry) {
  std::size_t width = 0;
  for (const TestCase* test : registry) {
    if (test->desc.bench_padded && test->desc.name.size() > width) width = test->desc.name.size();
  }
  return width;
}

}  // namespace

// Deals cases out by position, in place and in order: of 5 cases, shard 1 of 2 keeps positions 1
// and 3. `total` must not be 0, as it is the divisor.
void keep_shard(std::vector<const TestCase*>& selected, const Shard& shard) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < selected.size(); ++i) {
    if (i % shard.total == shard.index) selected[kept++] = selected[i];
  }
  selected.resize(kept);
}

// No shard is cut here, unlike in plan_run().
ListingPlan plan_listing(const RunOptions& options, std::span<const TestCase* const> registry) {
  return ListingPlan{options.format, options.logfile, select_tests(options, registry)};
}

RunPlan plan_run(const RunOptions& options, const EnvLookup& env,
                 std::span<const TestCase* const> registry, const StartConfig& config,
                 bool output_is_terminal) {
  const PlanSettings settings =
      plan_settings_from_env(env, /*read_threads=*/!options.test_threads.has_value());
  RunPlan plan;
  plan.threads = thread_count(options, settings);
  plan.stack_size = settings.stack_size;
  plan.timeout_seconds = settings.timeout_seconds;

  plan.capture = !options.no_capture;
  plan.run_tests = options.run_tests;
  plan.fail_fast = options.fail_fast;
  plan.run_benchmarks = options.run_benchmarks;
  plan.time_limits = options.time_limits;

  plan.format = options.format;
  plan.report.use_color =
      use_color(options.color, options.no_capture, output_is_terminal, settings.no_color);
  plan.report.multi_threaded = plan.threads > 1;
  plan.report.show_output = options.show_output;
  plan.report.time_limits = options.time_limits;
  plan.report.long_running_seconds = config.long_running_seconds;
  plan.report.bench_name_width = bench_name_width(registry);
  plan.terminal = settings.terminal;
  plan.logfile = options.logfile;
  plan.xml_output_file = settings.xml_output_file;

  std::vector<const TestCase*> selected = select_test_entries(options, registry, plan.adjusted);
  if (settings.shard) keep_shard(selected, *settings.shard);
  plan.total = selected.size();
  // Counts cases left to other shards too: with 10 registered, 6 selected and 3 kept by the shard,
  // this is 7.
  plan.filtered_out = registry.size() - selected.size();
  // Outside benchmark mode a benchmark runs once, as a test, in its place.
  if (options.run_benchmarks) {
    for (const TestCase* test : selected) {
      if (test->is_bench()) {
        plan.benches.push_back(*test);
      } else {
        plan.tests.push_back(test);
      }
    }
  } else {
    // Empties `selected`, so both counts above have to be taken first.
    plan.tests = std::move(selected);
  }
  plan.seed = shuffle_seed(options, config);
  // Shuffling after the shard is cut keeps shards disjoint even when each run draws its own seed.
  // Benchmarks keep their order.
  if (plan.seed) shuffle_order(*plan.seed, plan.tests);
  return plan;
}

namespace {

// A name by its length and its first and last eight bytes: enough to tell two plans of
// the same program apart, at a cost the passing path does not notice.
std::uint64_t mix(std::uint64_t hash, std::string_view bytes) {
  std::uint64_t head = 0;
  std::uint64_t tail = 0;
  // Shorter names leave the remaining bytes 0. The two parts may overlap: a 12-byte name gives
  // bytes 0 to 7 and 4 to 11, so names of up to 16 bytes are covered whole.
  const std::size_t part = bytes.size() < 8 ? bytes.size() : 8;
  std::memcpy(&head, bytes.data(), part);
  std::memcpy(&tail, bytes.data() + bytes.size() - part, part);
  hash = (hash ^ bytes.size()) * 1099511628211ull;
  hash = (hash ^ head) * 1099511628211ull;
  return (hash ^ tail) * 1099511628211ull;
}

std::uint64_t mix(std::uint64_t hash, std::uint64_t value) {
  return (hash ^ value) * 1099511628211ull;
}

}  // namespace

// Tests are hashed in plan order, so the same cases in another order give a different value.
// Benchmarks do not enter it.
std::uint64_t plan_fingerprint(const RunPlan& plan) {
  std::uint64_t hash = 14695981039346656037ull;
  // What the first image decided from its process state (the thread count, colour) is
  // adopted from the journal, not compared.
  hash = mix(hash, static_cast<std::uint64_t>(plan.format));
  // Each flag has its own bit, so no two combinations mix the same value: capture with shown
  // output gives 9.
  hash =
      mix(hash, (plan.capture ? 1u : 0u) | (plan.run_tests ? 2u : 0u) | (plan.fail_fast ? 4u : 0u) |
                    (plan.report.show_output ? 8u : 0u) | (plan.time_limits ? 32u : 0u));
  hash = mix(hash, plan.seed.value_or(0));
  hash = mix(hash, plan.timeout_seconds.value_or(0));
  hash = mix(hash, plan.tests.size());
  for (const TestCase* test : plan.tests) {
    hash = mix(hash, test->desc.name);
    hash = mix(hash, test->desc.ignore ? 1u : 0u);
  }
  return hash;
}

// `multi_threaded` is derived from the thread count and has to be worked out again with it. A
// recorded count of 0 is taken as 1.
void adopt_decisions(const JournalHeader& header, RunPlan& plan) {
  plan.threads = header.threads == 0 ? 1 : static_cast<std::size_t>(header.threads);
  plan.report.multi_threaded = plan.threads > 1;
  plan.report.use_color = header.use_color != 0;
}

}  // namespace pell::harness::detail
