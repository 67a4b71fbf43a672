// Helpers shared by the report writer tests: the suite's descriptors, a scripted run
// that keeps the tally the way the driver does, and the place of its golden files.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/reports/outcome.hpp"
#include "harness/reports/report_output.hpp"
#include "harness/reports/report_writer.hpp"
#include "tests/support/golden.hpp"

namespace report_test {

using pell::harness::Duration;
using pell::harness::FinishedTest;
using pell::harness::TestDescriptor;
using pell::harness::TestOutcome;
using namespace std::chrono_literals;

struct SuiteEntry {
  std::string_view name;
  std::uint32_t start_line;
};

// A small suite of the harness's own, in name order; the last name is the longest and
// sorts after every other.
inline constexpr std::array<SuiteEntry, 12> suite_entries{{
    {"alpha_adds", 12},
    {"alpha_adds_twice", 24},
    {"beta_lists", 36},
    {"beta_lists_empty", 48},
    {"delta_rings", 60},
    {"delta_rings_twice", 72},
    {"epsilon_sends", 84},
    {"epsilon_sends_deferred", 96},
    {"gamma_stops", 108},
    {"gamma_stops_all", 120},
    {"kappa_sets_up", 132},
    {"rejects_an_unknown_word_in_any_place", 144},
}};

inline TestDescriptor integration_case(std::string_view name, std::uint32_t line = 1) {
  TestDescriptor desc;
  desc.name = name;
  desc.source_path = "tests\\fixture\\report_suite.cpp";
  desc.start_line = line;
  desc.start_col = 4;
  desc.end_line = line;
  desc.end_col = 4 + static_cast<std::uint32_t>(name.size());
  desc.kind = pell::harness::TestKind::Integration;
  return desc;
}

inline std::vector<TestDescriptor> suite() {
  std::vector<TestDescriptor> all;
  for (const SuiteEntry& entry : suite_entries)
    all.push_back(integration_case(entry.name, entry.start_line));
  return all;
}

inline FinishedTest finished(TestDescriptor desc, TestOutcome outcome, std::string output = {},
                             std::optional<Duration> time = std::nullopt) {
  return FinishedTest{desc, std::move(outcome), time, std::move(output)};
}

// Makes a writer that no report format names (the XML_OUTPUT_FILE document's).
using WriterMaker = std::unique_ptr<pell::harness::ReportWriter> (*)(
    pell::harness::ReportOutput&, const pell::harness::WriterSettings&);

// Sends the events of a run to one writer and keeps the tally as the driver does.
class ScriptedRun {
 public:
  ScriptedRun(pell::harness::ReportFormat format, pell::harness::WriterSettings settings)
      : writer_(pell::harness::make_run_writer(format, out_, settings)) {}
  ScriptedRun(WriterMaker make, pell::harness::WriterSettings settings)
      : writer_(make(out_, settings)) {}

  void begin(std::size_t total, std::size_t filtered_out = 0,
             std::optional<std::uint64_t> seed = std::nullopt) {
    tally_.total = total;
    tally_.filtered_out = filtered_out;
    EXPECT_FALSE(writer_->begin_run(total, seed));
  }
  void starting(const TestDescriptor& desc) { EXPECT_FALSE(writer_->test_starting(desc)); }
  void running_long(const TestDescriptor& desc) { EXPECT_FALSE(writer_->test_running_long(desc)); }
  void finish(const FinishedTest& test) {
    EXPECT_FALSE(writer_->test_finished(test));
    file(test);
  }
  // A case an earlier image of the run showed.
  void shown_before(const FinishedTest& test) {
    writer_->test_shown_before(test);
    file(test);
  }
  void file(const FinishedTest& test) {
    const pell::harness::TalliedCase entry{test.desc, test.output};
    switch (test.outcome.kind) {
      case TestOutcome::Kind::Ok:
        ++tally_.passed;
        tally_.successes.push_back(entry);
        break;
      case TestOutcome::Kind::Failed:
        ++tally_.failed;
        tally_.failures.push_back(entry);
        break;
      case TestOutcome::Kind::FailedWithMessage:
        ++tally_.failed;
        tally_.failures.push_back({test.desc, test.output + "note: " + test.outcome.message});
        break;
      case TestOutcome::Kind::Ignored:
        ++tally_.ignored;
        tally_.ignored_cases.push_back(entry);
        break;
      case TestOutcome::Kind::Bench:
        ++tally_.measured;
        break;
      case TestOutcome::Kind::TimeFailed:
        ++tally_.failed;
        tally_.time_failures.push_back(entry);
        break;
    }
  }
  // A serial run: starting, then finished.
  void run(const FinishedTest& test) {
    starting(test.desc);
    finish(test);
  }
  // Ends the run and returns whether it succeeded, as the driver decides it.
  bool end(std::optional<Duration> suite_time = 50ms) {
    tally_.suite_time = suite_time;
    EXPECT_FALSE(writer_->end_run(tally_));
    return tally_.failed == 0;
  }
  const std::string& text() const { return out_.text; }
  pell::harness::RunTally& tally() { return tally_; }

 private:
  pell::harness::MemoryOutput out_;
  std::unique_ptr<pell::harness::ReportWriter> writer_;
  pell::harness::RunTally tally_;
};

// Everything a listing writes for the whole suite.
inline std::string list_suite(pell::harness::ReportFormat format) {
  pell::harness::MemoryOutput out;
  const auto writer = pell::harness::make_listing_writer(format, out);
  EXPECT_FALSE(writer->begin_listing());
  for (const TestDescriptor& desc : suite()) EXPECT_FALSE(writer->list_entry(desc, "test"));
  EXPECT_FALSE(writer->end_listing(suite_entries.size(), 0, 0));
  return out.text;
}

// Compares `actual` with tests/unit/reports/golden/NAME (PELL_UPDATE_GOLDEN rewrites it).
inline void expect_golden(const std::string& name, const std::string& actual) {
  test_support::expect_golden(std::string(PELL_SOURCE_DIR) + "/tests/unit/reports/golden/" + name,
                              actual);
}

// Records writes and flushes as separate events, to see how output is split up.
class RecordingOutput : public pell::harness::ReportOutput {
 public:
  std::vector<std::string> events;
  std::error_code set_foreground(int color) override {
    events.push_back("fg " + std::to_string(color));
    return {};
  }
  std::error_code reset() override {
    events.push_back("reset");
    return {};
  }
  std::error_code write(std::string_view bytes) override {
    events.push_back("write " + std::string(bytes));
    return {};
  }
  std::error_code flush() override {
    events.push_back("flush");
    return {};
  }
};

// Fails every operation, to see that writers hand errors back.
class FailingOutput : public pell::harness::ReportOutput {
 public:
  std::error_code error = std::make_error_code(std::errc::broken_pipe);
  std::error_code set_foreground(int) override { return error; }
  std::error_code reset() override { return error; }
  std::error_code write(std::string_view) override { return error; }
  std::error_code flush() override { return error; }
};

}  // namespace report_test
