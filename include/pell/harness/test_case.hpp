// The static description of a test case and the functions a case runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pell/text/language.hpp"

namespace pell::harness {

/// Where a case comes from; chooses its time thresholds and its JUnit class name.
enum class TestKind : std::uint8_t {
  Unit,         ///< a library's own unit test; JUnit class: the name up to its last "::"
  Integration,  ///< a suite's case (every self-registered case); JUnit class "integration"
  Doc,          ///< a documentation example named "PATH - ITEM"; JUnit class: PATH
  Unknown       ///< none of these; JUnit class "unknown"
};

/// Whether a case passes only by failing, and with which message substring.
struct ShouldPanic {
  /// What the case must do to pass.
  enum class Mode : std::uint8_t {
    No,             ///< end normally
    Yes,            ///< fail, with any message
    YesWithMessage  ///< fail with a text message that contains `expected`
  };
  Mode mode = Mode::No;         ///< what passing means for the case
  std::string_view expected{};  ///< only meaningful for YesWithMessage

  /// True for an ordinary case, one that passes by ending normally.
  constexpr bool is_no() const { return mode == Mode::No; }
};

/// The static, immutable description of one case. Its texts are not owned: they must
/// outlive every run.
struct TestDescriptor {
  std::string_view name;  ///< what filters match and reports show; should be unique
  bool ignore = false;    ///< listed, but run only when asked (--ignored, --include-ignored)
  std::optional<std::string_view> ignore_message{};  ///< shown beside an ignored case
  std::string_view source_path{};                    ///< the case's source file; empty: unknown
  /// Where the case's name stands in source_path: lines and columns count from 1, the end
  /// column is one past the name's last character, and 0 means unknown.
  std::uint32_t start_line = 0;
  std::uint32_t start_col = 0;  ///< see start_line
  std::uint32_t end_line = 0;   ///< see start_line
  std::uint32_t end_col = 0;    ///< see start_line
  ShouldPanic should_panic{};   ///< whether the case passes only by failing
  /// A documentation example that must not compile. Only its report line shows it ("compile
  /// fail"); the harness still runs test_fn as for any case.
  bool compile_fail = false;
  /// Compile-only: built but not meant to run. Only its report line shows it ("compile");
  /// the harness still runs test_fn as for any case.
  bool no_run = false;
  TestKind kind = TestKind::Unknown;  ///< where the case comes from
  /// The name is padded to the widest padded name in reports, as benchmark names are.
  bool bench_padded = false;
  /// Runs with no other case beside it: the driver lets the running cases end first.
  bool serial = false;
};

/// What a test function yields: success, or failure with a message.
class TestResult {
 public:
  /// The case passed (unless a check already failed it).
  static TestResult success() { return TestResult{}; }
  /// The case failed. A non-empty `message` is written as its failure report, at the
  /// case's own position, and is what a should-panic case's expected text is looked for
  /// in; an empty one fails the case with no report of its own.
  static TestResult failure(std::string message) {
    TestResult result;
    result.failure_ = std::move(message);
    return result;
  }
  /// True for success.
  bool ok() const { return !failure_.has_value(); }
  /// The failure message; only for a result that is not ok().
  const std::string& message() const { return *failure_; }

 private:
  std::optional<std::string> failure_;
};

/// The summary of one benchmark's samples; times in nanoseconds per iteration.
struct BenchSamples {
  double median_ns = 0;     ///< the median sample
  double deviation_ns = 0;  ///< maximum minus minimum
  double sum_ns = 0;        ///< sum of all samples
  /// Bencher::bytes per iteration at the median time, in MB/s (10^6 bytes) rounded down;
  /// 0 when no bytes were given.
  std::uint64_t mb_per_s = 0;
};

/// Handed to a benchmark function; `iter` times the closure it is given.
class Bencher {
 public:
  /// Bytes processed per iteration, for the MB/s figure (0: none shown).
  std::uint64_t bytes = 0;

  /// Times `body`, a callable taking no arguments whose result is discarded: runs it in
  /// batches, doubled until one batch takes a millisecond or more, then records 50 samples
  /// (see samples()). In one-shot mode it calls `body` once and records nothing.
  template <class F>
  void iter(F&& body);

  /// The samples of the last `iter`, in nanoseconds per iteration.
  const std::vector<double>& samples() const { return samples_; }
  /// True when the bencher only runs the closure once: the harness sets it when a
  /// benchmark runs as a plain test.
  bool one_shot = false;

 private:
  std::vector<double> samples_;
  void record(std::vector<double> samples) { samples_ = std::move(samples); }
  template <class F>
  friend void run_bench_samples(Bencher&, F&&);
};

/// A registered case: its descriptor and exactly one of a test or a benchmark function.
struct TestCase {
  TestDescriptor desc;                   ///< what the case is and how it is shown
  TestResult (*test_fn)() = nullptr;     ///< the test function; null for a benchmark
  void (*bench_fn)(Bencher&) = nullptr;  ///< the benchmark function; null for a test

  /// True for a benchmark.
  constexpr bool is_bench() const { return bench_fn != nullptr; }
};

}  // namespace pell::harness

#include "pell/harness/bencher_impl.hpp"
