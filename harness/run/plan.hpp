// What a listing or a run will do, decided once from the options, the environment and
// the driver's knobs, before anything is reported. Nothing the plan hands on reads the
// environment again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "harness/options/options.hpp"
#include "harness/reports/report_writer.hpp"
#include "harness/rescue/journal.hpp"
#include "harness/run/start_config.hpp"
#include "pell/harness/test_case.hpp"

namespace pell::harness::detail {

/// A listing: the selected cases in registry order, and where they are written.
struct ListingPlan {
  ReportFormat format = ReportFormat::Pretty;
  std::optional<std::filesystem::path> logfile;
  std::vector<TestCase> cases;
};

/// A run: its cases in run order and every setting the driver and the writers use.
struct RunPlan {
  std::size_t threads = 1;
  std::size_t stack_size = kDefaultStackSize;
  bool capture = true;
  bool run_tests = true;  ///< false: every test is reported ignored (benchmark mode alone)
  bool fail_fast = false;
  bool run_benchmarks = false;
  std::optional<TimeLimits> time_limits;
  std::optional<std::uint64_t> timeout_seconds;  ///< a case running longer fails; unset: no limit

  ReportFormat format = ReportFormat::Pretty;
  WriterSettings report;  ///< also holds the long-running threshold the driver uses
  TerminalSettings terminal;
  std::optional<std::filesystem::path> logfile;
  std::optional<std::filesystem::path> xml_output_file;

  std::optional<std::uint64_t> seed;  ///< the shuffle seed, when shuffled
  /// In run order: the registry's own cases (which outlive the run), or the copies in
  /// `adjusted` of those whose ignore flag selection changed.
  std::vector<const TestCase*> tests;
  std::vector<std::unique_ptr<const TestCase>> adjusted;
  std::vector<TestCase> benches;  ///< benchmark mode: run after the tests, in order
  std::size_t total = 0;          ///< tests and benchmarks selected for this process
  std::size_t filtered_out = 0;

  /// Whether each case's time is measured: a report shows times, or the XML_OUTPUT_FILE
  /// document carries them. Otherwise a case reads no clock.
  bool measures_times() const { return time_limits.has_value() || xml_output_file.has_value(); }
};

ListingPlan plan_listing(const RunOptions& options, std::span<const TestCase* const> registry);

/// Takes the run's environment settings (plan_settings_from_env; a bad one throws
/// ProgramStop), selects, shards, splits out benchmarks and orders. `output_is_terminal` says
/// whether the report goes to an interactive terminal, which `--color auto` needs to know.
RunPlan plan_run(const RunOptions& options, const EnvLookup& env,
                 std::span<const TestCase* const> registry, const StartConfig& config,
                 bool output_is_terminal);

/// Keeps the cases of `shard`, in their order.
void keep_shard(std::vector<const TestCase*>& selected, const Shard& shard);

/// Takes into `plan` what the first image of the run decided from its process state (the
/// thread count, whether the report is colored), which a case may have changed since.
void adopt_decisions(const JournalHeader& header, RunPlan& plan);

/// A digest of what a run will do, which the image that finishes it must make again.
std::uint64_t plan_fingerprint(const RunPlan& plan);

}  // namespace pell::harness::detail
