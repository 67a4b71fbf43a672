// The seam where a test of the harness reaches into a start: the thread spawner, the
// outputs and the clocks a run uses (StartConfig), and the start operations taking them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "harness/options/options.hpp"
#include "harness/reports/report_output.hpp"
#include "pell/harness/run.hpp"
#include "pell/harness/test_case.hpp"

namespace pell::harness {

/// A thread the driver asks for. The request stays valid until `entry` returns; the thread
/// must not touch it after that.
struct ThreadSpec {
  std::string_view name;       ///< the case name; the OS name is cut where the OS limits it
  std::size_t stack_size = 0;  ///< bytes
  void (*entry)(void*) = nullptr;
  void* arg = nullptr;
};

/// Starts the threads that run cases; a test may put in one that refuses.
class ThreadSpawner {
 public:
  virtual ~ThreadSpawner() = default;
  /// Starts `spec.entry(spec.arg)` on a new, named thread and stores its handle, or
  /// returns the system's refusal: std::errc::resource_unavailable_try_again when a
  /// thread limit is reached (the driver then runs the case itself).
  virtual std::error_code spawn(const ThreadSpec& spec, std::uintptr_t& handle) = 0;
  /// Waits for a started thread to end; true when it ended by a failure that left
  /// `entry`.
  virtual bool join(std::uintptr_t handle) = 0;
  /// Lets a started thread end on its own; its handle is not used again.
  virtual void detach(std::uintptr_t handle) = 0;
};

/// The operating system's threads: pthreads, or Win32 threads on Windows.
ThreadSpawner& os_thread_spawner();

/// What a test of the harness may put in for a start (threads, clocks, outputs); a program
/// uses the defaults.
struct StartConfig {
  /// A parallel run reports a case still running this long after its start, once.
  std::uint64_t long_running_seconds = 60;
  /// Starts case threads; null for os_thread_spawner().
  ThreadSpawner* spawner = nullptr;
  /// The wall clock that seeds a shuffle without a seed; empty for the system clock.
  std::function<std::chrono::system_clock::time_point()> wall_clock{};
  /// Where the report, the help and the listing go; null for standard output (colored
  /// as the terminal allows).
  ReportOutput* report_output = nullptr;
  /// Where refusals, I/O errors and program stops go; null for standard error.
  ReportOutput* diagnostics = nullptr;
};

/// Lists or runs `registry` as `args` and `env` say; returns the exit status (0 or 101).
/// Reports and diagnostics go where `config` says. Everything the run needs from the
/// environment is read through `env`.
int run_tests(std::span<const std::string> args, const EnvLookup& env,
              std::span<const TestCase* const> registry, const StartConfig& config = {});

/// run_registered_tests with driver knobs (for suites that test the harness itself).
[[noreturn]] void run_registered_tests(const TestCase* const* registry, std::size_t length,
                                       const StartConfig& config);

/// Permutes `tests` as the seeded shuffle does: the same seed over the same names in the
/// same order always gives the same order.
void shuffle_order(std::uint64_t seed, std::span<TestCase> tests);
/// The same over the entries of a run plan.
void shuffle_order(std::uint64_t seed, std::span<const TestCase*> tests);

}  // namespace pell::harness
