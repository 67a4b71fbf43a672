// The report writers: one small event interface, called by the driver thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "harness/options/types.hpp"
#include "harness/reports/outcome.hpp"
#include "harness/reports/report_output.hpp"
#include "pell/text/language.hpp"

namespace pell::harness {

/// Receives the events of a listing or a run, in the order the driver sends them. Each
/// operation returns an empty error_code on success; an error ends the process. A writer
/// overrides the events it shows; the others do nothing.
class ReportWriter {
 public:
  virtual ~ReportWriter() = default;
  /// Before the first entry of a listing.
  virtual std::error_code begin_listing() { return {}; }
  /// One listed case; `kind_word` is "test" or "benchmark".
  virtual std::error_code list_entry(const TestDescriptor& /*desc*/,
                                     std::string_view /*kind_word*/) {
    return {};
  }
  /// After the last entry, with the listing counts.
  virtual std::error_code end_listing(std::size_t /*tests*/, std::size_t /*benchmarks*/,
                                      std::size_t /*ignored*/) {
    return {};
  }
  /// Before the first case of a run.
  virtual std::error_code begin_run(std::size_t /*total*/, std::optional<std::uint64_t> /*seed*/) {
    return {};
  }
  /// When a case is started.
  virtual std::error_code test_starting(const TestDescriptor& /*desc*/) { return {}; }
  /// When a case has run past the long-running threshold (parallel runs only, once).
  virtual std::error_code test_running_long(const TestDescriptor& /*desc*/) { return {}; }
  /// When a case has finished.
  virtual std::error_code test_finished(const FinishedTest& /*test*/) { return {}; }
  /// A case an earlier image of the run showed whole (a rescued run going on in a fresh
  /// image): the writer keeps what its later events need of it and writes nothing.
  virtual void test_shown_before(const FinishedTest& /*test*/) {}
  /// At the end of a run; the run succeeded when `tally.failed` is 0.
  virtual std::error_code end_run(const RunTally& /*tally*/) { return {}; }
};

/// Sends every event to its writers in the order they were added. The first error ends
/// the event; `failed_label()` then says what that writer was writing.
class ReportTee final : public ReportWriter {
 public:
  /// Adds `writer` (which must outlive the tee); `label` names what it writes in an I/O
  /// error ("writing the report"); a writer without `listings` gets only run events.
  void add(ReportWriter& writer, std::string label, bool listings = true);
  const std::string& failed_label() const { return failed_label_; }

  std::error_code begin_listing() override;
  std::error_code list_entry(const TestDescriptor& desc, std::string_view kind_word) override;
  std::error_code end_listing(std::size_t tests, std::size_t benchmarks,
                              std::size_t ignored) override;
  std::error_code begin_run(std::size_t total, std::optional<std::uint64_t> seed) override;
  std::error_code test_starting(const TestDescriptor& desc) override;
  std::error_code test_running_long(const TestDescriptor& desc) override;
  std::error_code test_finished(const FinishedTest& test) override;
  void test_shown_before(const FinishedTest& test) override;
  std::error_code end_run(const RunTally& tally) override;

 private:
  struct Entry {
    ReportWriter* writer;
    std::string label;
    bool listings;
  };
  template <class Event>
  std::error_code each(bool listing, Event event);

  std::vector<Entry> entries_;
  std::string failed_label_;
};

namespace detail {

/// A report or log write failed: the run ends with the I/O error message, which says
/// what was being written ("listing" stands for runs too).
struct IoFailure {
  std::error_code error;
  std::string doing = "listing tests";
};

/// Throws IoFailure for an error of `reports`, labelled with the writer that failed.
void check_report(std::error_code error, const ReportTee& reports);

}  // namespace detail

/// Settings a writer is created with.
struct WriterSettings {
  bool use_color = false;
  bool multi_threaded = false;
  bool show_output = false;
  std::optional<TimeLimits> time_limits;  ///< pretty only
  /// The driver's long-running threshold, which the notice names.
  std::uint64_t long_running_seconds = 60;
  /// Length of the longest name marked for benchmark display; such names are padded
  /// to it in the "test NAME ... " prefix.
  std::size_t bench_name_width = 0;
  /// The program's name (see program_name): the XML_OUTPUT_FILE document's suite, and
  /// the start of each class name there, "PROGRAM.CLASS", CLASS as `--format junit`
  /// derives it ("integration", "root", a module path, a doc case's path).
  std::string program;
};

/// The writer for a run in `format`.
std::unique_ptr<ReportWriter> make_run_writer(ReportFormat format, ReportOutput& out,
                                              const WriterSettings& settings);

/// The writer of the JUnit document a test runner asks for in XML_OUTPUT_FILE, made for
/// CI systems: the suite named after `settings.program`, a time on every case, a message
/// and type on every failure, ignored cases shown skipped. Unlike `--format junit`, whose
/// document is fixed, this one may grow what CI systems read.
std::unique_ptr<ReportWriter> make_xml_output_writer(ReportOutput& out,
                                                     const WriterSettings& settings);

/// The name a program goes by in the XML_OUTPUT_FILE document: the last component of
/// `path` (element 0 of the command line), after the last '/' or '\', without a
/// ".exe" ending in any case; "test" when that leaves nothing.
std::string program_name(std::string_view path);

/// The writer for a listing in `format`: terse, json, or pretty (also for junit);
/// never colored, single-threaded, no times.
std::unique_ptr<ReportWriter> make_listing_writer(ReportFormat format, ReportOutput& out);

/// The log file's writer: a line per listed case ("test NAME"), and a line per finished
/// case of a run ("ok NAME", "failed NAME", "ignored NAME"), whatever the report format.
std::unique_ptr<ReportWriter> make_log_writer(ReportOutput& out);

}  // namespace pell::harness
