// The parameterized-string expander on arbitrary strings and parameters. Input: a
// parameter block, a NUL byte, then the string. The block is up to nine parameters
// separated by newlines, each a decimal number or, after a leading "'", a text. The string
// is expanded twice with the same variables, to reach static variables set by the first
// expansion. Each expansion yields bytes or a reason, stays within a bound set by its
// inputs, and repeats itself exactly from the same variables.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "harness/terminal/terminal.hpp"

namespace {

std::vector<pell::harness::TermParam> parameters(std::string_view block,
                                                 std::size_t& longest_text) {
  std::vector<pell::harness::TermParam> params;
  while (!block.empty() && params.size() < 9) {
    const std::size_t end = block.find('\n');
    const std::string_view entry = block.substr(0, end);
    if (!entry.empty() && entry.front() == '\'') {
      params.emplace_back(std::string(entry.substr(1)));
      longest_text = std::max(longest_text, entry.size() - 1);
    } else {
      std::int32_t number = 0;
      std::from_chars(entry.data(), entry.data() + entry.size(), number);
      params.emplace_back(number);
    }
    if (end == std::string_view::npos) break;
    block.remove_prefix(end + 1);
  }
  return params;
}

void expand_and_check(std::string_view source, const std::vector<pell::harness::TermParam>& params,
                      std::size_t longest_text, pell::harness::TermVariables& variables) {
  const pell::harness::TermVariables before = variables;
  const pell::harness::Expansion expansion =
      pell::harness::expand_parameterized(source, params, variables);
  fuzz::require(expansion.text.has_value() != !expansion.error.empty(),
                "an expansion yields text or a reason");
  pell::harness::TermVariables again = before;
  const pell::harness::Expansion repeated =
      pell::harness::expand_parameterized(source, params, again);
  fuzz::require(repeated.text == expansion.text && repeated.error == expansion.error,
                "an expansion repeats itself from the same variables");
  if (!expansion.text) return;
  // No piece of the string yields more than a padded number (width at most 4096), a
  // text it was given, or a variable that holds one of those.
  const std::size_t bound = source.size() * (4096 + 16 + longest_text);
  fuzz::require(expansion.text->size() <= bound, "an expansion stays within its bound");
  fuzz::require(pell::harness::strip_padding(*expansion.text).size() <= expansion.text->size(),
                "stripping padding never adds bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  std::size_t longest_text = 0;
  const std::vector<pell::harness::TermParam> params =
      split == std::string_view::npos ? std::vector<pell::harness::TermParam>{}
                                      : parameters(input.substr(0, split), longest_text);
  const std::string_view source = split == std::string_view::npos ? input : input.substr(split + 1);
  pell::harness::TermVariables variables;
  expand_and_check(source, params, longest_text, variables);
  expand_and_check(source, params, longest_text, variables);
  return 0;
}
