// The start operation: read the command line and the environment into a plan, then list
// or run it and report.
#include "harness/run/start.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <variant>

#include "harness/check.hpp"
#include "harness/io.hpp"
#include "harness/report_output.hpp"
#include "harness/report_writer.hpp"
#include "harness/run/driver.hpp"
#include "harness/run/plan.hpp"
#include "harness/run/spawn_platform.hpp"
#include "harness/run/stops.hpp"
#include "harness/run/thread_context.hpp"
#include "harness/terminal.hpp"

namespace harness {

namespace detail {

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 101;

// The report goes to standard output unless the configuration names another output.
struct ReportTarget {
  std::unique_ptr<ReportOutput> owned;
  ReportOutput* output;
};

ReportTarget report_target(const DriverConfig& config, const TerminalSettings& terminal,
                           bool use_color) {
  if (config.report_output != nullptr) return {nullptr, config.report_output};
  std::unique_ptr<ReportOutput> output = make_report_output(terminal, use_color);
  // Held until each flush, a coloured word and its colour changes, a JSON line or the JUnit
  // document go out in one system call.
  output->hold_until_flush();
  ReportOutput* const raw = output.get();
  return {std::move(output), raw};
}

std::string path_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A case that ends the process (std::exit, std::quick_exit) while the run is in progress
// must not pass for a finished run: the guard names the cases still running and makes
// the status 101, whatever status was asked for. std::_Exit and _exit run no handlers
// and cannot be caught. The older Windows C runtime (msvcrt) has no quick_exit at all, so
// there is nothing to guard there.
std::atomic<bool> run_in_progress{false};

void on_early_exit() {
  if (!run_in_progress.exchange(false)) return;
  std::string line =
      "\nerror: the process was ended (std::exit or std::quick_exit) while the run was in progress";
  const std::string running = running_case_names();
  line += running.empty() ? std::string(" and no case was running") : "; cases running: " + running;
  line += "; exit status 101\n";
  std::fflush(stdout);
  write_stderr_unbuffered(line);
  end_process_now(101);
}

// Set up when the first run starts, so a program that never runs anything is untouched.
void install_exit_guard() {
  static const bool installed = [] {
    std::atexit(on_early_exit);
#if !defined(_WIN32) || defined(_UCRT)
    std::at_quick_exit(on_early_exit);
#endif
    return true;
  }();
  static_cast<void>(installed);
}

// Bazel's premature-exit file: there while the program runs, gone when it ended normally.
class PrematureExitFile {
 public:
  explicit PrematureExitFile(std::optional<std::filesystem::path> path) : path_(std::move(path)) {
    if (!path_) return;
    OutputFile file;
    if (auto error = file.open(*path_)) {
      throw IoFailure{error, "creating " + std::string(env_var::kPrematureExitFile) + " `" +
                                 path_text(*path_) + "`"};
    }
  }
  PrematureExitFile(const PrematureExitFile&) = delete;
  PrematureExitFile& operator=(const PrematureExitFile&) = delete;
  ~PrematureExitFile() {
    if (!path_) return;
    std::error_code ignored;
    std::filesystem::remove(*path_, ignored);
  }

