// The report writers. Private to the report writers; the driver uses the factories
// of report_writer.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "harness/reports/pieces.hpp"
#include "harness/reports/report_writer.hpp"

namespace pell::harness::reports {

/// One line per case, colored result words, sections of captured output, a summary.
class PrettyReport final : public ReportWriter {
 public:
  PrettyReport(ReportOutput& out, const WriterSettings& settings);

  std::error_code list_entry(const TestDescriptor& desc, std::string_view kind_word) override;
  std::error_code end_listing(std::size_t tests, std::size_t benchmarks,
                              std::size_t ignored) override;
  std::error_code begin_run(std::size_t total, std::optional<std::uint64_t> seed) override;
  std::error_code test_starting(const TestDescriptor& desc) override;
  std::error_code test_running_long(const TestDescriptor& desc) override;
  std::error_code test_finished(const FinishedTest& test) override;
  std::error_code end_run(const RunTally& tally) override;

 private:
  // The case's time, colored once it reaches a limit.
  std::error_code write_time(const FinishedTest& test);

  PieceWriter out_;
  WriterSettings settings_;
};

/// One character per passing or ignored case, with progress lines; a line per failure.
class TerseReport final : public ReportWriter {
 public:
  TerseReport(ReportOutput& out, const WriterSettings& settings);

  std::error_code list_entry(const TestDescriptor& desc, std::string_view kind_word) override;
  std::error_code begin_run(std::size_t total, std::optional<std::uint64_t> seed) override;
  std::error_code test_starting(const TestDescriptor& desc) override;
  std::error_code test_running_long(const TestDescriptor& desc) override;
  std::error_code test_finished(const FinishedTest& test) override;
  void test_shown_before(const FinishedTest& test) override;
  std::error_code end_run(const RunTally& tally) override;

 private:
  /// Dots and "i" wrap here.
  static constexpr std::size_t kLineWidth = 87;

  // The count that ends a row of dots.
  std::error_code write_progress();

  PieceWriter out_;
  WriterSettings settings_;
  std::size_t total_ = 0;
  std::size_t written_ = 0;
  std::size_t column_ = 0;
};

/// One JSON object per event, one line each.
class JsonReport final : public ReportWriter {
 public:
  JsonReport(ReportOutput& out, const WriterSettings& settings);

  std::error_code begin_listing() override;
  std::error_code list_entry(const TestDescriptor& desc, std::string_view kind_word) override;
  std::error_code end_listing(std::size_t tests, std::size_t benchmarks,
                              std::size_t ignored) override;
  std::error_code begin_run(std::size_t total, std::optional<std::uint64_t> seed) override;
  std::error_code test_starting(const TestDescriptor& desc) override;
  std::error_code test_running_long(const TestDescriptor& desc) override;
  std::error_code test_finished(const FinishedTest& test) override;
  std::error_code end_run(const RunTally& tally) override;

 private:
  std::error_code write_line(std::string_view members);

  ReportOutput& out_;
  WriterSettings settings_;
};

/// A single-line JUnit document, written when the run ends.
class JunitReport final : public ReportWriter {
 public:
  JunitReport(ReportOutput& out, const WriterSettings& settings);

  std::error_code begin_run(std::size_t total, std::optional<std::uint64_t> seed) override;
  std::error_code test_finished(const FinishedTest& test) override;
  void test_shown_before(const FinishedTest& test) override;
  std::error_code end_run(const RunTally& tally) override;

 private:
  ReportOutput& out_;
  WriterSettings settings_;
  std::vector<FinishedTest> finished_;  // exec_time is normalised to present (zero when absent)
};

/// The JUnit document of XML_OUTPUT_FILE (make_xml_output_writer), written when the run
/// ends. Each case is put in its final form as it finishes, so the run keeps only what
/// the document shows.
class XmlOutputReport final : public ReportWriter {
 public:
  XmlOutputReport(ReportOutput& out, const WriterSettings& settings);

  std::error_code begin_run(std::size_t total, std::optional<std::uint64_t> seed) override;
  std::error_code test_finished(const FinishedTest& test) override;
  void test_shown_before(const FinishedTest& test) override;
  std::error_code end_run(const RunTally& tally) override;

 private:
  ReportOutput& out_;
  WriterSettings settings_;
  std::string program_;  // the program's name as an attribute value
  std::string cases_;    // the testcase elements so far
  std::size_t tests_ = 0;
  std::size_t failures_ = 0;
  std::size_t skipped_ = 0;
  Duration case_times_{};  // the suite's time when the run gives none
};

/// Class name and case name of a case in a JUnit document, by where it comes from: a
/// unit case's module path and last name ("root" at the top level), "integration", a
/// doc case's path and item.
std::pair<std::string, std::string> class_and_name(const TestDescriptor& desc);

/// `text` as the content of an XML element: CDATA sections joined by character
/// references for line breaks, with characters XML forbids replaced by U+FFFD.
std::string xml_cdata(std::string_view text);

/// `text` escaped for a double-quoted XML attribute value, on one line.
std::string xml_attribute(std::string_view text);

}  // namespace pell::harness::reports
