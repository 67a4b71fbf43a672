// The exit guard: an exit during a run fails the case that asked for it.
#include "harness/rescue/exit_guard.hpp"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "harness/faults/handlers.hpp"
#include "harness/platform/system.hpp"
#include "harness/rescue/rescue.hpp"

namespace pell::harness::detail {

namespace {

// Registers one handler for std::exit and std::quick_exit and lets a phase decide what it does.
// The run arms the guard, closes it and, where the process goes on, disarms it; the handler reads
// that phase together with the thread flag and the process id. An exit in the running phase first
// asks for a rescue; if that call returns, the handler itself names the running cases and ends the
// process.
enum GuardPhase : int { kGuardIdle, kGuardRunning, kGuardClosing };
std::atomic<int> guard_phase{kGuardIdle};
std::atomic<std::int64_t> guard_pid{0};
std::atomic<std::string (*)()> running_case_list{nullptr};
thread_local bool finishes_run = false;  // the thread that ends the run and the process

void on_early_exit() {
  // A child a case forked ends as it asked.
  if (current_process_id() != guard_pid.load()) return;
  const int phase = guard_phase.load();
  if (phase == kGuardIdle) return;
  if (phase == kGuardClosing) {
    if (finishes_run) return;
    park_current_thread();
  }
  rescue_run(RescueKind::Exit, 0);
  // Several threads may exit at once: the exchange gives the report to the one that still finds
  // kGuardRunning.
  if (guard_phase.exchange(kGuardIdle) != kGuardRunning) return;
  std::string line =
      "\nerror: the process was ended (std::exit or std::quick_exit) while the run was in progress";
  std::string (*const list)() = running_case_list.load();
  const std::string running = list != nullptr ? list() : std::string();
  line += running.empty() ? std::string(" and no case was running") : "; cases running: " + running;
  line += "; exit status 101\n";
  std::fflush(stdout);
  write_stderr_unbuffered(line);
  end_process_now(101);
}

}  // namespace

void install_exit_guard(std::string (*running_cases)()) {
  running_case_list.store(running_cases);
  // The static initializer runs once, so a later run replaces the list function without
  // registering the handler twice.
  static const bool installed = [] {
    std::atexit(on_early_exit);
#if !defined(_WIN32) || defined(_UCRT)
    std::at_quick_exit(on_early_exit);
#endif
    return true;
  }();
  static_cast<void>(installed);
}

void arm_exit_guard() {
  finishes_run = true;
  guard_pid.store(current_process_id());
  guard_phase.store(kGuardRunning);
}

void close_exit_guard() { guard_phase.store(kGuardClosing); }

void disarm_exit_guard() { guard_phase.store(kGuardIdle); }

}  // namespace pell::harness::detail
