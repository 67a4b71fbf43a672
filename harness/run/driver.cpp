// The run driver: lists or runs the selected cases, one thread per case, and reports.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "harness/check.hpp"
#include "harness/io.hpp"
#include "harness/options.hpp"
#include "harness/report_output.hpp"
#include "harness/report_writer.hpp"
#include "harness/run.hpp"
#include "harness/run/classify.hpp"
#include "harness/run/driver.hpp"
#include "harness/run/platform.hpp"
#include "harness/run/sharding.hpp"
#include "harness/run/thread_context.hpp"

namespace harness {

namespace detail {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int exit_success = 0;
constexpr int exit_failure = 101;

// A report or log write failed: the run ends with the I/O error message, which says
// what was being written ("listing" stands for runs too).
struct IoFailure {
  std::error_code error;
  std::string doing = "listing tests";
};

void check_io(std::error_code error) {
  if (error) throw IoFailure{error};
}

struct RunState;

// A case that may be running. The driver fills a free slot before starting a case; the
// case's thread writes `finished` and then queues the slot; after that only the driver
// touches it. There are only as many slots as cases that may run at once.
struct CaseSlot {
  ThreadSpec spec{};
  const TestCase* test = nullptr;
  RunState* state = nullptr;
  std::size_t id = 0;
  // Keeps the run's state alive while the thread runs, so a case abandoned by fail fast
  // can finish after the driver has returned.
  std::shared_ptr<RunState> keep_alive{};
  FinishedTest finished{};
  std::uintptr_t handle = 0;
  std::size_t test_index = 0;  // driver only
  bool busy = false;           // driver only: started and not yet collected
  bool has_thread = false;     // driver only: started on a thread not yet joined
};

struct RunState {
  explicit RunState(std::size_t slot_count) : slots(slot_count), finished(slot_count) {
    for (std::size_t id = 0; id < slot_count; ++id) {
      slots[id].state = this;
      slots[id].id = id;
    }
  }

  bool capture = true;
  bool run_tests = true;
  std::optional<TimeLimits> time_limits;
  std::vector<TestCase> tests;  // in run order
  std::vector<CaseSlot> slots;
  ResultQueue finished;  // slots of finished cases not yet collected, in completion order
};

// Runs the case on the calling thread and records how it ended.
void execute(CaseSlot& slot) {
  const RunState& state = *slot.state;
  const TestCase& test = *slot.test;
  std::string output;
  std::optional<Duration> exec_time;
  CaseEnd end;
  {
    ThreadNameScope name(test.desc.name);
    CaptureScope capture(state.capture ? &output : nullptr);
    const auto start = state.time_limits ? SteadyClock::now() : SteadyClock::time_point{};
    end = call_case(test);
    if (state.time_limits) exec_time = std::chrono::duration_cast<Duration>(SteadyClock::now() - start);
  }
  TestOutcome outcome = apply_time_limit(classify(test.desc, end), test.desc, state.time_limits, exec_time);
  slot.finished = FinishedTest{test.desc, std::move(outcome), exec_time, std::move(output)};
}

void case_entry(void* arg) {
  CaseSlot& slot = *static_cast<CaseSlot*>(arg);
  const std::shared_ptr<RunState> keep = std::move(slot.keep_alive);
  try {
    execute(slot);
  } catch (...) {
    // Recording the result ran out of resources; the case must still be handed over
    // or the driver would wait for it forever.
    slot.finished = FinishedTest{slot.test->desc, TestOutcome::failed()};
  }
  keep->finished.push(slot.id);
}

// The report of a run also goes, as a JUnit document, to the file a test runner names in
// XML_OUTPUT_FILE. Every event reaches the report first and unchanged, so standard
// output is the same with or without the copy; a failure of the copy names the file.
class JunitCopy final : public ReportWriter {
 public:
  JunitCopy(ReportWriter& report, std::filesystem::path path, const WriterSettings& settings)
      : report_(report), path_(std::move(path)), junit_(make_run_writer(ReportFormat::Junit, file_, settings)) {}

  // Creates the file, or empties it.
  void open() { copy(file_.open(path_)); }

