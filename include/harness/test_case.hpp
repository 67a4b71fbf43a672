// The static description of a test case and the functions a case runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/language.hpp"

namespace pell::harness {

/// Where a case comes from; chooses its time thresholds and its JUnit class name.
enum class TestKind : std::uint8_t { Unit, Integration, Doc, Unknown };

/// Whether a case passes only by failing, and with which message substring.
struct ShouldPanic {
  enum class Mode : std::uint8_t { No, Yes, YesWithMessage };
  Mode mode = Mode::No;
  std::string_view expected{};  ///< only meaningful for YesWithMessage

  constexpr bool is_no() const { return mode == Mode::No; }
};

/// The static, immutable description of one case.
struct TestDescriptor {
  std::string_view name;
  bool ignore = false;
  std::optional<std::string_view> ignore_message{};
  std::string_view source_path{};
  std::uint32_t start_line = 0;
  std::uint32_t start_col = 0;
  std::uint32_t end_line = 0;
  std::uint32_t end_col = 0;
  ShouldPanic should_panic{};
  bool compile_fail = false;
  bool no_run = false;  ///< compile-only: built but never run
  TestKind kind = TestKind::Unknown;
  bool bench_padded = false;  ///< name padded for benchmark display
};

/// What a test function yields: success, or failure with a message.
class TestResult {
 public:
  static TestResult success() { return TestResult{}; }
  static TestResult failure(std::string message) {
    TestResult result;
    result.failure_ = std::move(message);
    return result;
  }
  bool ok() const { return !failure_.has_value(); }
  const std::string& message() const { return *failure_; }

 private:
  std::optional<std::string> failure_;
};

/// Measurements of one benchmark, in nanoseconds per iteration.
struct BenchSamples {
  double median_ns = 0;
  double deviation_ns = 0;  ///< maximum minus minimum
  double sum_ns = 0;        ///< sum of all samples
  std::uint64_t mb_per_s = 0;
};

/// Handed to a benchmark function; `iter` times the closure it is given.
class Bencher {
 public:
  /// Bytes processed per iteration, for the MB/s figure (0: none shown).
  std::uint64_t bytes = 0;

  template <class F>
  void iter(F&& body);

  /// The samples of the last `iter`, in nanoseconds per iteration.
  const std::vector<double>& samples() const { return samples_; }
  /// True when the bencher only runs the closure once (a one-shot test).
  bool one_shot = false;

 private:
  std::vector<double> samples_;
  void record(std::vector<double> samples) { samples_ = std::move(samples); }
  template <class F>
  friend void run_bench_samples(Bencher&, F&&);
};

/// A registered case: its descriptor and exactly one of a test or a benchmark function.
struct TestCase {
  TestDescriptor desc;
  TestResult (*test_fn)() = nullptr;
  void (*bench_fn)(Bencher&) = nullptr;

  constexpr bool is_bench() const { return bench_fn != nullptr; }
};

}  // namespace pell::harness

#include "harness/bencher_impl.hpp"
