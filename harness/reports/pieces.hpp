// Text pieces shared by the report writers. Private to the report writers.
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "harness/reports/outcome.hpp"
#include "harness/reports/report_output.hpp"

namespace pell::harness::reports {

/// Color numbers the writers use.
enum Color : int { Red = 1, Green = 2, Yellow = 3, Cyan = 6 };

/// A duration in seconds as a 64-bit float, written in the shortest form that reads back
/// as the same float, without exponent and without a trailing ".0". Non-finite values
/// (never a duration, possibly a benchmark figure) become "null" so JSON stays valid.
std::string float_number(double value);

/// A duration in seconds as a 64-bit float.
double seconds(Duration time);

/// "0.004s": seconds with exactly three decimals.
std::string case_time(Duration time);

/// "0.05s": seconds with exactly two decimals.
std::string suite_time(Duration time);

/// Nanoseconds in groups of thousands, the units group with two decimals ("1,234.50").
std::string grouped_nanoseconds(double ns);

/// The median, " ns/iter (+/- ", the deviation, ")" and the throughput when not zero.
std::string bench_text(const BenchSamples& bench);

/// The name, padded for benchmark display when the descriptor asks for it.
std::string display_name(const TestDescriptor& desc, std::size_t bench_name_width);

/// "test NAME[ - MODE] ... ".
std::string name_prefix(const TestDescriptor& desc, std::size_t bench_name_width);

/// A JSON string literal of `text`, quotes included, after lossy UTF-8 decoding.
std::string json_string(std::string_view text);

/// Standard output as the streaming writers use it: every piece is flushed as it is
/// written (so output a case prints with capture off can split a line, as users of these
/// formats expect); an output that holds its bytes until a flush then writes a colored
/// piece — color, word, reset — in one system call. Colored pieces are colored only
/// when the writer uses color.
class PieceWriter {
 public:
  PieceWriter(ReportOutput& out, bool use_color) : out_(out), use_color_(use_color) {}

  /// Writes `text` and flushes.
  std::error_code put(std::string_view text);
  /// Writes `text` in `color` (when color is used) and flushes.
  std::error_code put_colored(std::string_view text, int color);
  /// The same without the flush: the pieces of one line reach the output together, in one
  /// system call, with the put that ends the line.
  std::error_code add(std::string_view text) { return out_.write(text); }
  std::error_code add_colored(std::string_view text, int color);

 private:
  ReportOutput& out_;
  bool use_color_;
};

/// Adds "test NAME[ - MODE] ... " to the line being built, without building it apart.
std::error_code add_name_prefix(PieceWriter& out, const TestDescriptor& desc,
                                std::size_t bench_name_width);

/// A section with title `title` over `cases`: their output blocks, then their names.
std::error_code write_section(PieceWriter& out, std::string_view title,
                              const std::vector<TalliedCase>& cases);

/// The summary: "\ntest result: ", the result word, the counts, the suite time, "\n\n".
std::error_code write_summary(PieceWriter& out, const RunTally& tally);

/// "\nrunning N test(s)[ (shuffle seed: S)]\n".
std::string run_header(std::size_t total, std::optional<std::uint64_t> seed);

/// "test NAME has been running for over N seconds\n".
std::string long_running_notice(const TestDescriptor& desc, std::uint64_t seconds);

/// "NAME: KIND\n".
std::string listing_line(const TestDescriptor& desc, std::string_view kind_word);

/// The log-file line of a finished case ("ok NAME <0.001s>"), line break included.
std::string log_line(const FinishedTest& test);

}  // namespace pell::harness::reports
