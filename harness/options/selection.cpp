// Which registered cases a run or a listing takes.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "harness/options/options.hpp"

namespace pell::harness {

namespace {

bool matches(std::string_view name, std::string_view filter, bool exact) {
  return exact ? name == filter : name.find(filter) != std::string_view::npos;
}

bool matches_any(std::string_view name, const std::vector<std::string>& filters, bool exact) {
  for (const std::string& filter : filters) {
    if (matches(name, filter, exact)) return true;
  }
  return false;
}

}  // namespace

std::vector<TestCase> select_tests(const RunOptions& options,
                                   std::span<const TestCase* const> registry) {
  std::vector<TestCase> selected;
  // Room for every case at once: growing by doubling would hold up to three times the
  // selection at the moment of a copy, the peak memory of a large run.
  selected.reserve(registry.size());
  for (const TestCase* entry : registry) {
    const TestDescriptor& desc = entry->desc;
    if (!options.filters.empty() && !matches_any(desc.name, options.filters, options.exact))
      continue;
    if (matches_any(desc.name, options.skip, options.exact)) continue;
    if (options.exclude_should_panic && !desc.should_panic.is_no()) continue;
    if (options.ignored == IgnoredMode::Only && !desc.ignore) continue;
    TestCase copy = *entry;
    if (options.ignored != IgnoredMode::Exclude) copy.desc.ignore = false;
    selected.push_back(copy);
  }
  return selected;
}

}  // namespace pell::harness
