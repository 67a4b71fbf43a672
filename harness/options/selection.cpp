// Which registered cases a run or a listing takes.
#include <memory>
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

// Whether the filters, the skips and the ignored mode take the case.
bool selected(const RunOptions& options, const TestDescriptor& desc) {
  if (!options.filters.empty() && !matches_any(desc.name, options.filters, options.exact))
    return false;
  if (matches_any(desc.name, options.skip, options.exact)) return false;
  if (options.exclude_should_panic && !desc.should_panic.is_no()) return false;
  if (options.ignored == IgnoredMode::Only && !desc.ignore) return false;
  return true;
}

}  // namespace

std::vector<TestCase> select_tests(const RunOptions& options,
                                   std::span<const TestCase* const> registry) {
  std::vector<std::unique_ptr<const TestCase>> adjusted;
  const std::vector<const TestCase*> entries = select_test_entries(options, registry, adjusted);
  std::vector<TestCase> chosen;
  chosen.reserve(entries.size());
  for (const TestCase* entry : entries) chosen.push_back(*entry);
  return chosen;
}

std::vector<const TestCase*> select_test_entries(
    const RunOptions& options, std::span<const TestCase* const> registry,
    std::vector<std::unique_ptr<const TestCase>>& adjusted) {
  std::vector<const TestCase*> chosen;
  // Room for every case at once: growing by doubling would hold up to three times the
  // selection at the moment of a copy, the peak memory of a large run.
  chosen.reserve(registry.size());
  for (const TestCase* entry : registry) {
    if (!selected(options, entry->desc)) continue;
    if (entry->desc.ignore && options.ignored != IgnoredMode::Exclude) {
      auto copy = std::make_unique<TestCase>(*entry);
      copy->desc.ignore = false;
      adjusted.push_back(std::move(copy));
      entry = adjusted.back().get();
    }
    chosen.push_back(entry);
  }
  return chosen;
}

}  // namespace pell::harness
