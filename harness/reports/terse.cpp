// The terse report: a character per case, wrapped with progress lines.
#include <string>

#include "harness/reports/writers.hpp"

namespace pell::harness::reports {

// Shows a passed or ignored case as one character and a failure as a line of its own, with
// progress lines closing the rows of characters. begin_run stores the total those lines quote, so
// it has to come before the first finished case. written_ counts the cases shown so far,
// benchmarks excepted, and column_ the characters in the open row; both are advanced by
// test_finished, or by test_shown_before for cases already on screen.
TerseReport::TerseReport(ReportOutput& out, const WriterSettings& settings)
    : out_(out, settings.use_color), settings_(settings) {}

std::error_code TerseReport::list_entry(const TestDescriptor& desc, std::string_view kind_word) {
  return out_.put(listing_line(desc, kind_word));
}

std::error_code TerseReport::begin_run(std::size_t total, std::optional<std::uint64_t> seed) {
  total_ = total;
  return out_.put(run_header(total, seed));
}

std::error_code TerseReport::test_starting(const TestDescriptor& desc) {
  if (settings_.multi_threaded || !desc.bench_padded) return {};
  return out_.put(name_prefix(desc, settings_.bench_name_width));
}

std::error_code TerseReport::test_running_long(const TestDescriptor& desc) {
  return out_.put(long_running_notice(desc, settings_.long_running_seconds));
}

std::error_code TerseReport::write_progress() {
  // The line break below closes the row, so the next character starts a new one. After 87 passes
  // out of 200 this writes " 87/200\n".
  column_ = 0;
  std::string line = " ";
  line += std::to_string(written_);
  line += '/';
  line += std::to_string(total_);
  line += '\n';
  return out_.put(line);
}

// Only the place in the row of dots carries over from one case to the next.
void TerseReport::test_shown_before(const FinishedTest& test) {
  switch (test.outcome.kind) {
    case TestOutcome::Kind::Ok:
    case TestOutcome::Kind::Ignored:
      ++written_;
      // Follows the counting of test_finished without writing: a full row had its progress line
      // already, so only the column goes back to 0.
      if (++column_ == kLineWidth) column_ = 0;
      return;
    case TestOutcome::Kind::Failed:
    case TestOutcome::Kind::FailedWithMessage:
    case TestOutcome::Kind::TimeFailed:
      // The earlier failure line ended with a line break, whatever row was open before it.
      column_ = 0;
      ++written_;
      return;
    case TestOutcome::Kind::Bench:
      return;
  }
}

std::error_code TerseReport::test_finished(const FinishedTest& test) {
  switch (test.outcome.kind) {
    case TestOutcome::Kind::Ok:
    case TestOutcome::Kind::Ignored: {
      const bool ok = test.outcome.kind == TestOutcome::Kind::Ok;
      if (auto error = out_.put_colored(ok ? "." : "i", ok ? Green : Yellow)) return error;
      ++written_;
      ++column_;
      if (column_ == kLineWidth) return write_progress();
      return {};
    }
    case TestOutcome::Kind::Failed:
    case TestOutcome::Kind::FailedWithMessage:
    case TestOutcome::Kind::TimeFailed: {
      // An open row is closed first so that the name starts on a fresh line. The failed case is
      // counted only afterwards: a failure after three dots out of 10 gives " 3/10\n", and the
      // next progress line includes it.
      if (column_ != 0) {
        if (auto error = write_progress()) return error;
      }
      ++written_;
      if (auto error = out_.put(std::string(test.desc.name) + " --- ")) return error;
      if (auto error = out_.put_colored("FAILED", Red)) return error;
      return out_.put("\n");
    }
    case TestOutcome::Kind::Bench: {
      if (settings_.multi_threaded) {
        if (auto error = out_.put(name_prefix(test.desc, settings_.bench_name_width))) return error;
      }
      if (auto error = out_.put_colored("bench", Cyan)) return error;
      return out_.put(": " + bench_text(test.outcome.bench) + "\n");
    }
  }
  return {};
}

std::error_code TerseReport::end_run(const RunTally& tally) {
  if (settings_.show_output) {
    if (auto error = write_section(out_, "successes", tally.successes)) return error;
  }
  // Time-limit failures are counted but deliberately listed in no section here.
  if (tally.failed != 0) {
    if (auto error = write_section(out_, "failures", tally.failures)) return error;
  }
  if (auto error = write_summary(out_, tally)) return error;
  // When the only case of the run was ignored, its message is repeated after the summary, because
  // the row showed just an "i".
  if (tally.total == 1 && tally.ignored_cases.size() == 1) {
    const TestDescriptor& desc = tally.ignored_cases.front().first;
    if (desc.ignore_message) {
      return out_.put("test: " + std::string(desc.name) +
                      ", ignore_message: " + std::string(*desc.ignore_message) + "\n\n");
    }
  }
  return {};
}

}  // namespace pell::harness::reports