  // Listings are not copied.
  std::error_code begin_listing() override { return report_.begin_listing(); }
  std::error_code list_entry(const TestDescriptor& desc, std::string_view kind_word) override {
    return report_.list_entry(desc, kind_word);
  }
  std::error_code end_listing(std::size_t tests, std::size_t benchmarks, std::size_t ignored) override {
    return report_.end_listing(tests, benchmarks, ignored);
  }

  std::error_code begin_run(std::size_t total, std::optional<std::uint64_t> seed) override {
    if (auto error = report_.begin_run(total, seed)) return error;
    copy(junit_->begin_run(total, seed));
    return {};
  }
  std::error_code test_starting(const TestDescriptor& desc) override {
    if (auto error = report_.test_starting(desc)) return error;
    copy(junit_->test_starting(desc));
    return {};
  }
  std::error_code test_running_long(const TestDescriptor& desc) override {
    if (auto error = report_.test_running_long(desc)) return error;
    copy(junit_->test_running_long(desc));
    return {};
  }
  std::error_code test_finished(const FinishedTest& test, const RunTally& tally) override {
    if (auto error = report_.test_finished(test, tally)) return error;
    copy(junit_->test_finished(test, tally));
    return {};
  }
  std::error_code end_run(const RunTally& tally, bool& success) override {
    if (auto error = report_.end_run(tally, success)) return error;
    bool copy_success = false;
    copy(junit_->end_run(tally, copy_success));
    return {};
  }

 private:
  // The file as a report output: bytes as they are, no colours.
  class FileOutput final : public ReportOutput {
   public:
    std::error_code open(const std::filesystem::path& path) { return file_.open(path); }
    std::error_code set_foreground(int) override { return {}; }
    std::error_code reset() override { return {}; }
    std::error_code write(std::string_view bytes) override { return file_.write(bytes); }
    std::error_code flush() override { return {}; }

   private:
    LogFile file_;  // unbuffered: what was reported is in the file
  };

  // The copy's errors end the run like the report's, but name the file.
  void copy(std::error_code error) const {
    if (!error) return;
    const std::u8string path = path_.u8string();
    throw IoFailure{error, "writing " + std::string(env_var::xml_output_file) + " `" +
                               std::string(path.begin(), path.end()) + "`"};
  }

  ReportWriter& report_;
  std::filesystem::path path_;
  FileOutput file_;
  std::unique_ptr<ReportWriter> junit_;
};

// How many threads a run uses.
std::size_t thread_count(const RunOptions& options, const EnvLookup& env) {
  if (options.test_threads) return *options.test_threads;
  if (auto from_env = thread_count_from_env(env)) return *from_env;
  const std::size_t available = available_parallelism();
  return available == 0 ? 1 : available;
}

class Driver {
 public:
  Driver(const RunOptions& options, const DriverConfig& config, ReportWriter& writer, LogFile& log,
         RunTally& tally, bool& abandoned)
      : options_(options),
        config_(config),
        spawner_(config.spawner != nullptr ? *config.spawner : os_thread_spawner()),
        writer_(writer),
        log_(log),
        tally_(tally),
        abandoned_(abandoned) {}

  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Cases not collected when the driver stops (fail fast, an error, a program stop)
  // are abandoned: their threads finish on their own and are never reported.
  ~Driver() {
    if (!state_) return;
    for (CaseSlot& slot : state_->slots) {
      if (slot.has_thread) {
        spawner_.detach(slot.handle);
        slot.has_thread = false;
        abandoned_ = true;
      }
    }
  }

  // Runs `tests` in order; false when fail fast stopped the run.
  bool run(std::vector<TestCase> tests, std::size_t threads, std::size_t stack_size) {
    const std::size_t slot_count = std::max<std::size_t>(1, std::min(threads, tests.size()));
    state_ = std::make_shared<RunState>(slot_count);
    state_->capture = !options_.no_capture;
    state_->run_tests = options_.run_tests;
    state_->time_limits = options_.time_limits;
    state_->tests = std::move(tests);
    free_slots_.reserve(slot_count);
    for (std::size_t id = slot_count; id-- > 0;) free_slots_.push_back(id);
    stack_size_ = stack_size;
    return threads <= 1 ? run_serial() : run_parallel(threads);
  }

