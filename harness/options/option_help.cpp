// The help text of a test program, laid out from the option table.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/options/command_line.hpp"
#include "harness/options/options.hpp"
#include "pell/text/ascii.hpp"
#include "pell/text/utf8.hpp"

namespace pell::harness {

namespace {

using options_detail::option_table;
using options_detail::OptionSpec;
using options_detail::Takes;

constexpr std::size_t kDescriptionColumn = 24;
constexpr std::size_t kDescriptionWidth = 54;

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::vector<std::string> wrap_description(std::string_view description) {
  std::vector<std::string> lines;
  std::string_view rest = ascii::trim(description);
  while (true) {
    std::size_t end = rest.find('\n');
    std::string_view stored = rest.substr(0, end);
    std::string current;
    std::size_t start = 0;
    while (start < stored.size()) {
      while (start < stored.size() && ascii::is_space(stored[start])) ++start;
      std::size_t stop = start;
      while (stop < stored.size() && !ascii::is_space(stored[stop])) ++stop;
      if (stop == start) break;
      std::string_view word = stored.substr(start, stop - start);
      if (current.empty()) {
        current = word;
      } else if (char_count(current) + 1 + char_count(word) <= kDescriptionWidth) {
        current += ' ';
        current += word;
      } else {
        lines.push_back(std::move(current));
        current = word;
      }
      start = stop;
    }
    if (!current.empty()) lines.push_back(std::move(current));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return lines;
}

std::string option_block(const OptionSpec& spec) {
  std::string row = "    ";
  if (spec.short_name != '\0') {
    row += '-';
    row += spec.short_name;
    row += spec.long_name.empty() ? " " : ", ";
  } else {
    row += "    ";
  }
  if (!spec.long_name.empty()) {
    row += "--";
    row += spec.long_name;
    row += ' ';
  }
  if (spec.takes != Takes::Nothing) row += spec.value_name;
  const std::string indent(kDescriptionColumn, ' ');
  if (row.size() < kDescriptionColumn) {
    row.append(kDescriptionColumn - row.size(), ' ');
  } else {
    row += '\n';
    row += indent;
  }
  std::vector<std::string> lines = wrap_description(spec.description);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) {
      row += '\n';
      row += indent;
    }
    row += lines[i];
  }
  return row;
}

constexpr std::string_view kExplanation =
    "The FILTER string is tested against the name of all tests, and only those\n"
    "tests whose names contain the filter are run. Multiple filter strings may\n"
    "be passed, which will run all tests matching any of the filters.\n"
    "\n"
    "By default, all tests are run in parallel. This can be altered with the\n"
    "--test-threads flag when running tests (set it to 1).\n"
    "\n"
    "By default, the tests are run in alphabetical order. Use --shuffle to run\n"
    "the tests in random order. Pass the generated \"shuffle seed\" to\n"
    "--shuffle-seed to run the tests in the same order again. Note that\n"
    "--shuffle and --shuffle-seed do not affect whether the tests are run in\n"
    "parallel.\n"
    "\n"
    "All tests have their standard output and standard error captured by default.\n"
    "This can be overridden with the --no-capture flag to a value other than \"0\".\n"
    "Logging is not captured by default.\n"
    "\n"
    "Test Attributes:\n"
    "\n"
    "    `test_fn`      - A TestCase whose test_fn is set is a plain test: the\n"
    "                     function takes no arguments and returns a TestResult.\n"
    "    `bench_fn`     - A TestCase whose bench_fn is set is a benchmark: the\n"
    "                     function takes one argument, a harness::Bencher&.\n"
    "    `should_panic` - Set on a test, the test passes only if it fails. An\n"
    "                     optional expected message must be contained in the\n"
    "                     failure text.\n"
    "    `ignore`       - A test with this field set is skipped in normal runs;\n"
    "                     run it with --ignored or --include-ignored.\n";

}  // namespace

std::string help_text(std::span<const std::string> args) {
  std::string text = "Usage: ";
  // Element 0 is only shown, never parsed, so a broken one is repaired rather than refused.
  text += args.empty() ? std::string("...") : utf8::lossy(args.front());
  text += " [OPTIONS] [FILTERS...]\n\nOptions:\n";
  for (const OptionSpec& spec : option_table) {
    if (spec.hidden) continue;
    text += option_block(spec);
    text += '\n';
  }
  text += "\n\n";
  text += kExplanation;
  return text;
}

}  // namespace pell::harness
