// How a case ended, and the running tally of a test run with how a case enters it.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pell/harness/test_case.hpp"
#include "pell/text/language.hpp"

namespace pell::harness {

/// One compact enum for every way a case can end.
struct TestOutcome {
  enum class Kind : std::uint8_t {
    Ok,
    Failed,             ///< ended by a failure it was not expected to have
    FailedWithMessage,  ///< should-panic mismatches and late failures; see `message`
    Ignored,
    Bench,       ///< benchmark result; see `bench`
    TimeFailed,  ///< passed, but ran past the critical time with --ensure-time
  };
  Kind kind = Kind::Ok;
  std::string message{};  ///< FailedWithMessage; Ignored at run time (PELL_SKIP): the reason
  BenchSamples bench{};   ///< Bench only

  static TestOutcome ok() { return {}; }
  static TestOutcome failed() { return {Kind::Failed}; }
  static TestOutcome failed_with(std::string m) { return {Kind::FailedWithMessage, std::move(m)}; }
  static TestOutcome ignored() { return {Kind::Ignored}; }
  static TestOutcome skipped(std::string reason) { return {Kind::Ignored, std::move(reason)}; }
  static TestOutcome time_failed() { return {Kind::TimeFailed}; }
  static TestOutcome benchmark(BenchSamples s) { return {Kind::Bench, {}, s}; }

  bool is_failure() const {
    return kind == Kind::Failed || kind == Kind::FailedWithMessage || kind == Kind::TimeFailed;
  }
};

using Duration = std::chrono::nanoseconds;

/// A case as the driver hands it to the report writer.
struct FinishedTest {
  TestDescriptor desc;  ///< with the ignore flag as selection left it
  TestOutcome outcome;
  std::optional<Duration> exec_time{};  ///< only with time limits, and only when the case ran
  std::string output{};                 ///< captured bytes; empty without capture
  /// How long the case ran, whenever the run measures it (time limits, or an
  /// XML_OUTPUT_FILE document, which gives every case a time); only when the case ran.
  std::optional<Duration> run_time{};

  /// Why an ignored case was not run: the reason it was skipped with at run time, else
  /// the one it was declared with.
  std::optional<std::string_view> ignore_reason() const {
    if (outcome.kind == TestOutcome::Kind::Ignored && !outcome.message.empty())
      return outcome.message;
    return desc.ignore_message;
  }
};

/// A case's captured output as the tally keeps it: a copy of its own, or a view of a copy
/// that lives as long as the process (the journal's), so a large run holds it once.
class CaseText {
 public:
  CaseText() = default;
  CaseText(std::string owned) : owned_(std::move(owned)) {}  // NOLINT: a string is a text
  CaseText(const char* owned) : owned_(owned) {}             // NOLINT: so is a literal
  static CaseText borrowed(std::string_view lasting) {
    CaseText text;
    text.borrowed_ = lasting.data();
    text.size_ = lasting.size();
    return text;
  }

  std::string_view view() const {
    return borrowed_ != nullptr ? std::string_view(borrowed_, size_) : std::string_view(owned_);
  }
  operator std::string_view() const { return view(); }  // NOLINT: read as text
  bool empty() const { return view().empty(); }
  friend bool operator==(const CaseText& text, std::string_view other) {
    return text.view() == other;
  }

 private:
  std::string owned_;
  const char* borrowed_ = nullptr;
  std::size_t size_ = 0;
};

/// A case and its captured output, as the tally's lists keep them.
using TalliedCase = std::pair<TestDescriptor, CaseText>;

/// Counts and lists owned by the driver.
struct RunTally {
  std::size_t total = 0;
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t ignored = 0;
  std::size_t filtered_out = 0;
  std::size_t measured = 0;
  /// Ok cases, only while `keep_successes`: just a run that shows the output of passing
  /// cases reads them, and a large run would otherwise hold every case twice.
  std::vector<TalliedCase> successes;
  std::vector<TalliedCase> failures;
  std::vector<TalliedCase> time_failures;
  std::vector<TalliedCase> ignored_cases;
  std::optional<Duration> suite_time;
  std::size_t listed_tests = 0;
  std::size_t listed_benchmarks = 0;
  std::size_t listed_ignored = 0;
  bool keep_successes = true;
};

namespace detail {

/// Counts `test` and files its descriptor and output in the list its outcome belongs to.
/// `lasting`, when given, is a copy of the output that lives as long as the process: a
/// passing case's output is then kept as a view of it.
void tally_update(RunTally& tally, FinishedTest&& test,
                  std::optional<std::string_view> lasting = std::nullopt);

}  // namespace detail

}  // namespace pell::harness