  // Runs benchmarks one by one on the driver thread, after the tests.
  void run_benchmarks(const std::vector<TestCase>& benches) {
    for (const TestCase& bench : benches) {
      check_io(writer_.test_starting(bench.desc));
      FinishedTest finished{bench.desc, TestOutcome::ignored()};
      if (!bench.desc.ignore) {
        std::string output;
        Bencher bencher;
        CaseEnd end;
        {
          CaptureScope capture(options_.no_capture ? nullptr : &output);
          end = call_case(bench, &bencher);
        }
        finished.outcome = end.failed ? TestOutcome::failed()
                                      : TestOutcome::benchmark(summarize_bench(bencher.samples(), bencher.bytes));
        finished.output = std::move(output);
      }
      report(std::move(finished));
    }
  }

 private:
  bool run_serial() {
    for (std::size_t index = 0; index < state_->tests.size(); ++index) {
      check_io(writer_.test_starting(state_->tests[index].desc));
      start(index);
      if (!collect(wait_next(nullptr))) return false;
    }
    return true;
  }

  bool run_parallel(std::size_t threads) {
    struct Deadline {
      SteadyClock::time_point at;
      std::size_t slot;
      std::size_t test_index;
    };
    const auto still_running = [this](const Deadline& deadline) {
      const CaseSlot& slot = state_->slots[deadline.slot];
      return slot.busy && slot.test_index == deadline.test_index;
    };
    std::deque<Deadline> deadlines;
    // A threshold beyond any run's length (and beyond what the clock can add without
    // overflowing) means no notices at all.
    constexpr std::uint64_t longest_threshold = std::uint64_t{100} * 365 * 24 * 3600;
    const bool notices = config_.long_running_seconds <= longest_threshold;
    const auto long_running = std::chrono::seconds(notices ? config_.long_running_seconds : 0);
    std::size_t next = 0;
    std::size_t running = 0;
    const std::size_t count = state_->tests.size();
    while (next < count || running > 0) {
      while (running < threads && next < count) {
        check_io(writer_.test_starting(state_->tests[next].desc));
        const std::size_t slot = start(next);
        ++running;
        // Deadlines are all the same distance from their start, so they queue in order.
        if (notices) deadlines.push_back({SteadyClock::now() + long_running, slot, next});
        ++next;
      }
      const std::size_t slot = wait_next(
          [&]() -> std::optional<SteadyClock::time_point> {
            while (!deadlines.empty() && !still_running(deadlines.front())) deadlines.pop_front();
            if (deadlines.empty()) return std::nullopt;
            return deadlines.front().at;
          },
          [&] {
            const auto now = SteadyClock::now();
            while (!deadlines.empty() && deadlines.front().at <= now) {
              const Deadline late = deadlines.front();
              deadlines.pop_front();
              if (still_running(late)) check_io(writer_.test_running_long(state_->tests[late.test_index].desc));
            }
          });
      --running;
      if (!collect(slot)) return false;
    }
    return true;
  }

  // Starts the case at `index` in a free slot: ignored at once, on a new thread, or,
  // when the system is out of threads, right here on the driver thread. Returns the slot.
  std::size_t start(std::size_t index) {
    const std::size_t id = free_slots_.back();
    free_slots_.pop_back();
    CaseSlot& slot = state_->slots[id];
    slot.test = &state_->tests[index];
    slot.test_index = index;
    slot.busy = true;
    if (slot.test->desc.ignore || !state_->run_tests) {
      slot.finished = FinishedTest{slot.test->desc, TestOutcome::ignored()};
      state_->finished.push(id);
      return id;
    }
    slot.spec = ThreadSpec{slot.test->desc.name, stack_size_, case_entry, &slot};
    slot.keep_alive = state_;
    std::uintptr_t handle = 0;
    const std::error_code refusal = spawner_.spawn(slot.spec, handle);
    if (!refusal) {
      slot.handle = handle;
      slot.has_thread = true;
      return id;
    }
    if (refusal == std::errc::resource_unavailable_try_again) {
      case_entry(&slot);
      return id;
    }
    slot.keep_alive.reset();
    throw ProgramStop{"failed to spawn thread to run test: " + refusal.message()};
  }

