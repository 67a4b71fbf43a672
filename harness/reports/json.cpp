// The JSON report: one object per event, each on a line of its own.
#include <string>

#include "harness/reports/writers.hpp"

namespace pell::harness::reports {

namespace {

// Builds the members of one object in order.
class Members {
 public:
  // The value passes through json_string, which adds the quotes and escapes. Callers hand over the
  // bare text.
  Members& text(std::string_view key, std::string_view value) {
    return raw(key, json_string(value));
  }
  // Integers are written in full, without going through double, so a 64-bit seed keeps all its
  // digits.
  Members& number(std::string_view key, std::uint64_t value) {
    return raw(key, std::to_string(value));
  }
  Members& boolean(std::string_view key, bool value) { return raw(key, value ? "true" : "false"); }
  // float_number turns an infinity or NaN into null, which keeps the object valid JSON.
  Members& decimal(std::string_view key, double value) { return raw(key, float_number(value)); }
  // Neither key nor value is escaped here: the key must be a plain literal and the value finished
  // JSON. The other adders all end in this one, so separators are handled in one place.
  Members& raw(std::string_view key, std::string_view value) {
    // An empty body marks the first member, which takes no separator. text("type", "suite") then
    // number("test_count", 3) gives "type": "suite", "test_count": 3.
    if (!body_.empty()) body_ += ", ";
    body_ += '"';
    body_ += key;
    body_ += "\": ";
    body_ += value;
    return *this;
  }
  // The reference lives only as long as the builder. Passing it from a temporary Members straight
  // into write_line works because the temporary lasts until the end of that full expression.
  const std::string& body() const { return body_; }

 private:
  std::string body_;
};

}  // namespace

JsonReport::JsonReport(ReportOutput& out, const WriterSettings& settings)
    : out_(out), settings_(settings) {}

// Puts the braces round finished members and sends the object in a single write, then flushes so a
// reader sees each event as it happens. Line breaks inside string values were escaped earlier, so
// the only raw one is at the end.
std::error_code JsonReport::write_line(std::string_view members) {
  std::string line = "{ ";
  line += members;
  line += " }\n";
  if (auto error = out_.write(line)) return error;
  return out_.flush();
}

std::error_code JsonReport::begin_listing() {
  return write_line(Members().text("type", "suite").text("event", "discovery").body());
}

// Each entry has the same set of keys: a case without an ignore message gets an empty string
// instead of a missing member.
std::error_code JsonReport::list_entry(const TestDescriptor& desc, std::string_view kind_word) {
  return write_line(Members()
                        .text("type", kind_word)
                        .text("event", "discovered")
                        .text("name", desc.name)
                        .boolean("ignore", desc.ignore)
                        .text("ignore_message", desc.ignore_message.value_or(""))
                        .text("source_path", desc.source_path)
                        .number("start_line", desc.start_line)
                        .number("start_col", desc.start_col)
                        .number("end_line", desc.end_line)
                        .number("end_col", desc.end_col)
                        .body());
}

// The total is tests plus benchmarks. The ignored count stands beside it and is not added: 5
// tests, 2 benchmarks and 1 ignored give a total of 7.
std::error_code JsonReport::end_listing(std::size_t tests, std::size_t benchmarks,
                                        std::size_t ignored) {
  return write_line(Members()
                        .text("type", "suite")
                        .text("event", "completed")
                        .number("tests", tests)
                        .number("benchmarks", benchmarks)
                        .number("total", tests + benchmarks)
                        .number("ignored", ignored)
                        .body());
}

std::error_code JsonReport::begin_run(std::size_t total, std::optional<std::uint64_t> seed) {
  Members members;
  members.text("type", "suite").text("event", "started").number("test_count", total);
  // The member is left out when no seed was given, so its presence tells a reader that the order
  // can be repeated.
  if (seed) members.number("shuffle_seed", *seed);
  return write_line(members.body());
}

std::error_code JsonReport::test_starting(const TestDescriptor& desc) {
  return write_line(
      Members().text("type", "test").text("event", "started").text("name", desc.name).body());
}

// A "timeout" event carries no verdict; the outcome is written by test_finished.
std::error_code JsonReport::test_running_long(const TestDescriptor& desc) {
  return write_line(
      Members().text("type", "test").text("event", "timeout").text("name", desc.name).body());
}

std::error_code JsonReport::test_finished(const FinishedTest& test) {
  const TestOutcome& outcome = test.outcome;
  Members members;
  // Benchmarks take their own path: the object has type "bench" with no event, and neither time
  // nor captured output is added.
  if (outcome.kind == TestOutcome::Kind::Bench) {
    members.text("type", "bench")
        .text("name", test.desc.name)
        .decimal("median", outcome.bench.median_ns)
        .decimal("deviation", outcome.bench.deviation_ns);
    // Zero stands for no throughput figure, so the member is omitted.
    if (outcome.bench.mb_per_s != 0) members.number("mib_per_second", outcome.bench.mb_per_s);
    return write_line(members.body());
  }
  // The default covers Failed, FailedWithMessage and TimeFailed; only the two other outcomes
  // replace it.
  std::string_view event = "failed";
  if (outcome.kind == TestOutcome::Kind::Ok) event = "ok";
  if (outcome.kind == TestOutcome::Kind::Ignored) event = "ignored";
  members.text("type", "test").text("name", test.desc.name).text("event", event);
  if (test.exec_time) members.decimal("exec_time", seconds(*test.exec_time));
  // Output of a passing case appears only when asked for. For other outcomes it is written
  // whenever there is some.
  if (!test.output.empty() && (settings_.show_output || outcome.kind != TestOutcome::Kind::Ok)) {
    members.text("stdout", test.output);
  }
  if (outcome.kind == TestOutcome::Kind::FailedWithMessage)
    members.text("message", outcome.message);
  if (outcome.kind == TestOutcome::Kind::TimeFailed) members.text("reason", "time limit exceeded");
  // A case has one outcome kind, so this "message" and the one for a failure never meet in the
  // same object.
  if (outcome.kind == TestOutcome::Kind::Ignored && test.ignore_reason()) {
    members.text("message", *test.ignore_reason());
  }
  return write_line(members.body());
}

std::error_code JsonReport::end_run(const RunTally& tally) {
  Members members;
  // The verdict depends on the failed count alone, which also includes cases that ran past their
  // time limit.
  members.text("type", "suite")
      .text("event", tally.failed == 0 ? "ok" : "failed")
      .number("passed", tally.passed)
      .number("failed", tally.failed)
      .number("ignored", tally.ignored)
      .number("measured", tally.measured)
      .number("filtered_out", tally.filtered_out);
  if (tally.suite_time) members.decimal("exec_time", seconds(*tally.suite_time));
  return write_line(members.body());
}

}  // namespace pell::harness::reports
