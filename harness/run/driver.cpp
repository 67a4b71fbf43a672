// The driver: one new thread per case, at most as many at once as the plan allows,
// results collected in completion order.
#include "harness/run/driver.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "harness/check.hpp"
#include "harness/run/classify.hpp"
#include "harness/run/platform.hpp"
#include "harness/run/thread_context.hpp"

namespace harness::detail {

namespace {

using SteadyClock = std::chrono::steady_clock;

}  // namespace

void check_report(std::error_code error, const ReportTee& reports) {
  if (error) throw IoFailure{error, reports.failed_label()};
}

// A case that may be running. The driver fills a free slot before starting a case; the
// case's thread writes `finished` and then queues the slot; after that only the driver
// touches it. There are only as many slots as cases that may run at once.
struct CaseSlot {
  ThreadSpec spec{};
  const TestCase* test = nullptr;
  RunState* state = nullptr;
  std::size_t id = 0;
  // Keeps the run's state and plan alive while the thread runs, so a case abandoned by
  // fail fast can finish after the driver has returned.
  std::shared_ptr<RunState> keep_alive{};
  FinishedTest finished{};
  std::uintptr_t handle = 0;
  std::size_t test_index = 0;  // driver only
  bool busy = false;           // driver only: started and not yet collected
  bool has_thread = false;     // driver only: started on a thread not yet joined
};

struct RunState {
  RunState(std::shared_ptr<const RunPlan> run_plan, std::size_t slot_count)
      : plan(std::move(run_plan)), slots(slot_count), finished(slot_count) {
    for (std::size_t id = 0; id < slot_count; ++id) {
      slots[id].state = this;
      slots[id].id = id;
    }
  }

  std::shared_ptr<const RunPlan> plan;
  std::vector<CaseSlot> slots;
  ResultQueue finished;  // slots of finished cases not yet collected, in completion order
};

namespace {

// Runs the case on the calling thread and records how it ended.
void execute(CaseSlot& slot) {
  const RunPlan& plan = *slot.state->plan;
  const TestCase& test = *slot.test;
  std::string output;
  std::optional<Duration> exec_time;
  CaseEnd end;
  {
    ThreadNameScope name(test.desc.name);
    CaptureScope capture(plan.capture ? &output : nullptr);
    const auto start = plan.time_limits ? SteadyClock::now() : SteadyClock::time_point{};
    end = call_case(test);
    if (plan.time_limits) exec_time = std::chrono::duration_cast<Duration>(SteadyClock::now() - start);
  }
  TestOutcome outcome = apply_time_limit(classify(test.desc, end), test.desc, plan.time_limits, exec_time);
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

}  // namespace

Driver::Driver(std::shared_ptr<const RunPlan> plan, ThreadSpawner& spawner, ReportTee& reports, RunTally& tally,
               bool& abandoned)
    : plan_(std::move(plan)), spawner_(spawner), reports_(reports), tally_(tally), abandoned_(abandoned) {
  const std::size_t slot_count = std::max<std::size_t>(1, std::min(plan_->threads, plan_->tests.size()));
  state_ = std::make_shared<RunState>(plan_, slot_count);
  free_slots_.reserve(slot_count);
  for (std::size_t id = slot_count; id-- > 0;) free_slots_.push_back(id);
}

Driver::~Driver() {
  for (CaseSlot& slot : state_->slots) {
    if (slot.has_thread) {
      spawner_.detach(slot.handle);
      slot.has_thread = false;
      abandoned_ = true;
    }
  }
}

bool Driver::run_tests() { return plan_->threads <= 1 ? run_serial() : run_parallel(); }

void Driver::run_benchmarks() {
  for (const TestCase& bench : plan_->benches) {
    check_report(reports_.test_starting(bench.desc), reports_);
    FinishedTest finished{bench.desc, TestOutcome::ignored()};
    if (!bench.desc.ignore) {
      std::string output;
      Bencher bencher;
      CaseEnd end;
      {
        CaptureScope capture(plan_->capture ? &output : nullptr);
        end = call_case(bench, &bencher);
      }
      finished.outcome = end.failed ? TestOutcome::failed()
                                    : TestOutcome::benchmark(summarize_bench(bencher.samples(), bencher.bytes));
      finished.output = std::move(output);
    }
    report(std::move(finished));
  }
}

bool Driver::run_serial() {
  for (std::size_t index = 0; index < plan_->tests.size(); ++index) {
    check_report(reports_.test_starting(plan_->tests[index].desc), reports_);
    start(index);
    const std::size_t slot = wait_next([] { return std::optional<SteadyClock::time_point>{}; }, [] {});
    if (!collect(slot)) return false;
  }
  return true;
}

bool Driver::run_parallel() {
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
  const std::uint64_t threshold = plan_->report.long_running_seconds;
  const bool notices = threshold <= longest_threshold;
  const auto long_running = std::chrono::seconds(notices ? threshold : 0);
  const std::size_t threads = plan_->threads;
  const std::size_t count = plan_->tests.size();
  std::size_t next = 0;
  std::size_t running = 0;
  while (next < count || running > 0) {
    while (running < threads && next < count) {
      check_report(reports_.test_starting(plan_->tests[next].desc), reports_);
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
            if (still_running(late)) {
              check_report(reports_.test_running_long(plan_->tests[late.test_index].desc), reports_);
            }
          }
        });
    --running;
    if (!collect(slot)) return false;
  }
  return true;
}

// Starts the case at `index` in a free slot: ignored at once, on a new thread, or, when
// the system is out of threads, right here on the driver thread. Returns the slot.
std::size_t Driver::start(std::size_t index) {
  const std::size_t id = free_slots_.back();
  free_slots_.pop_back();
  CaseSlot& slot = state_->slots[id];
  slot.test = &plan_->tests[index];
  slot.test_index = index;
  slot.busy = true;
  if (slot.test->desc.ignore || !plan_->run_tests) {
    slot.finished = FinishedTest{slot.test->desc, TestOutcome::ignored()};
    state_->finished.push(id);
    return id;
  }
  slot.spec = ThreadSpec{slot.test->desc.name, plan_->stack_size, case_entry, &slot};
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
// `next_deadline` gives the earliest long-running deadline still pending; `on_deadline`
// runs when it passes with no result in the queue.
template <class NextDeadline, class OnDeadline>
std::size_t Driver::wait_next(NextDeadline next_deadline, OnDeadline on_deadline) {
  for (;;) {
    if (const std::optional<std::size_t> slot = state_->finished.pop(next_deadline())) return *slot;
    on_deadline();
  }
}

// Reports the case finished in `id` and frees the slot; false when fail fast ends the
// run here.
bool Driver::collect(std::size_t id) {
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
  return !(plan_->fail_fast && failure);
}

void Driver::report(FinishedTest finished) {
  check_report(reports_.test_finished(finished), reports_);
  tally_update(tally_, std::move(finished));
}

}  // namespace harness::detail
