// Text pieces shared by the report writers.
#include "harness/reports/pieces.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "pell/text/utf8.hpp"

namespace pell::harness::reports {

namespace {

// The largest double has 309 digits before the point, so with the small precisions used here the
// buffer always suffices. to_chars ignores the locale, so the separator is always a point.
std::string fixed(double value, int precision) {
  char buffer[400];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
  return std::string(buffer, result.ptr);
}

}  // namespace

std::string float_number(double value) {
  if (!std::isfinite(value)) return "null";
  char buffer[400];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

// Whole seconds and the remainder are converted apart, because a nanosecond count above 2^53,
// about 104 days, no longer fits a double exactly. 1,500,000,000 ns becomes 1 + 0.5.
double seconds(Duration time) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(time);
  const auto rest = time - whole;
  return static_cast<double>(whole.count()) + static_cast<double>(rest.count()) / 1e9;
}

std::string case_time(Duration time) { return fixed(seconds(time), 3) + "s"; }

std::string suite_time(Duration time) { return fixed(seconds(time), 2) + "s"; }

std::string grouped_nanoseconds(double ns) {
  // Timings are never negative; odd values are shown as zero.
  if (!(ns >= 0) || !std::isfinite(ns)) ns = 0;
  // Round once, then group the digits: rounding the units group on its own would turn
  // 1999.999 into "1,1000.00".
  const std::string rounded = fixed(ns, 2);
  // With two decimals requested there is always a point, so find cannot fail.
  const std::size_t point = rounded.find('.');
  const std::string digits = rounded.substr(0, point);
  std::string out;
  // Separators before the thousands, millions and billions; everything above 10^9 is
  // one group.
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // Counts the digits still to come, this one included. For 1234567.89 the commas fall at rest 6
    // and rest 3, giving "1,234,567.89"; a 13-digit number starts with a four-digit group, as in
    // "1234,567,890,123.00".
    const std::size_t rest = digits.size() - i;
    if (i != 0 && (rest == 3 || rest == 6 || rest == 9)) out += ',';
    out += digits[i];
  }
  return out + rounded.substr(point);
}

std::string bench_text(const BenchSamples& bench) {
  std::string median = grouped_nanoseconds(bench.median_ns);
  // Right-aligns the median: "1,234.50" has 8 characters and gets 6 spaces. The test is needed
  // because the subtraction is unsigned and would wrap for a longer median.
  if (median.size() < 14) median.insert(0, 14 - median.size(), ' ');
  std::string text = median + " ns/iter (+/- " + grouped_nanoseconds(bench.deviation_ns) + ")";
  if (bench.mb_per_s != 0) text += " = " + std::to_string(bench.mb_per_s) + " MB/s";
  return text;
}

// Pads only cases marked for it, and never cuts a name that is wider than the column.
std::string display_name(const TestDescriptor& desc, std::size_t bench_name_width) {
  std::string name(desc.name);
  if (desc.bench_padded && name.size() < bench_name_width)
    name.append(bench_name_width - name.size(), ' ');
  return name;
}

namespace {

// " - MODE" after the name of a case that is not simply run.
std::string_view mode_suffix(const TestDescriptor& desc) {
  // The order decides when several flags are set: an ignored case gets no suffix at all, and an
  // expected panic wins over the compile modes.
  if (desc.ignore) return {};
  if (!desc.should_panic.is_no()) return " - should panic";
  if (desc.compile_fail) return " - compile fail";
  if (desc.no_run) return " - compile";
  return {};
}

// The comparison comes before the subtraction, since both sizes are unsigned and a long name would
// otherwise give a huge padding.
std::size_t name_padding(const TestDescriptor& desc, std::size_t bench_name_width) {
  return desc.bench_padded && desc.name.size() < bench_name_width
             ? bench_name_width - desc.name.size()
             : 0;
}

}  // namespace

// Gives, for example, "test a::b - should panic ... ". The padding sits between name and suffix.
std::string name_prefix(const TestDescriptor& desc, std::size_t bench_name_width) {
  // Built in one buffer: every case's line starts with it.
  std::string prefix;
  prefix.reserve(desc.name.size() + bench_name_width + 24);
  prefix += "test ";
  prefix += desc.name;
  prefix.append(name_padding(desc, bench_name_width), ' ');
  prefix += mode_suffix(desc);
  prefix += " ... ";
  return prefix;
}

