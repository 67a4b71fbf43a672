// The report writers: one small event interface, called by the driver thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "harness/outcome.hpp"
#include "harness/report_output.hpp"
#include "harness/types.hpp"

namespace harness {

/// Receives the events of a listing or a run, in the order the driver sends them.
/// Each operation returns an empty error_code on success; an error ends the process.
class ReportWriter {
 public:
  virtual ~ReportWriter() = default;
  /// Before the first entry of a listing.
  virtual std::error_code begin_listing() = 0;
  /// One listed case; `kind_word` is "test" or "benchmark".
  virtual std::error_code list_entry(const TestDescriptor& desc, std::string_view kind_word) = 0;
  /// After the last entry, with the listing counts.
  virtual std::error_code end_listing(std::size_t tests, std::size_t benchmarks, std::size_t ignored) = 0;
  /// Before the first case of a run.
  virtual std::error_code begin_run(std::size_t total, std::optional<std::uint64_t> seed) = 0;
  /// When a case is started.
  virtual std::error_code test_starting(const TestDescriptor& desc) = 0;
  /// When a case has run past the long-running threshold (parallel runs only, once).
  virtual std::error_code test_running_long(const TestDescriptor& desc) = 0;
  /// When a case has finished; the tally is not yet updated with it.
  virtual std::error_code test_finished(const FinishedTest& test, const RunTally& tally) = 0;
  /// At the end of a run; `success` is set to (failed == 0).
  virtual std::error_code end_run(const RunTally& tally, bool& success) = 0;
};

/// Settings a writer is created with.
struct WriterSettings {
  bool use_color = false;
  bool multi_threaded = false;
  bool show_output = false;
  std::optional<TimeLimits> time_limits;  ///< pretty only
  std::uint64_t long_running_seconds = 60;
  /// Length of the longest name marked for benchmark display; such names are padded
  /// to it in the "test NAME ... " prefix.
  std::size_t bench_name_width = 0;
};

/// The writer for a run in `format`.
std::unique_ptr<ReportWriter> make_run_writer(ReportFormat format, ReportOutput& out,
                                              const WriterSettings& settings);

/// The writer for a listing in `format`: terse, json, or pretty (also for junit);
/// never coloured, single-threaded, no times.
std::unique_ptr<ReportWriter> make_listing_writer(ReportFormat format, ReportOutput& out);

}  // namespace harness
