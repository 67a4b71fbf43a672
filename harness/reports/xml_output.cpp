// The JUnit document a test runner asks for in XML_OUTPUT_FILE. CI systems show a suite
// by its name, a case by its class name, name and time, a failure by its message, and
// count skipped cases: the document carries each of these, and its counts are those of
// the elements it holds.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "harness/reports/writers.hpp"

namespace pell::harness {

namespace reports {

namespace {

// Seconds to the microsecond, never in exponent form: the schema's time is a plain
// decimal.
std::string seconds_text(Duration time) {
  const auto micros = std::chrono::round<std::chrono::microseconds>(time).count();
  const std::uint64_t whole = micros < 0 ? 0 : static_cast<std::uint64_t>(micros);
  const std::string fraction = std::to_string(whole % 1000000);
  return std::to_string(whole / 1000000) + "." + std::string(6 - fraction.size(), '0') + fraction;
}

// A benchmark's time: the sum of its samples.
Duration bench_time(double sum_ns) {
  if (!std::isfinite(sum_ns) || sum_ns < 0 || sum_ns > 1e18) return Duration::zero();
  return Duration(static_cast<Duration::rep>(std::llround(sum_ns)));
}

std::string_view first_line(std::string_view text) {
  const std::size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The message line of the first failure report in a case's output: the report opens
// with "thread 'NAME' (ID) panicked at FILE:LINE:COLUMN:" and its message follows.
// Empty when there is none (capture was off).
std::string_view reported_message(std::string_view output) {
  std::size_t at = 0;
  while (at < output.size()) {
    const std::size_t end = output.find('\n', at);
    if (end == std::string_view::npos) break;
    const std::string_view line = output.substr(at, end - at);
    if (line.starts_with("thread '") && line.ends_with(':') &&
        line.find(") panicked at ") != std::string_view::npos) {
      return first_line(output.substr(end + 1));
    }
    at = end + 1;
  }
  return {};
}

// The failure's first line: the mismatch a should-panic case or a late failure is failed
// with, the time limit, or the message line of the case's own failure report.
std::string_view failure_message(const FinishedTest& test) {
  if (test.outcome.kind == TestOutcome::Kind::FailedWithMessage)
    return first_line(test.outcome.message);
  if (test.outcome.kind == TestOutcome::Kind::TimeFailed) return "time limit exceeded";
  const std::string_view reported = reported_message(test.output);
  return reported.empty() ? std::string_view("test failed") : reported;
}

// The failure's type, by how the case ended.
std::string_view failure_type(const TestOutcome& outcome, std::string_view message) {
  if (outcome.kind == TestOutcome::Kind::TimeFailed) return "timeout";
  if (outcome.kind == TestOutcome::Kind::Failed) {
    if (message.starts_with("test timed out")) return "timeout";
    if (message.starts_with("test crashed") || message.ends_with("has overflowed its stack"))
      return "crash";
    if (message.starts_with("test ended the process")) return "exit";
  }
  return "assert";
}

}  // namespace

XmlOutputReport::XmlOutputReport(ReportOutput& out, const WriterSettings& settings)
    : out_(out), settings_(settings), program_(xml_attribute(settings.program)) {}

std::error_code XmlOutputReport::begin_run(std::size_t /*total*/,
                                           std::optional<std::uint64_t> /*seed*/) {
  if (auto error = out_.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) return error;
  return out_.flush();
}

std::error_code XmlOutputReport::test_finished(const FinishedTest& test) {
  test_shown_before(test);
  return {};
}

// Every case is written at the end: one shown before is taken in like any other.
void XmlOutputReport::test_shown_before(const FinishedTest& test) {
  const TestOutcome& outcome = test.outcome;
  const Duration time = outcome.kind == TestOutcome::Kind::Bench
                            ? bench_time(outcome.bench.sum_ns)
                            : test.run_time.value_or(test.exec_time.value_or(Duration::zero()));
  case_times_ += time;
  ++tests_;
  const auto names = class_and_name(test.desc);
  cases_ += "<testcase classname=\"";
  cases_ += program_;
  cases_ += '.';
  cases_ += xml_attribute(names.first);
  cases_ += "\" name=\"";
  cases_ += xml_attribute(names.second);
  cases_ += "\" time=\"";
  cases_ += seconds_text(time);
  cases_ += '"';
  std::string inside;
  bool show_output = settings_.show_output;
  if (outcome.is_failure()) {
    ++failures_;
    show_output = true;
    const std::string_view message = failure_message(test);
    inside = "<failure message=\"" + xml_attribute(message) + "\" type=\"" +
             std::string(failure_type(outcome, message)) + "\"";
    // A message of several lines is shown whole, as the failure's text.
    if (outcome.kind == TestOutcome::Kind::FailedWithMessage && message != outcome.message) {
      inside += ">" + xml_cdata(outcome.message) + "</failure>";
    } else {
      inside += "/>";
    }
  } else if (outcome.kind == TestOutcome::Kind::Ignored) {
    ++skipped_;
    show_output = false;
    const std::optional<std::string_view> reason = test.ignore_reason();
    inside = reason ? "<skipped message=\"" + xml_attribute(*reason) + "\"/>" : "<skipped/>";
  }
  if (show_output && !test.output.empty())
    inside += "<system-out>" + xml_cdata(test.output) + "</system-out>";
  if (inside.empty()) {
    cases_ += "/>";
  } else {
    cases_ += '>';
    cases_ += inside;
    cases_ += "</testcase>";
  }
}

std::error_code XmlOutputReport::end_run(const RunTally& tally) {
  const std::string time = seconds_text(tally.suite_time.value_or(case_times_));
  const std::string counts = " tests=\"" + std::to_string(tests_) + "\" failures=\"" +
                             std::to_string(failures_) + "\" errors=\"0\"";
  std::string document = "<testsuites name=\"" + program_ + "\"" + counts + " time=\"" + time +
                         "\"><testsuite name=\"" + program_ + "\"" + counts + " skipped=\"" +
                         std::to_string(skipped_) + "\" time=\"" + time + "\">";
  document += cases_;
  document += "</testsuite></testsuites>\n";
  if (auto error = out_.write(document)) return error;
  return out_.flush();
}

}  // namespace reports

std::unique_ptr<ReportWriter> make_xml_output_writer(ReportOutput& out,
                                                     const WriterSettings& settings) {
  return std::make_unique<reports::XmlOutputReport>(out, settings);
}

std::string program_name(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  constexpr std::string_view kExe = ".exe";
  const auto same_letter = [](char a, char b) {
    return a == b || (a >= 'A' && a <= 'Z' && a - 'A' + 'a' == b);
  };
  if (name.size() > kExe.size() &&
      std::equal(kExe.begin(), kExe.end(), name.end() - kExe.size(),
                 [&](char lower, char c) { return same_letter(c, lower); }))
    name.remove_suffix(kExe.size());
  return name.empty() ? std::string("test") : std::string(name);
}

}  // namespace pell::harness
