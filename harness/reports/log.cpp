// The log file: one plain line per listed or finished case, whatever the report format.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "harness/reports/pieces.hpp"
#include "harness/reports/report_writer.hpp"

namespace pell::harness {

namespace reports {

namespace {

// Rounds to milliseconds, so 1,234,567,890 ns becomes "1.235". A nanosecond count in 64 bits has
// at most ten digits of whole seconds, so the buffer is ample.
std::string seconds_three_decimals(Duration time) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", std::chrono::duration<double>(time).count());
  return text;
}

// Unbuffered like its file: each line is in the log when the event has been reported.
class LogReport final : public ReportWriter {
 public:
  // Only a reference is kept: the output must outlive this writer.
  explicit LogReport(ReportOutput& out) : out_(out) {}

  // The kind word comes first here, as in "test a::b", while listing_line puts it after the name.
  std::error_code list_entry(const TestDescriptor& desc, std::string_view kind_word) override {
    std::string line(kind_word);
    line += ' ';
    line += desc.name;
    line += '\n';
    return out_.write(line);
  }

  std::error_code test_finished(const FinishedTest& test) override {
    return out_.write(log_line(test));
  }

 private:
  ReportOutput& out_;
};

}  // namespace

// Builds verdict, name and optional time in that order, for example "ok a::b <0.012s>" and a line
// break.
std::string log_line(const FinishedTest& test) {
  std::string line;
  switch (test.outcome.kind) {
    case TestOutcome::Kind::Ok:
      line = "ok";
      break;
    case TestOutcome::Kind::Failed:
      line = "failed";
      break;
    case TestOutcome::Kind::FailedWithMessage:
      line = "failed: " + test.outcome.message;
      break;
    case TestOutcome::Kind::Ignored:
      // ignore_reason() prefers the reason given at run time over the declared one; without either
      // the bare word is written.
      line = test.ignore_reason() ? "ignored: " + std::string(*test.ignore_reason()) : "ignored";
      break;
    case TestOutcome::Kind::Bench:
      // bench_text pads its median on the left, so a benchmark's line may begin with spaces.
      line = bench_text(test.outcome.bench);
      break;
    case TestOutcome::Kind::TimeFailed:
      line = "failed (time limit exceeded)";
      break;
  }
  line += ' ';
  line += test.desc.name;
  // No time was recorded for this case when the field is empty, and the angle brackets are then
  // dropped too.
  if (test.exec_time) {
    line += " <";
    line += seconds_three_decimals(*test.exec_time);
    line += "s>";
  }
  line += '\n';
  return line;
}

}  // namespace reports

std::unique_ptr<ReportWriter> make_log_writer(ReportOutput& out) {
  return std::make_unique<reports::LogReport>(out);
}

}  // namespace pell::harness