  // Waits for the next finished case, in completion order, and returns its slot.
  // `next_deadline` gives the earliest long-running deadline still pending;
  // `on_deadline` runs when it passes with no result in the queue.
  template <class NextDeadline, class OnDeadline>
  std::size_t wait_next(NextDeadline next_deadline, OnDeadline on_deadline) {
    for (;;) {
      if (const std::optional<std::size_t> slot = state_->finished.pop(next_deadline())) return *slot;
      on_deadline();
    }
  }

  std::size_t wait_next(std::nullptr_t) {
    return wait_next([] { return std::optional<SteadyClock::time_point>{}; }, [] {});
  }

  // Reports the case finished in `id` and frees the slot; false when fail fast ends
  // the run here.
  bool collect(std::size_t id) {
    CaseSlot& slot = state_->slots[id];
    bool thread_failed = false;
    if (slot.has_thread) {
      slot.has_thread = false;
      thread_failed = spawner_.join(slot.handle);
    }
    slot.busy = false;
    free_slots_.push_back(id);
    FinishedTest finished = std::move(slot.finished);
    apply_late_failure(finished.outcome, thread_failed);
    const bool failure = finished.outcome.is_failure();
    report(std::move(finished));
    return !(options_.fail_fast && failure);
  }

  void report(FinishedTest finished) {
    if (log_.is_open()) check_io(log_.write(log_line(finished)));
    check_io(writer_.test_finished(finished, tally_));
    tally_update(tally_, std::move(finished));
  }