 private:
  std::optional<std::filesystem::path> path_;
};

int list(const ListingPlan& plan, const DriverConfig& config) {
  PlainOutput standard_output(1);  // a listing is never coloured
  standard_output.hold_until_flush();
  ReportOutput& output = config.report_output != nullptr ? *config.report_output : standard_output;
  const std::unique_ptr<ReportWriter> report = make_listing_writer(plan.format, output);
  ReportTee reports;
  reports.add(*report, "listing tests");
  FileOutput log_file;
  std::unique_ptr<ReportWriter> log;
  if (plan.logfile) {
    if (auto error = log_file.open(*plan.logfile)) throw IoFailure{error};
    log = make_log_writer(log_file);
    reports.add(*log, "listing tests");
  }
  check_report(reports.begin_listing(), reports);
  std::size_t tests = 0;
  std::size_t benchmarks = 0;
  std::size_t ignored = 0;
  for (const TestCase& test : plan.cases) {
    ++(test.is_bench() ? benchmarks : tests);
    if (test.desc.ignore) ++ignored;
    check_report(reports.list_entry(test.desc, test.is_bench() ? "benchmark" : "test"), reports);
  }
  check_report(reports.end_listing(tests, benchmarks, ignored), reports);
  return kExitSuccess;
}

int run(const RunOptions& options, const EnvLookup& env, std::span<const TestCase* const> registry,
        const DriverConfig& config, bool& abandoned) {
  const bool output_is_terminal = config.report_output == nullptr && stdout_is_terminal();
  const std::shared_ptr<const RunPlan> plan =
      std::make_shared<const RunPlan>(plan_run(options, env, registry, config, output_is_terminal));

  const ReportTarget target = report_target(config, plan->terminal, plan->report.use_color);
  const std::unique_ptr<ReportWriter> report =
      make_run_writer(plan->format, *target.output, plan->report);
  // The log line of a case is written before its report line, so the log holds every
  // case the report shows.
  ReportTee reports;
  FileOutput log_file;
  std::unique_ptr<ReportWriter> log;
  if (plan->logfile) {
    if (auto error = log_file.open(*plan->logfile)) throw IoFailure{error};
    log = make_log_writer(log_file);
    reports.add(*log, "listing tests");
  }
  reports.add(*report, "listing tests");
  // A test runner that names XML_OUTPUT_FILE gets the JUnit document of the run there too;
  // its failures name the file.
  FileOutput xml_file;
  std::unique_ptr<ReportWriter> xml;
  if (plan->xml_output_file) {
    const std::string doing = "writing " + std::string(env_var::kXmlOutputFile) + " `" +
                              path_text(*plan->xml_output_file) + "`";
    if (auto error = xml_file.open(*plan->xml_output_file)) throw IoFailure{error, doing};
    xml = make_run_writer(ReportFormat::Junit, xml_file, plan->report);
    reports.add(*xml, doing, /*listings=*/false);
  }

  const auto suite_start = std::chrono::steady_clock::now();
  RunTally tally;
  tally.total = plan->total;
  tally.filtered_out = plan->filtered_out;
  // Only the pretty and terse reports read the successes, and only to show their output.
  tally.keep_successes = plan->report.show_output;
  check_report(reports.begin_run(tally.total, plan->seed), reports);
  {
    ThreadSpawner& spawner = config.spawner != nullptr ? *config.spawner : os_thread_spawner();
    Driver driver(plan, spawner, reports, tally, abandoned);
    install_exit_guard();
    begin_watching_case_stops();
    run_in_progress.store(true);
    // Whatever way the driver leaves, a later exit or fault is no longer the run's.
    struct RunEnd {
      ~RunEnd() {
        run_in_progress.store(false);
        end_watching_case_stops();
      }
    } run_end;
    const bool completed = driver.run_tests();
    if (completed && plan->run_benchmarks) driver.run_benchmarks();
  }
  tally.suite_time =
      std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - suite_start);
  check_report(reports.end_run(tally), reports);
  return tally.failed == 0 ? kExitSuccess : kExitFailure;
}

}  // namespace

DriverResult run_driver(std::span<const std::string> args, const EnvLookup& env,
                        std::span<const TestCase* const> registry, const DriverConfig& config) {
  install_capture();
  ThreadNameScope main_name("main");
  set_backtraces(backtrace_from_env(env));
  PlainOutput standard_output(1);
  PlainOutput standard_error(2);
  ReportOutput& out = config.report_output != nullptr ? *config.report_output : standard_output;
  ReportOutput& diagnostics = config.diagnostics != nullptr ? *config.diagnostics : standard_error;
  // Diagnostics are the last word of a failed run; a failure to write them has no one to
  // tell.
  const auto diagnose = [&diagnostics](std::string_view text) { (void)diagnostics.write(text); };
  DriverResult result;
  try {
    std::ostringstream early;
    OptionsResult parsed = parse_run_options(args, env, early);
    // Help goes through the report output, so that a failed write is noticed.
    if (const std::string text = early.str(); !text.empty()) {
      if (auto error = out.write(text)) throw IoFailure{error};
    }
    if (std::holds_alternative<HelpShown>(parsed)) return result;
    if (const auto* error = std::get_if<OptionsError>(&parsed)) {
      diagnose("error: " + error->text + "\n");
      result.status = kExitFailure;
      return result;
    }
    const RunOptions& options = std::get<RunOptions>(parsed);
    // Warnings go with the diagnostics, so the report itself (a listing a tool reads, a
    // JSON or XML document) starts clean.
    for (const std::string& warning : options.warnings) diagnose(warning + "\n");
    const PrematureExitFile premature_exit(premature_exit_file_from_env(env));
    result.status = options.list ? list(plan_listing(options, registry), config)
                                 : run(options, env, registry, config, result.abandoned_threads);
  } catch (const IoFailure& failure) {
    diagnose("error: io error when " + failure.doing + ": " + describe_io_error(failure.error) +
             "\n");
    result.status = kExitFailure;
  } catch (const ProgramStop& stop) {
    diagnose(next_failure_report(stop.where, stop.message));
    result.status = kExitFailure;
  } catch (const std::exception& failure) {
    // Nothing else is expected here (out of memory at worst); it stops the program the
    // same way.
    diagnose(next_failure_report(SourceLocation::current(), failure.what()));
    result.status = kExitFailure;
  }
  return result;
}

}  // namespace detail

int run_tests(std::span<const std::string> args, const EnvLookup& env,
              std::span<const TestCase* const> registry, const DriverConfig& config) {
  return detail::run_driver(args, env, registry, config).status;
}

}  // namespace harness
