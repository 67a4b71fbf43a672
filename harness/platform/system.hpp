// Operating-system services of the driver, behind one small interface.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace pell::harness {

/// The process's own argument vector, as UTF-8 texts; nullopt when the system gives no
/// way to read it (no argument vector from the C library and no /proc).
std::optional<std::vector<std::string>> process_args();

}  // namespace pell::harness

namespace pell::harness::detail {

/// `name` cut to at most `limit` bytes without splitting a UTF-8 character: what an OS
/// that limits thread names keeps of it.
std::string_view os_thread_name(std::string_view name, std::size_t limit);

/// This process's id; async-signal-safe.
std::int64_t current_process_id();

/// The number of logical processors available to the process; 0 when unknown.
std::size_t available_parallelism();

/// The argument vector the C library handed the program, terminated by a null pointer;
/// null where the C library does not say.
char* const* startup_argument_vector();

/// Makes a write to a closed pipe fail with an error instead of ending the process.
void ignore_broken_pipe_signal();

/// Holds closed standard descriptors (0, 1, 2) open on /dev/null, read-only, so that no
/// file the program opens takes their numbers.
void reserve_standard_descriptors();

/// Makes standard output and standard error pass bytes through unchanged (Windows text
/// mode would turn each line feed into a carriage return and a line feed).
void use_binary_standard_streams();
/// Whether use_binary_standard_streams has put them in binary mode (Windows only).
bool standard_streams_binary();

/// Moves standard output aside for a report that must stay whole (JSON, JUnit): returns
/// a descriptor of the report's own on what standard output was, and points descriptor 1
/// (and, on Windows, the process's standard output handle) at standard error, so stray
/// output cannot land inside the document. -1, with nothing changed, when it cannot.
int divert_standard_output();
/// A descriptor of the report's own on what standard output is now, with descriptor 1
/// left as it is, so a case that moves descriptor 1 does not move the report (pretty and
/// terse reports). -1 when it cannot, and on Windows, where the console's colors follow
/// the process's standard output handle.
int duplicate_standard_output();
/// Points descriptor 1 at what `fd` is (a fresh image finishing a run puts standard output
/// back where the run had it). Does nothing on Windows, where a new process is handed the
/// standard handles as they were.
void point_standard_output_at(int fd);
/// Undoes divert_standard_output and duplicate_standard_output: descriptor 1 is the
/// report's again, `report_fd` closed.
void restore_standard_output(int report_fd);
/// How a fresh image of the program finds the report's descriptor: a number the rescue
/// hands over (the descriptor, or its Windows handle), and its way back to a descriptor
/// (-1 when it is not usable).
std::int64_t report_descriptor_handle(int report_fd);
int adopt_report_descriptor(std::int64_t handle);

/// Tells the system that the `size` bytes at `data` (a buffer that grows large, such as a
/// case's captured output) are better mapped in large pages: far fewer page faults as it
/// fills. Does nothing where there is no such advice.
void advise_large_buffer(void* data, std::size_t size);

/// Finished cases on their way from the case threads to the driver: many threads push,
/// the driver pops.
class ResultQueue {
 public:
  using Clock = std::chrono::steady_clock;

  /// Room for `capacity` entries at once; pushing never allocates.
  explicit ResultQueue(std::size_t capacity);
  ~ResultQueue();
  ResultQueue(const ResultQueue&) = delete;
  ResultQueue& operator=(const ResultQueue&) = delete;

  /// Queues a finished case and wakes the driver. At most `capacity` entries may be
  /// queued at once.
  void push(std::size_t index) noexcept;
  /// The oldest queued case; waits for one until `deadline` (for ever without one).
  /// nullopt when the deadline passed first, or a wake came.
  std::optional<std::size_t> pop(std::optional<Clock::time_point> deadline);
  /// Ends the driver's wait in pop at once, with nothing popped: a case thread stopped.
  /// A signal handler may call it. Where that cannot be done safely it does nothing,
  /// and the driver notices the stop at its next look.
  void wake() noexcept;

 private:
  // The lock and wake-up are the platform's (Win32 primitives on Windows, where a mingw
  // toolchain with the win32 thread model has no std::mutex), kept out of this header.
  struct Sync;
  std::unique_ptr<Sync> sync_;
  // A ring: `count_` entries starting at `head_`.
  std::vector<std::size_t> items_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;

  void push_locked(std::size_t index) noexcept;
  std::size_t pop_locked() noexcept;
};

}  // namespace pell::harness::detail
