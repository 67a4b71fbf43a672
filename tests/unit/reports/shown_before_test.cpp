// A fresh image of a rescued run hands each writer the cases the report showed before it
// without writing them: from there on, every writer must write exactly what it would have
// written had the run never been broken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/reports/report_fixture.hpp"

namespace {

using namespace report_test;
using pell::harness::ReportFormat;
using pell::harness::WriterSettings;

// Enough passing cases in a row to wrap a terse row, with failures, an ignored case and a
// time failure among them, each with output.
// `names` holds the names the descriptors view.
std::vector<FinishedTest> run_of_cases(std::vector<std::string>& names) {
  names.clear();
  for (int i = 0; i < 200; ++i) names.push_back("case_" + std::to_string(i));
  std::vector<FinishedTest> cases;
  for (int i = 0; i < 200; ++i) {
    const std::string& name = names[static_cast<std::size_t>(i)];
    TestOutcome outcome = TestOutcome::ok();
    // After case 5, two rows of 87 dots and "i" fill up before the next failure.
    if (i == 5 || i == 185) outcome = TestOutcome::failed();
    if (i == 190) outcome = TestOutcome::failed_with("why");
    if (i == 90) outcome = TestOutcome::ignored();
    if (i == 195) outcome = TestOutcome::time_failed();
    cases.push_back(finished(integration_case(name), outcome, "out " + name + "\n",
                             std::chrono::milliseconds(i)));
  }
  return cases;
}

struct Shape {
  const char* label;
  ReportFormat format;
  bool multi_threaded;
  bool show_output;
  WriterMaker make = nullptr;  // a writer no format names; `format` is then unused
};

ScriptedRun scripted(const Shape& shape, const WriterSettings& settings) {
  if (shape.make != nullptr) return ScriptedRun(shape.make, settings);
  return ScriptedRun(shape.format, settings);
}

TEST(ShownBefore, EveryWriterGoesOnAsIfTheRunWereWhole) {
  std::vector<std::string> names;
  const std::vector<FinishedTest> cases = run_of_cases(names);
  for (const Shape shape : {Shape{"pretty", ReportFormat::Pretty, false, true},
                            Shape{"pretty parallel", ReportFormat::Pretty, true, false},
                            Shape{"terse", ReportFormat::Terse, false, false},
                            Shape{"terse parallel", ReportFormat::Terse, true, true},
                            Shape{"json", ReportFormat::Json, true, true},
                            Shape{"junit", ReportFormat::Junit, true, true},
                            Shape{"XML_OUTPUT_FILE", ReportFormat::Junit, true, false,
                                  pell::harness::make_xml_output_writer}}) {
    WriterSettings settings;
    settings.multi_threaded = shape.multi_threaded;
    settings.show_output = shape.show_output;
    settings.program = "suite";
    // The whole report, and in `at_cut` what it held before case `cut` started.
    const auto whole = [&](std::size_t cut, std::string& at_cut) {
      ScriptedRun run = scripted(shape, settings);
      run.begin(cases.size());
      for (std::size_t i = 0; i < cases.size(); ++i) {
        if (i == cut) at_cut = run.text();
        run.run(cases[i]);
      }
      if (cut == cases.size()) at_cut = run.text();
      run.end();
      return run.text();
    };
    std::string unused;
    const std::string expected = whole(cases.size(), unused);
    for (const std::size_t cut :
         {std::size_t{0}, std::size_t{1}, std::size_t{6}, std::size_t{50}, std::size_t{92},
          std::size_t{93}, std::size_t{186}, cases.size()}) {
      SCOPED_TRACE(std::string(shape.label) + ", cut after " + std::to_string(cut));
      std::string before;
      (void)whole(cut, before);
      ScriptedRun resumed = scripted(shape, settings);
      resumed.begin(cases.size());
      const std::size_t header = resumed.text().size();
      for (std::size_t i = 0; i < cases.size(); ++i) {
        if (i < cut) {
          resumed.shown_before(cases[i]);
        } else {
          resumed.run(cases[i]);
        }
      }
      resumed.end();
      ASSERT_LE(header, before.size());
      EXPECT_EQ(before + resumed.text().substr(header), expected);
    }
  }
}

}  // namespace
