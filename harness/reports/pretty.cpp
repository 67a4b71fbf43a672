// The pretty report: one line per case, then sections and the summary.
#include <string>

#include "harness/reports/writers.hpp"

namespace pell::harness::reports {

// Turns run events into one line of text per case, then output sections and a summary. In a serial
// run test_starting writes and flushes the name, and test_finished completes that line; in a
// multi-threaded run test_finished writes name and result together, so no started case leaves a
// half line for another to land in. The parts of a result go out through add, and the put of the
// line break flushes them. A write error is returned at once and the remaining pieces are skipped.
PrettyReport::PrettyReport(ReportOutput& out, const WriterSettings& settings)
    : out_(out, settings.use_color), settings_(settings) {}

std::error_code PrettyReport::list_entry(const TestDescriptor& desc, std::string_view kind_word) {
  return out_.put(listing_line(desc, kind_word));
}

std::error_code PrettyReport::end_listing(std::size_t tests, std::size_t benchmarks, std::size_t) {
  const auto phrase = [](std::size_t count, const char* word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
  };
  // The line break sets the counts apart from the entries above them, so an empty listing goes
  // without: one test and no benchmarks give "\n1 test, 0 benchmarks\n", while nothing listed
  // gives "0 tests, 0 benchmarks\n".
  std::string text = tests != 0 || benchmarks != 0 ? "\n" : "";
  text += phrase(tests, "test") + ", " + phrase(benchmarks, "benchmark") + "\n";
  return out_.put(text);
}

std::error_code PrettyReport::begin_run(std::size_t total, std::optional<std::uint64_t> seed) {
  return out_.put(run_header(total, seed));
}

std::error_code PrettyReport::test_starting(const TestDescriptor& desc) {
  if (settings_.multi_threaded) return {};
  // Flushed here: the line of a serial case shows which case is running.
  return out_.put(name_prefix(desc, settings_.bench_name_width));
}

std::error_code PrettyReport::test_running_long(const TestDescriptor& desc) {
  return out_.put(long_running_notice(desc, settings_.long_running_seconds));
}

std::error_code PrettyReport::test_finished(const FinishedTest& test) {
  if (settings_.multi_threaded) {
    if (auto error = add_name_prefix(out_, test.desc, settings_.bench_name_width)) return error;
  }
  std::error_code error;
  switch (test.outcome.kind) {
    case TestOutcome::Kind::Ok:
      error = out_.add_colored("ok", Green);
      break;
    case TestOutcome::Kind::Failed:
    case TestOutcome::Kind::FailedWithMessage:
      error = out_.add_colored("FAILED", Red);
      break;
    case TestOutcome::Kind::Ignored:
      error = test.ignore_reason()
                  ? out_.add_colored("ignored, " + std::string(*test.ignore_reason()), Yellow)
                  : out_.add_colored("ignored", Yellow);
      break;
    case TestOutcome::Kind::Bench:
      error = out_.add_colored("bench", Cyan);
      if (!error) error = out_.add(": " + bench_text(test.outcome.bench));
      break;
    case TestOutcome::Kind::TimeFailed:
      error = out_.add_colored("FAILED (time limit exceeded)", Red);
      break;
  }
  if (error) return error;
  if (auto time_error = write_time(test)) return time_error;
  return out_.put("\n");
}

std::error_code PrettyReport::write_time(const FinishedTest& test) {
  // No limits or no measured time means no time piece, and the dereferences below rely on this
  // return.
  if (!settings_.time_limits || !test.exec_time) return {};
  const std::string piece = " <" + case_time(*test.exec_time) + ">";
  const TimeThreshold& threshold = settings_.time_limits->for_kind(test.desc.kind);
  // The critical limit is asked first: a time that has reached both limits would otherwise stop at
  // the warn test and show yellow instead of red.
  if (reached(*test.exec_time, threshold.critical)) return out_.add_colored(piece, Red);
  if (reached(*test.exec_time, threshold.warn)) return out_.add_colored(piece, Yellow);
  return out_.add(piece);
}

std::error_code PrettyReport::end_run(const RunTally& tally) {
  if (settings_.show_output) {
    if (auto error = write_section(out_, "successes", tally.successes)) return error;
  }
  // Each failure section appears only when it has cases, so a run whose only failures are exceeded
  // time limits shows no empty "failures" title.
  if (tally.failed != 0) {
    if (!tally.failures.empty()) {
      if (auto error = write_section(out_, "failures", tally.failures)) return error;
    }
    if (!tally.time_failures.empty()) {
      if (auto error = write_section(out_, "failures (time limit exceeded)", tally.time_failures))
        return error;
    }
  }
  return write_summary(out_, tally);
}

}  // namespace pell::harness::reports
