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
#include <string_view>
#include <utility>
#include <variant>

#include "harness/capture/case_output.hpp"
#include "harness/faults/handlers.hpp"
#include "harness/faults/stops.hpp"
#include "harness/io/io.hpp"
#include "harness/platform/system.hpp"
#include "harness/reports/report_output.hpp"
#include "harness/reports/report_writer.hpp"
#include "harness/rescue/exit_guard.hpp"
#include "harness/rescue/journal.hpp"
#include "harness/rescue/rescue.hpp"
#include "harness/rescue/resume.hpp"
#include "harness/run/driver.hpp"
#include "harness/run/plan.hpp"
#include "harness/terminal/terminal.hpp"
#include "pell/harness/check.hpp"

namespace pell::harness {

namespace detail {

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 101;

// The report goes to standard output unless the configuration names another output; to
// `report_fd`, the report's own duplicate of standard output, when there is one.
struct ReportTarget {
  std::unique_ptr<ReportOutput> owned;
  ReportOutput* output;
};

ReportTarget report_target(const StartConfig& config, const RunPlan& plan, int report_fd) {
  if (config.report_output != nullptr) return {nullptr, config.report_output};
  const int fd = report_fd >= 0 ? report_fd : 1;
  // A document is never colored.
  const bool whole_document =
      plan.format == ReportFormat::Json || plan.format == ReportFormat::Junit;
  std::unique_ptr<ReportOutput> output =
      whole_document ? std::make_unique<PlainOutput>(fd)
                     : make_report_output(plan.terminal, plan.report.use_color, fd);
  // Held until each flush, a colored word and its color changes, a JSON line or the JUnit
  // document go out in one system call.
  output->hold_until_flush();
  ReportOutput* const raw = output.get();
  return {std::move(output), raw};
}

std::string path_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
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

int perform_listing(const ListingPlan& plan, const StartConfig& config) {
  PlainOutput standard_output(1);  // a listing is never colored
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

// The outputs a run writes, when a fresh image may finish it: each counts the bytes the
// system took in the journal's header, and an image that finishes the run swallows the
// bytes its predecessors wrote.
class CountedOutputs {
 public:
  explicit CountedOutputs(Journal* journal, bool resumed) : journal_(journal), resumed_(resumed) {}

  /// Counts every later write of `output`, which writes to descriptor `fd`, as `stream`.
  void count(ReportOutput& output, JournaledStream stream, int fd) {
    if (journal_ == nullptr) return;
    JournalHeader& header = journal_->header();
    std::atomic<std::uint64_t>& taken = header.output_bytes[static_cast<std::size_t>(stream)];
    WriteLedger& ledger = ledgers_[static_cast<std::size_t>(stream)];
    ledger.taken = &taken;
    ledger.in_flight = &header.writing;
    ledger.closing = &header.rescue_pending;
    ledger.park = park_current_thread;
    ledger.skip = resumed_ ? taken.load() : 0;
    // A regular file takes each write whole: pieces there only bound a rescue's wait.
    if (is_regular_file(fd)) ledger.piece = std::size_t{1} << 20;
    output.count_writes(&ledger);
  }

  /// The writers go on from `mark` in a fresh image: each output swallows only what was
  /// written after it.
  void past_mark(const ReplayMark& mark) {
    for (std::size_t stream = 0; stream < kJournaledStreams; ++stream) {
      WriteLedger& ledger = ledgers_[stream];
      if (ledger.taken == nullptr) continue;
      const std::uint64_t taken = ledger.taken->load();
      ledger.skip = taken >= mark.taken[stream] ? taken - mark.taken[stream] : 0;
    }
  }

  /// Opens a log file or the report copy: afresh, or, in an image that finishes the run,
  /// as the first image left it to this one — a regular file reopened keeping what was
  /// written, anything else (a device, a pipe, a FIFO, a terminal) taken over open, since
  /// it can be neither reopened at an offset nor truncated. Counted from then on.
  std::error_code open(FileOutput& output, const std::filesystem::path& path,
                       JournaledStream stream) {
    if (journal_ == nullptr) return output.open(path);
    JournalHeader& header = journal_->header();
    const auto index = static_cast<std::size_t>(stream);
    std::atomic<std::int64_t>& handed = header.handed[index];
    if (resumed_ && handed.load() != -1) {
      if (!output.file().adopt(adopt_report_descriptor(handed.load())))
        return std::make_error_code(std::errc::bad_file_descriptor);
      count(output, stream, output.file().fd());
      return {};
    }
    const std::error_code error =
        resumed_ ? output.open_keeping(path, header.output_bytes[index].load()) : output.open(path);
    if (error) return error;
    if (!is_regular_file(output.file().fd()))
      handed.store(report_descriptor_handle(output.file().fd()));
    count(output, stream, output.file().fd());
    return {};
  }

 private:
  Journal* journal_;
  bool resumed_;
  WriteLedger ledgers_[kJournaledStreams];
};

// The report writes to a descriptor of its own, a duplicate of standard output, so what a
// case does to descriptor 1 never takes the report with it. A JSON or JUnit report must
// also stay one well-formed document whatever a case writes past its capture (raw writes
// to descriptor 1, threads no case started, capture off): for the run, descriptor 1 then
// points at standard error. A fresh image finishing a rescued run is handed the report's
// descriptor and points descriptor 1 where the run had it, whatever a case did to it.
class ReportDescriptor {
 public:
  ReportDescriptor(const RunPlan& plan, const StartConfig& config, Journal* journal, bool resumed) {
    if (config.report_output != nullptr) return;
    const bool whole_document =
        plan.format == ReportFormat::Json || plan.format == ReportFormat::Junit;
    std::atomic<std::int64_t>* handed =
        journal != nullptr
            ? &journal->header().handed[static_cast<std::size_t>(JournaledStream::Report)]
            : nullptr;
    if (resumed) {
      const std::int64_t handle = handed->load();
      if (handle != -1) fd_ = adopt_report_descriptor(handle);
      if (fd_ >= 0) point_standard_output_at(whole_document ? 2 : fd_);
      return;
    }
    fd_ = whole_document ? divert_standard_output() : duplicate_standard_output();
    if (fd_ >= 0 && handed != nullptr) handed->store(report_descriptor_handle(fd_));
  }
  ReportDescriptor(const ReportDescriptor&) = delete;
  ReportDescriptor& operator=(const ReportDescriptor&) = delete;
  ~ReportDescriptor() { restore_standard_output(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

std::int64_t steady_ns(std::chrono::steady_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

int perform_run(RunOptions options, const EnvLookup& env, std::span<const TestCase* const> registry,
                const StartConfig& config, bool& abandoned, bool owns_process,
                const RescueSetting& rescue, ReportOutput& diagnostics,
                std::string_view program_path) {
  // A fresh image of a rescued run finds the journal its predecessor handed over; a run
  // whose reports go elsewhere than the process's own outputs is never rescued.
  const bool may_rescue = owns_process && config.report_output == nullptr;
  std::unique_ptr<Journal> journal;
  const bool resumed = may_rescue && rescue.journal.has_value();
  if (resumed) {
    forget_handed_over_journal();
    std::string why;
    journal = Journal::adopt(*rescue.journal, why);
    if (!journal) throw JournalUnreadable{why};
    // This image writes the report now: the gate the rescue closed opens again.
    journal->header().writing.store(0);
    journal->header().rescue_pending.store(0);
    // A shuffle without a seed took it from the clock: the run goes on in that order.
    if (journal->header().has_seed != 0) options.shuffle_seed = journal->header().seed;
  }
  // Whether standard output is a terminal is asked of the first image only: in a later one
  // descriptor 1 may point at standard error, or wherever a case moved it.
  const bool output_is_terminal =
      config.report_output == nullptr && !resumed && stdout_is_terminal();
  RunPlan planned = plan_run(options, env, registry, config, output_is_terminal);
  if (resumed) adopt_decisions(journal->header(), planned);
  const std::shared_ptr<const RunPlan> plan = std::make_shared<const RunPlan>(std::move(planned));
  const std::uint64_t fingerprint = plan_fingerprint(*plan);
  auto suite_start = std::chrono::steady_clock::now();
  if (resumed) {
    if (journal->header().fingerprint != fingerprint) {
      throw JournalUnreadable{
          "it was written for another run (the command line, the settings or the cases "
          "differ)"};
    }
    suite_start = std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::nanoseconds(journal->header().start_ns)));
  } else if (may_rescue && rescue.enabled) {
    journal = Journal::create(RunDecisions{
        fingerprint, steady_ns(suite_start), plan->seed, plan->report.use_color, plan->threads,
        plan->format == ReportFormat::Json || plan->format == ReportFormat::Junit});
  }

  // C stdio is captured too where the C library allows it; with capture off it writes
  // to the descriptors as it always did.
  if (plan->capture) install_stdio_capture();
  const std::uint64_t late_failures_before = late_helper_failures();
  const ReportDescriptor report_fd(*plan, config, journal.get(), resumed);
  const ReportTarget target = report_target(config, *plan, report_fd.fd());
  CountedOutputs counted(journal.get(), resumed);
  counted.count(*target.output, JournaledStream::Report, report_fd.fd() >= 0 ? report_fd.fd() : 1);
  const std::unique_ptr<ReportWriter> report =
      make_run_writer(plan->format, *target.output, plan->report);
  // The log line of a case is written before its report line, so the log holds every
  // case the report shows.
  ReportTee reports;
  FileOutput log_file;
  std::unique_ptr<ReportWriter> log;
  if (plan->logfile) {
    if (auto error = counted.open(log_file, *plan->logfile, JournaledStream::Log))
      throw IoFailure{error};
    log = make_log_writer(log_file);
    reports.add(*log, "listing tests");
  }
  reports.add(*report, "listing tests");
  // A test runner that names XML_OUTPUT_FILE gets a JUnit document of the run there too,
  // the form CI systems read, under the program's name; its failures name the file.
  FileOutput xml_file;
  std::unique_ptr<ReportWriter> xml;
  if (plan->xml_output_file) {
    const std::string doing = "writing " + std::string(env_var::kXmlOutputFile) + " `" +
                              path_text(*plan->xml_output_file) + "`";
    if (auto error = counted.open(xml_file, *plan->xml_output_file, JournaledStream::Xml))
      throw IoFailure{error, doing};
    WriterSettings xml_settings = plan->report;
    xml_settings.program = program_name(program_path);
    xml = make_xml_output_writer(xml_file, xml_settings);
    reports.add(*xml, doing, /*listings=*/false);
  }

  RunTally tally;
  tally.total = plan->total;
  tally.filtered_out = plan->filtered_out;
  // Only the pretty and terse reports read the successes, and only to show their output.
  tally.keep_successes = plan->report.show_output;
  check_report(reports.begin_run(tally.total, plan->seed), reports);
  if (journal && !resumed) journal->mark_shown();
  ResumePoint point;
  if (resumed) {
    std::string lines;
    const ReplaySettings replay{
        plan->tests,
        plan->capture,
        plan->time_limits.has_value(),
        plan->measures_times(),
        plan->fail_fast,
        plan->report.show_output,
        plan->format == ReportFormat::Junit || plan->xml_output_file.has_value(),
        plan->timeout_seconds.value_or(0)};
    point = resume_run(*journal, replay, reports, tally, lines,
                       [&counted](const ReplayMark& mark) { counted.past_mark(mark); });
    if (!lines.empty()) (void)diagnostics.write(lines);
  }
  // Without a way to start the next image, the journal is kept for nothing.
  Journal* const rescuer = journal && arm_rescue(*journal) ? journal.get() : nullptr;
  {
    ThreadSpawner& spawner = config.spawner != nullptr ? *config.spawner : os_thread_spawner();
    const bool stop = point.stop;
    JournaledReports journaled(reports, rescuer, plan->report.show_output);
    Driver driver(plan, spawner, journaled, tally, abandoned, std::move(point));
    if (rescuer != nullptr) watch_rescue_slots(driver.rescue_slots());
    install_exit_guard(running_case_names);
    begin_watching_case_stops();
    mark_report_thread();
    arm_exit_guard();
    // However the driver leaves, a later exit or fault no longer breaks the run; in a
    // process of its own the guards stay until its status is handed to the system.
    struct RunEnd {
      bool owns_process;
      ~RunEnd() {
        disarm_rescue();
        if (owns_process) {
          close_exit_guard();
          close_watched_run();
        } else {
          disarm_exit_guard();
          end_watching_case_stops();
        }
      }
    } run_end{owns_process};
    const bool completed = !stop && driver.drive();
    disarm_rescue();  // benchmarks run on this thread, one by one
    if (completed && plan->run_benchmarks) driver.run_benchmarks();
  }
  tally.suite_time =
      std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - suite_start);
  check_report(reports.end_run(tally), reports);
  const bool lost_fault = resumed && journal->header().unowned_faults != 0;
  const bool late_failure = late_helper_failures() != late_failures_before;
  return tally.failed == 0 && !lost_fault && !late_failure ? kExitSuccess : kExitFailure;
}

}  // namespace

StartResult start_run(std::span<const std::string> args, const EnvLookup& env,
                      std::span<const TestCase* const> registry, const StartConfig& config,
                      bool owns_process) {
  install_capture();
  ThreadNameScope main_name("main");
  const StartSettings settings = start_settings_from_env(env);
  set_backtraces(settings.backtrace);
  PlainOutput standard_output(1);
  PlainOutput standard_error(2);
  ReportOutput& out = config.report_output != nullptr ? *config.report_output : standard_output;
  ReportOutput& diagnostics = config.diagnostics != nullptr ? *config.diagnostics : standard_error;
  // Diagnostics are the last word of a failed run; a failure to write them has no one to
  // tell.
  const auto diagnose = [&diagnostics](std::string_view text) { (void)diagnostics.write(text); };
  StartResult result;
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
    // A fresh image finishing a rescued run has said them already.
    const RescueSetting rescue = owns_process ? settings.rescue : RescueSetting{false, {}};
    if (!rescue.journal) {
      for (const std::string& warning : options.warnings) diagnose(warning + "\n");
    }
    const PrematureExitFile premature_exit(settings.premature_exit_file);
    result.status =
        options.list
            ? perform_listing(plan_listing(options, registry), config)
            : perform_run(options, env, registry, config, result.abandoned_threads, owns_process,
                          rescue, diagnostics, args.empty() ? std::string_view() : args.front());
  } catch (const IoFailure& failure) {
    diagnose("error: io error when " + failure.doing + ": " + describe_io_error(failure.error) +
             "\n");
    result.status = kExitFailure;
  } catch (const JournalUnreadable& unreadable) {
    diagnose(
        "error: the journal this run was handed by the image before this one cannot be "
        "read (" +
        unreadable.why +
        "); the run stops rather than run finished cases "
        "again\n");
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
              std::span<const TestCase* const> registry, const StartConfig& config) {
  return detail::start_run(args, env, registry, config).status;
}

}  // namespace pell::harness