  const RunOptions& options_;
  const DriverConfig& config_;
  ThreadSpawner& spawner_;
  ReportWriter& writer_;
  LogFile& log_;
  RunTally& tally_;
  bool& abandoned_;
  std::shared_ptr<RunState> state_;
  std::vector<std::size_t> free_slots_;
  std::size_t stack_size_ = default_stack_size;
};

std::size_t stack_size_from_env(const EnvLookup& env) {
  if (!env) return default_stack_size;  // no lookup: no environment, as for the options
  const std::optional<std::string> value = env(min_stack_env);
  if (!value) return default_stack_size;
  const auto parsed = parse_unsigned(*value, SIZE_MAX);
  if (const auto* bytes = std::get_if<std::uint64_t>(&parsed)) {
    return static_cast<std::size_t>(*bytes);
  }
  throw ProgramStop{std::string(min_stack_env) + " is `" + *value + "`, should be a number."};
}

std::optional<std::uint64_t> shuffle_seed(const RunOptions& options, const DriverConfig& config) {
  if (options.shuffle_seed) return options.shuffle_seed;
  if (!options.shuffle) return std::nullopt;
  const auto now = config.wall_clock ? config.wall_clock() : std::chrono::system_clock::now();
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  if (since_epoch.count() < 0) throw ProgramStop{"Failed to get system time"};
  return static_cast<std::uint64_t>(since_epoch.count());
}

std::size_t bench_name_width(std::span<const TestCase* const> registry) {
  std::size_t width = 0;
  for (const TestCase* test : registry) {
    if (test->desc.bench_padded && test->desc.name.size() > width) width = test->desc.name.size();
  }
  return width;
}

int list(const RunOptions& options, std::span<const TestCase* const> registry) {
  const std::unique_ptr<ReportOutput> output = make_report_output();
  const std::unique_ptr<ReportWriter> writer = make_listing_writer(options.format, *output);
  LogFile log;
  if (options.logfile) check_io(log.open(*options.logfile));
  check_io(writer->begin_listing());
  std::size_t tests = 0;
  std::size_t benchmarks = 0;
  std::size_t ignored = 0;
  for (const TestCase& test : select_tests(options, registry)) {
    const std::string_view kind_word = test.is_bench() ? "benchmark" : "test";
    ++(test.is_bench() ? benchmarks : tests);
    if (test.desc.ignore) ++ignored;
    check_io(writer->list_entry(test.desc, kind_word));
    if (log.is_open()) {
      std::string line(kind_word);
      line += ' ';
      line += test.desc.name;
      line += '\n';
      check_io(log.write(line));
    }
  }
  check_io(writer->end_listing(tests, benchmarks, ignored));
  return exit_success;
}

int run(const RunOptions& options, const EnvLookup& env, std::span<const TestCase* const> registry,
        const DriverConfig& config, bool& abandoned) {
  const std::size_t threads = thread_count(options, env);
  const std::size_t stack_size = stack_size_from_env(env);
  const std::optional<Shard> shard = shard_from_env(env);

  const std::unique_ptr<ReportOutput> output = make_report_output();
  WriterSettings settings;
  settings.use_color = use_color(options.color, options.no_capture, stdout_is_terminal(), no_color_from_env(env));
  settings.multi_threaded = threads > 1;
  settings.show_output = options.show_output;
  settings.time_limits = options.time_limits;
  settings.long_running_seconds = config.long_running_seconds;
  settings.bench_name_width = bench_name_width(registry);
  const std::unique_ptr<ReportWriter> report = make_run_writer(options.format, *output, settings);

  RunTally tally;
  LogFile log;
  if (options.logfile) check_io(log.open(*options.logfile));
  std::unique_ptr<JunitCopy> copy;  // after the report, which it forwards to
  if (std::optional<std::filesystem::path> xml_path = xml_output_file_from_env(env)) {
    copy = std::make_unique<JunitCopy>(*report, std::move(*xml_path), settings);
    copy->open();
  }
  ReportWriter* const writer = copy ? copy.get() : report.get();

  const auto suite_start = SteadyClock::now();
  std::vector<TestCase> selected = select_tests(options, registry);
  if (shard) keep_shard(selected, *shard);
  tally.total = selected.size();
  tally.filtered_out = registry.size() - selected.size();

  // Outside benchmark mode a benchmark runs once, as a test, in its place.
  std::vector<TestCase> tests;
  std::vector<TestCase> benches;
  if (options.run_benchmarks) {
    for (TestCase& test : selected) (test.is_bench() ? benches : tests).push_back(test);
  } else {
    tests = std::move(selected);
  }
  // Most cases pass; room for all of them up front saves copying the list as it grows.
  tally.successes.reserve(tally.total);

  const std::optional<std::uint64_t> seed = shuffle_seed(options, config);
  check_io(writer->begin_run(tally.total, seed));
  if (seed) shuffle_order(*seed, tests);

  {
    Driver driver(options, config, *writer, log, tally, abandoned);
    const bool completed = driver.run(std::move(tests), threads, stack_size);
    if (completed && options.run_benchmarks) driver.run_benchmarks(benches);
  }

  tally.suite_time = std::chrono::duration_cast<Duration>(SteadyClock::now() - suite_start);
  bool success = false;
  check_io(writer->end_run(tally, success));
  return success ? exit_success : exit_failure;
}

void write_error_line(std::string_view text) { (void)write_all_fd(2, text); }

}  // namespace

DriverResult run_driver(std::span<const std::string> args, const EnvLookup& env,
                        std::span<const TestCase* const> registry, const DriverConfig& config) {
  install_capture();
  ThreadNameScope main_name("main");
  set_backtraces(backtrace_from_env(env));
  DriverResult result;
  try {
    std::ostringstream early;
    OptionsResult parsed = parse_run_options(args, env, early);
    // Help and the log-file warning are written here, not through std::cout, so that a
    // failed write is noticed.
    check_io(write_all_fd(1, early.str()));
    if (std::holds_alternative<HelpShown>(parsed)) return result;
    if (const auto* error = std::get_if<OptionsError>(&parsed)) {
      write_error_line("error: " + error->text + "\n");
      result.status = exit_failure;
      return result;
    }
    const RunOptions& options = std::get<RunOptions>(parsed);
    result.status = options.list ? list(options, registry)
                                 : run(options, env, registry, config, result.abandoned_threads);
  } catch (const IoFailure& failure) {
    write_error_line("error: io error when " + failure.doing + ": " + describe_io_error(failure.error) + "\n");
    result.status = exit_failure;
  } catch (const ProgramStop& stop) {
    write_failure_report(stop.where, stop.message);
    result.status = exit_failure;
  } catch (const std::exception& failure) {
    // Nothing else is expected here (out of memory at worst); it stops the program
    // the same way.
    write_failure_report(SourceLocation::current(), failure.what());
    result.status = exit_failure;
  }
  return result;
}

}  // namespace detail

int run_tests(std::span<const std::string> args, const EnvLookup& env,
              std::span<const TestCase* const> registry, const DriverConfig& config) {
  return detail::run_driver(args, env, registry, config).status;
}

}  // namespace harness
