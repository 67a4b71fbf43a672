// The driver: one new thread per case, at most as many at once as the plan allows,
// results collected in completion order.
#include "harness/run/driver.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "harness/capture/case_output.hpp"
#include "harness/faults/backtrace.hpp"
#include "harness/faults/handlers.hpp"
#include "harness/faults/stops.hpp"
#include "harness/platform/system.hpp"
#include "harness/run/bench_summary.hpp"
#include "harness/run/classify.hpp"

namespace pell::harness::detail {

namespace {

using SteadyClock = std::chrono::steady_clock;

// A deadline `seconds` after a case starts, or nothing when it lies beyond any run (and
// beyond what the clock can add without overflowing): such a notice or limit never fires.
std::optional<std::chrono::seconds> reachable_seconds(std::uint64_t seconds) {
  constexpr std::uint64_t kLongest = std::uint64_t{100} * 365 * 24 * 3600;
  if (seconds > kLongest) return std::nullopt;
  return std::chrono::seconds(seconds);
}

}  // namespace

// A case that may be running. The driver fills a free slot before starting a case; the
// case's thread writes `finished` and then queues the slot; after that only the driver
// touches it. There are only as many slots as cases that may run at once.
struct CaseSlot {
  ThreadSpec spec{};
  const TestCase* test = nullptr;
  // The case, copied: a thread left running past the run reads it after the registry
  // the plan points into may be gone (a suite's own table, in a unit test).
  TestCase running_case;
  RunState* state = nullptr;
  std::size_t id = 0;
  // Keeps the run's state and plan alive while the thread runs, so a case abandoned by
  // fail fast can finish after the driver has returned.
  std::shared_ptr<RunState> keep_alive{};
  FinishedTest finished{};
  // The case's output: here rather than on the case's stack, which the case may overrun,
  // and where a rescue and the threads the case starts can find it.
  CaseOutput output{};
  std::uintptr_t handle = 0;
  // Written by the case's thread before it runs the case; read by the driver only after
  // the thread stopped (see stops.hpp).
  std::string* capture = nullptr;    // the case's output buffer, null without capture
  std::atomic<bool> running{false};  // its case is running now (read by the exit guard)
  std::uint64_t os_thread_id = 0;
  std::size_t test_index = 0;         // driver only
  SteadyClock::time_point started{};  // driver only
  bool busy = false;                  // driver only: started and not yet collected
  bool has_thread = false;            // driver only: started on a thread not yet joined
  bool on_driver_thread = false;      // driver only: run by the driver itself
  bool park_requested = false;        // driver only: its time ran out
  bool stopped = false;               // driver only: crashed or parked, never to end
};

struct RunState {
  RunState(std::shared_ptr<const RunPlan> run_plan, std::size_t slot_count)
      : plan(std::move(run_plan)), slots(slot_count), rescue(slot_count), finished(slot_count) {
    for (std::size_t id = 0; id < slot_count; ++id) {
      slots[id].state = this;
      slots[id].id = id;
    }
  }

