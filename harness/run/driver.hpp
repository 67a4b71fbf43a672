// The driver: runs a plan's cases, one new thread per case, and hands each finished case
// to the reports in completion order.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "harness/faults/stops.hpp"
#include "harness/reports/report_writer.hpp"
#include "harness/rescue/journaled_reports.hpp"
#include "harness/rescue/rescue.hpp"
#include "harness/rescue/resume.hpp"
#include "harness/run/plan.hpp"
#include "harness/run/start_config.hpp"
#include "pell/harness/test_case.hpp"

namespace pell::harness::detail {

/// The cases running right now in the run in progress, as "`a`, `b`"; empty outside a
/// run.
std::string running_case_names();

struct RunState;

class Driver {
 public:
  /// Runs `plan`; reports go to `reports` and into `tally`. `abandoned` is set when cases
  /// are left running as the driver is destroyed; they keep the plan alive until they end.
  /// `point` says which cases remain and which were announced already.
  Driver(std::shared_ptr<const RunPlan> plan, ThreadSpawner& spawner, JournaledReports& reports,
         RunTally& tally, bool& abandoned, ResumePoint point);
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;
  /// Cases not collected when the driver stops (fail fast, an error, a program stop) are
  /// abandoned: their threads finish on their own and are never reported.
  ~Driver();

  /// Runs the plan's tests in order; false when fail fast stopped the run.
  bool drive();
  /// Runs the plan's benchmarks one by one on the calling thread.
  void run_benchmarks();
  /// The cases that may be running, for the rescue.
  std::span<RescueSlot> rescue_slots();

 private:
  bool schedule_serial();
  bool schedule_parallel();
  void announce(std::size_t index);
  // The cases still to run, and the plan index of the `n`th.
  std::size_t to_run() const {
    return point_.order.empty() && !point_.resumed ? plan_->tests.size() : point_.order.size();
  }
  std::size_t case_at(std::size_t n) const { return point_.order.empty() ? n : point_.order[n]; }
  std::size_t start(std::size_t index);
  template <class NextDeadline, class OnDeadline>
  std::size_t wait_next(NextDeadline next_deadline, OnDeadline on_deadline);
  std::optional<std::chrono::seconds> time_limit() const;
  void park(std::size_t id);
  std::optional<std::size_t> stopped(const CaseStop& stop);
  bool collect(std::size_t id);

  std::shared_ptr<const RunPlan> plan_;
  ThreadSpawner& spawner_;
  JournaledReports& reports_;
  RunTally& tally_;
  bool& abandoned_;
  std::shared_ptr<RunState> state_;
  std::vector<std::size_t> free_slots_;
  ResumePoint point_;
  std::uintptr_t owners_ = 0;  // owner tokens handed out so far
};

}  // namespace pell::harness::detail