// Produces the same text as name_prefix, but straight into the writer and stopping at the first
// error. A change to the layout must be made in both.
std::error_code add_name_prefix(PieceWriter& out, const TestDescriptor& desc,
                                std::size_t bench_name_width) {
  if (auto error = out.add("test ")) return error;
  if (auto error = out.add(desc.name)) return error;
  // The padding string is built only when there is something to pad.
  if (const std::size_t padding = name_padding(desc, bench_name_width); padding != 0) {
    if (auto error = out.add(std::string(padding, ' '))) return error;
  }
  if (const std::string_view suffix = mode_suffix(desc); !suffix.empty()) {
    if (auto error = out.add(suffix)) return error;
  }
  return out.add(" ... ");
}

std::string json_string(std::string_view text) {
  // Invalid UTF-8 is replaced before escaping, so the loop can copy bytes from 0x80 up unchanged
  // and keep multi-byte characters whole.
  const std::string valid = utf8::lossy(text);
  std::string out = "\"";
  for (const char c : valid) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default: {
        // char may be signed; without the cast a byte such as 0xC3 would be negative and pass for
        // a control character.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(byte));
          out += buffer;
        } else {
          out += c;
        }
      }
    }
  }
  out += '"';
  return out;
}

// Writes and flushes, so the text shows at once; a failed write returns before the flush.
std::error_code PieceWriter::put(std::string_view text) {
  if (auto error = out_.write(text)) return error;
  return out_.flush();
}

std::error_code PieceWriter::put_colored(std::string_view text, int color) {
  if (auto error = add_colored(text, color)) return error;
  return out_.flush();
}

// Does not flush, which lets a caller join several pieces; put_colored is the flushing form.
// Without color the text is sent with no color calls round it.
std::error_code PieceWriter::add_colored(std::string_view text, int color) {
  if (!use_color_) return out_.write(text);
  if (auto error = out_.set_foreground(color)) return error;
  if (auto error = out_.write(text)) return error;
  return out_.reset();
}

// Prints the heading twice: first above the captured outputs, then above the list of names.
std::error_code write_section(PieceWriter& out, std::string_view title,
                              const std::vector<TalliedCase>& cases) {
  std::string heading = "\n";
  heading += title;
  heading += ":\n";
  if (auto error = out.put(heading)) return error;
  std::string blocks;
  for (const auto& [desc, output] : cases) {
    // A case without output gets no block but still appears in the list of names below.
    if (output.empty()) continue;
    blocks += "---- " + std::string(desc.name) + " stdout ----\n" + utf8::lossy(output) + "\n";
  }
  if (!blocks.empty()) {
    if (auto error = out.put("\n" + blocks)) return error;
  }
  if (auto error = out.put(heading)) return error;
  std::vector<std::string_view> names;
  names.reserve(cases.size());
  // The names are views into the descriptors in cases, which stay put during the call. Sorting the
  // views leaves the tally's own order alone, so the blocks above keep the order in which cases
  // were filed.
  for (const auto& entry : cases) names.push_back(entry.first.name);
  std::sort(names.begin(), names.end());
  std::string list;
  for (const std::string_view name : names) list += "    " + std::string(name) + "\n";
  // With no cases only the headings are printed, and the empty list is not sent.
  return list.empty() ? std::error_code{} : out.put(list);
}

// Goes out in three parts because only the verdict in the middle is colored.
std::error_code write_summary(PieceWriter& out, const RunTally& tally) {
  if (auto error = out.put("\ntest result: ")) return error;
  const bool ok = tally.failed == 0;
  if (auto error = out.put_colored(ok ? "ok" : "FAILED", ok ? Green : Red)) return error;
  std::string counts = ". " + std::to_string(tally.passed) + " passed; " +
                       std::to_string(tally.failed) + " failed; " + std::to_string(tally.ignored) +
                       " ignored; " + std::to_string(tally.measured) + " measured; " +
                       std::to_string(tally.filtered_out) + " filtered out";
  // The time is added only when the tally has one, with two decimals, as in "; finished in 0.12s".
  if (tally.suite_time) counts += "; finished in " + suite_time(*tally.suite_time);
  counts += "\n\n";
  return out.put(counts);
}

// Only a total of exactly 1 takes the singular, so an empty run reads "running 0 tests".
std::string run_header(std::size_t total, std::optional<std::uint64_t> seed) {
  std::string text = "\nrunning " + std::to_string(total) + (total == 1 ? " test" : " tests");
  if (seed) text += " (shuffle seed: " + std::to_string(*seed) + ")";
  return text + "\n";
}

// The seconds are the caller's figure, printed as given; nothing is measured here.
std::string long_running_notice(const TestDescriptor& desc, std::uint64_t seconds) {
  return "test " + std::string(desc.name) + " has been running for over " +
         std::to_string(seconds) + " seconds\n";
}

// Gives lines such as "a::b: test", name first.
std::string listing_line(const TestDescriptor& desc, std::string_view kind_word) {
  return std::string(desc.name) + ": " + std::string(kind_word) + "\n";
}

}  // namespace pell::harness::reports