  std::shared_ptr<const RunPlan> plan;
  std::vector<CaseSlot> slots;
  std::vector<RescueSlot> rescue;  // what a rescue needs of each slot, by slot id
  ResultQueue finished;            // slots of finished cases not yet collected, in completion order
};

namespace {

// The run in progress, for the exit guard on whichever thread ends the process.
std::atomic<RunState*> current_run{nullptr};

// Runs the case on the calling thread and records how it ended.
void execute(CaseSlot& slot) {
  const RunPlan& plan = *slot.state->plan;
  const TestCase& test = *slot.test;
  std::optional<Duration> exec_time;
  std::optional<Duration> run_time;
  CaseEnd end;
  const auto token = reinterpret_cast<std::uintptr_t>(&slot);
  RescueSlot& rescue = slot.state->rescue[slot.id];
  const std::uintptr_t owner = rescue.token.load(std::memory_order_relaxed);
  // Whatever an earlier case put in place of the fault handlers, this one is watched.
  restore_fault_handlers();
  {
    ThreadNameScope name(test.desc.name);
    slot.capture = slot.output.captured();
    slot.os_thread_id = current_thread_os_id();
    rescue.thread_id.store(slot.os_thread_id, std::memory_order_relaxed);
    // The thread stays the case's until it ends: a fault in its thread_local destructors
    // is the case's too.
    set_thread_owner(owner);
    CaptureScope capture(slot.output);
    const bool timed = plan.measures_times();
    const auto start = timed ? SteadyClock::now() : SteadyClock::time_point{};
    slot.running.store(true);
    if (slot.on_driver_thread) {
      // A crash here has no thread to park; without a rescue it ends the process with
      // its one line.
      end = call_case(test);
      set_thread_owner(0);
    } else {
      const CaseThreadScope watched(token);
      end = call_case(test);
    }
    slot.running.store(false);
    if (timed) run_time = std::chrono::duration_cast<Duration>(SteadyClock::now() - start);
    if (plan.time_limits) exec_time = run_time;
    // A check that let the case go on, or a failure on a thread the case started, fails
    // the case as a failure of its own would have.
    std::optional<FailurePayload> helper = slot.output.close();
    if (std::optional<std::string> own = slot.output.take_failure(); own && !end.failed) {
      end = CaseEnd{true, {true, std::move(*own)}};
    } else if (helper && !end.failed) {
      end = CaseEnd{true, std::move(*helper)};
    }
  }
  TestOutcome outcome =
      apply_time_limit(classify(test.desc, end), test.desc, plan.time_limits, exec_time);
  slot.finished =
      FinishedTest{test.desc, std::move(outcome), exec_time, slot.output.take(), run_time};
  rescue.capture.store(plan.capture ? &slot.finished.output : nullptr, std::memory_order_release);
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

std::string running_case_names() {
  std::string names;
  const RunState* const run = current_run.load();
  if (run == nullptr) return names;
  for (const CaseSlot& slot : run->slots) {
    if (!slot.running.load()) continue;
    if (!names.empty()) names += ", ";
    names += '`';
    names += slot.test->desc.name;
    names += '`';
  }
  return names;
}

Driver::Driver(std::shared_ptr<const RunPlan> plan, ThreadSpawner& spawner,
               JournaledReports& reports, RunTally& tally, bool& abandoned, ResumePoint point)
    : plan_(std::move(plan)),
      spawner_(spawner),
      reports_(reports),
      tally_(tally),
      abandoned_(abandoned),
      point_(std::move(point)) {
  const std::size_t slot_count = std::max<std::size_t>(1, std::min(plan_->threads, to_run()));
  state_ = std::make_shared<RunState>(plan_, slot_count);
  free_slots_.reserve(slot_count);
  for (std::size_t id = slot_count; id-- > 0;) free_slots_.push_back(id);
  current_run.store(state_.get());
  wake_on_case_stop(&state_->finished);
}

Driver::~Driver() {
  wake_on_case_stop(nullptr);
  current_run.store(nullptr);
  for (CaseSlot& slot : state_->slots) {
    if (slot.has_thread) {
      spawner_.detach(slot.handle);
      slot.has_thread = false;
      abandoned_ = true;
    }
  }
}

bool Driver::drive() { return plan_->threads <= 1 ? schedule_serial() : schedule_parallel(); }

std::span<RescueSlot> Driver::rescue_slots() { return state_->rescue; }

// Reports the start of the case at `index`, unless an earlier image did.
void Driver::announce(std::size_t index) {
  if (!point_.announced.empty() && point_.announced[index] != 0) return;
  // The start is kept only where times are measured.
  std::optional<std::int64_t> started_ns;
  if (plan_->measures_times()) {
    started_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch())
            .count();
  }
  reports_.starting(index, plan_->tests[index]->desc, started_ns);
}

void Driver::run_benchmarks() {
  for (const TestCase& bench : plan_->benches) {
    reports_.starting(std::nullopt, bench.desc);
    FinishedTest finished{bench.desc, TestOutcome::ignored()};
    if (!bench.desc.ignore) {
      std::string output;
      Bencher bencher;
      CaseEnd end;
      {
        CaptureScope capture(plan_->capture ? &output : nullptr);
        end = call_case(bench, &bencher);
      }
      if (end.failed) {
        finished.outcome = TestOutcome::failed();
      } else if (end.skipped) {
        finished.outcome = TestOutcome::skipped(*end.skipped);
      } else {
        finished.outcome =
            TestOutcome::benchmark(summarize_bench(bencher.samples(), bencher.bytes));
      }
      finished.output = std::move(output);
    }
    reports_.finished(std::nullopt, std::move(finished), tally_);
  }
}

// Waits for the next finished case, in completion order, and returns its slot; a stopped
// case comes first, since it ends the run. `next_deadline` gives the earliest deadline
// still pending; `on_deadline` runs when the wait reaches it. A stop wakes the wait where
// the platform allows it from a fault handler; elsewhere the wait looks for one at least
// every kStopPoll, a tick cases that end sooner never see.
template <class NextDeadline, class OnDeadline>
std::size_t Driver::wait_next(NextDeadline next_deadline, OnDeadline on_deadline) {
  constexpr auto kStopPoll = std::chrono::milliseconds(50);
  for (;;) {
    if (const std::optional<CaseStop> stop = take_case_stop()) {
      if (const std::optional<std::size_t> slot = stopped(*stop)) return *slot;
    }
    std::optional<SteadyClock::time_point> deadline = next_deadline();
    const auto poll = SteadyClock::now() + kStopPoll;
    if (!deadline || *deadline > poll) deadline = poll;
    if (const std::optional<std::size_t> slot = state_->finished.pop(deadline)) return *slot;
    on_deadline();
  }
}

bool Driver::schedule_serial() {
  const std::optional<std::chrono::seconds> timeout = time_limit();
  for (std::size_t next = 0; next < to_run(); ++next) {
    const std::size_t index = case_at(next);
    announce(index);
    const std::size_t id = start(index);
    const CaseSlot& slot = state_->slots[id];
    const std::size_t finished = wait_next(
        [&]() -> std::optional<SteadyClock::time_point> {
          if (!timeout || slot.park_requested) return std::nullopt;
          return slot.started + *timeout;
        },
        [&] {
          if (!timeout || !slot.busy || SteadyClock::now() < slot.started + *timeout) return;
          if (rescue_armed() && slot.has_thread) {
            const std::uintptr_t token = state_->rescue[id].token.load();
            halt_for_rescue(slot.handle, token);
            rescue_run(RescueKind::Timeout, 0, {&token, 1});
          }
          park(id);
        });
    if (!collect(finished)) return false;
  }
  return true;
}

bool Driver::schedule_parallel() {
  struct Deadline {
    SteadyClock::time_point at;
    std::size_t slot;
    std::size_t test_index;
  };
  const auto still_running = [this](const Deadline& deadline) {
    const CaseSlot& slot = state_->slots[deadline.slot];
    return slot.busy && slot.test_index == deadline.test_index;
  };
  // Deadlines of one kind are all the same distance from their start, so they queue in
  // order: long-running notices, and time limits when PELL_TEST_TIMEOUT is set.
  std::deque<Deadline> notices;
  std::deque<Deadline> limits;
  const std::optional<std::chrono::seconds> long_running =
      reachable_seconds(plan_->report.long_running_seconds);
  const std::optional<std::chrono::seconds> timeout = time_limit();
  const auto earliest = [&](std::deque<Deadline>& queue) -> std::optional<SteadyClock::time_point> {
    while (!queue.empty() && !still_running(queue.front())) queue.pop_front();
    if (queue.empty()) return std::nullopt;
    return queue.front().at;
  };
  const std::size_t threads = plan_->threads;
  const std::size_t count = to_run();
  std::size_t next = 0;
  std::size_t running = 0;
  bool alone = false;  // the running case is serial: nothing starts beside it
  while (next < count || running > 0) {
    // No case starts once one has stopped: the run ends with it.
    while (running < threads && next < count && !case_stop_posted() && !alone) {
      const std::size_t index = case_at(next);
      // A serial case waits for the running ones to end, then runs by itself.
      if (plan_->tests[index]->desc.serial) {
        if (running > 0) break;
        alone = true;
      }
      announce(index);
      const std::size_t slot = start(index);
      ++running;
      const auto started = state_->slots[slot].started;
      if (long_running) notices.push_back({started + *long_running, slot, index});
      if (timeout) limits.push_back({started + *timeout, slot, index});
      ++next;
    }
    const std::size_t slot = wait_next(
        [&]() -> std::optional<SteadyClock::time_point> {
          const auto notice = earliest(notices);
          const auto limit = earliest(limits);
          if (notice && limit) return std::min(*notice, *limit);
          return notice ? notice : limit;
        },
        [&] {
          const auto now = SteadyClock::now();
          while (!notices.empty() && notices.front().at <= now) {
            const Deadline late = notices.front();
            notices.pop_front();
            if (still_running(late)) {
              reports_.running_long(late.test_index, plan_->tests[late.test_index]->desc);
            }
          }
          std::uintptr_t late_tokens[kMaxCulprits];
          std::size_t late_count = 0;
          while (!limits.empty() && limits.front().at <= now) {
            const Deadline late = limits.front();
            limits.pop_front();
            if (!still_running(late)) continue;
            CaseSlot& late_slot = state_->slots[late.slot];
            if (rescue_armed() && late_slot.has_thread && late_count < kMaxCulprits) {
              const std::uintptr_t token = state_->rescue[late.slot].token.load();
              if (late_count == 0) halt_for_rescue(late_slot.handle, token);
              late_tokens[late_count++] = token;
            } else {
              park(late.slot);
            }
          }
          if (late_count > 0) rescue_run(RescueKind::Timeout, 0, {late_tokens, late_count});
        });
    if (--running == 0) alone = false;
    if (!collect(slot)) return false;
  }
  return true;
}

std::optional<std::chrono::seconds> Driver::time_limit() const {
  if (!plan_->timeout_seconds) return std::nullopt;
  return reachable_seconds(*plan_->timeout_seconds);
}

// Starts the case at `index` in a free slot: ignored at once, on a new thread, or, when
// the system is out of threads, right here on the driver thread. Returns the slot.
std::size_t Driver::start(std::size_t index) {
  const std::size_t id = free_slots_.back();
  free_slots_.pop_back();
  CaseSlot& slot = state_->slots[id];
  slot.running_case = *plan_->tests[index];
  slot.test = &slot.running_case;
  slot.test_index = index;
  slot.busy = true;
  slot.on_driver_thread = false;
  slot.park_requested = false;
  slot.stopped = false;
  slot.capture = nullptr;
  slot.output.reset(plan_->capture,
                    case_position(slot.test->desc.source_path, slot.test->desc.start_line,
                                  slot.test->desc.start_col));
  slot.started = SteadyClock::now();
  RescueSlot& rescue = state_->rescue[id];
  rescue.case_index.store(static_cast<std::uint32_t>(index), std::memory_order_relaxed);
  rescue.thread_id.store(0, std::memory_order_relaxed);
  rescue.started_ns.store(
      std::chrono::duration_cast<std::chrono::nanoseconds>(slot.started.time_since_epoch()).count(),
      std::memory_order_relaxed);
  rescue.capture.store(slot.output.captured(), std::memory_order_relaxed);
  // Never the same twice: a thread the case started may outlive it, and must not be
  // taken for the next case in this slot.
  rescue.token.store(++owners_, std::memory_order_release);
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
    slot.on_driver_thread = true;
    const std::optional<std::chrono::seconds> timeout = time_limit();
    const bool limited =
        timeout && rescue_armed() && arm_case_time_limit(*timeout, state_->rescue[id].token.load());
    case_entry(&slot);
    if (limited) disarm_case_time_limit();
    return id;
  }
  slot.keep_alive.reset();
  throw ProgramStop{"failed to spawn thread to run test: " + refusal.message()};
}

// The case in `id` ran out of time: it is asked to park, and reported once it has.
void Driver::park(std::size_t id) {
  CaseSlot& slot = state_->slots[id];
  if (slot.park_requested || !slot.has_thread) return;
  slot.park_requested = true;
  request_park(slot.handle, reinterpret_cast<std::uintptr_t>(&slot));
}

// A case thread of this run, or a thread its case started, stopped: the case fails with a
// report saying why, added to what it had captured. Returns its slot, or nothing for a
// stop that is not this run's. A thread whose case was already reported (one it left
// running) has no case left to fail: the process ends as for a thread of the suite's own.
std::optional<std::size_t> Driver::stopped(const CaseStop& stop) {
  CaseSlot* found = nullptr;
  for (CaseSlot& slot : state_->slots) {
    const bool stopped_here =
        stop.token != 0 ? reinterpret_cast<std::uintptr_t>(&slot) == stop.token
                        : stop.owner != 0 && state_->rescue[slot.id].token.load() == stop.owner;
    if (stopped_here && slot.busy && slot.has_thread) found = &slot;
  }
  if (found == nullptr && stop.owner == 0) return std::nullopt;
  if (found == nullptr) {
    if (stop.overflow) {
      write_stderr_unbuffered(
          "\n" + stop_message(StopCause::StackOverflow, 0, 0, stop.thread_name) + "\n");
    } else {
      write_stderr_unbuffered(
          "\nerror: thread '" + std::string(stop.thread_name) + "' received a fatal signal, " +
          std::string(fatal_signal_name(stop.signal)) + ", that the run cannot survive\n");
    }
    end_process_now(101);
  }
  CaseSlot& slot = *found;
  const TestDescriptor& desc = slot.test->desc;
  const StopCause cause = stop.overflow      ? StopCause::StackOverflow
                          : stop.signal == 0 ? StopCause::Timeout
                                             : StopCause::Crash;
  const std::string message =
      stop_message(cause, stop.signal, plan_->timeout_seconds.value_or(0), stop.thread_name);
  std::string report =
      failure_report(desc.name, slot.os_thread_id,
                     case_position(desc.source_path, desc.start_line, desc.start_col), message,
                     claim_first_failure_report());
  // The thread took its frames as it stopped; naming them needs allocation, so it is
  // done here rather than in its handler.
  if (stop.traced) report += stopped_thread_backtrace(stop.frames);
  // The threads it started write to standard error from now on; whatever failed there
  // is told in their own reports, and the case fails anyway.
  (void)slot.output.close();
  std::string output;
  if (slot.capture != nullptr) {
    output = slot.output.take();
    output += report;
  } else {
    write_stderr_unbuffered(report);
  }
  std::optional<Duration> run_time;
  if (plan_->measures_times())
    run_time = std::chrono::duration_cast<Duration>(SteadyClock::now() - slot.started);
  const std::optional<Duration> exec_time = plan_->time_limits ? run_time : std::nullopt;
  slot.finished = FinishedTest{desc, TestOutcome::failed(), exec_time, std::move(output), run_time};
  slot.stopped = true;
  return slot.id;
}

// Reports the case finished in `id` and frees the slot; false when fail fast, or a
// stopped case, ends the run here.
bool Driver::collect(std::size_t id) {
  CaseSlot& slot = state_->slots[id];
  bool thread_failed = false;
  // A stopped thread never ends; it stays with the slot and is abandoned with the run.
  if (slot.has_thread && !slot.stopped) {
    slot.has_thread = false;
    // The thread still runs its thread_local destructors: until it has ended the case is
    // running, under its time limit, and a fault there is the case's.
    const std::optional<std::chrono::seconds> timeout = time_limit();
    bool limited = false;
    if (timeout && rescue_armed()) {
      const std::uintptr_t token = state_->rescue[id].token.load();
      const auto left = slot.started + *timeout - SteadyClock::now();
      if (left <= SteadyClock::duration::zero()) rescue_run(RescueKind::Timeout, 0, {&token, 1});
      limited =
          arm_case_time_limit(std::chrono::duration_cast<std::chrono::nanoseconds>(left), token);
    }
    thread_failed = spawner_.join(slot.handle);
    if (limited) disarm_case_time_limit();
  }
  slot.busy = false;
  state_->rescue[id].token.store(0, std::memory_order_release);
  if (!slot.stopped) free_slots_.push_back(id);
  FinishedTest finished = std::move(slot.finished);
  apply_late_failure(finished.outcome, thread_failed);
  const bool failure = finished.outcome.is_failure();
  reports_.finished(slot.test_index, std::move(finished), tally_);
  return !slot.stopped && !(plan_->fail_fast && failure);
}

}  // namespace pell::harness::detail
