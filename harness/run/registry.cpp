// The process-wide registry of cases that register themselves.
#include "harness/run/registry.hpp"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "harness/io/io.hpp"
#include "harness/platform/system.hpp"
#include "harness/reports/report_output.hpp"
#include "harness/run/start_config.hpp"
#include "pell/harness/suite.hpp"

namespace pell::harness {

namespace {

// A function-local static: registrations run during static initialisation, in any
// order across files, and must find the list ready. A constant initialiser needs no
// guard.
const Registration*& registrations() {
  static const Registration* head = nullptr;
  return head;
}

std::string position(const TestDescriptor& desc) {
  return std::string(desc.source_path) + ':' + std::to_string(desc.start_line) + ':' +
         std::to_string(desc.start_col);
}

}  // namespace

// The constructor only links pointers, which is why it can be noexcept: next_ takes the old head
// before the body makes this object the new one. The list keeps the addresses of both this object
// and `test`, so both must stay alive and in place while it is walked.
Registration::Registration(const TestCase& test) noexcept : test_(&test), next_(registrations()) {
  registrations() = this;
}

std::vector<const TestCase*> self_registered_tests() {
  std::vector<const TestCase*> cases;
  for (const Registration* each = registrations(); each != nullptr; each = each->next_)
    cases.push_back(each->test_);
  // The list runs from the newest registration to the oldest, an order that depends on static
  // initialisation, so it is sorted before anyone sees it.
  return detail::in_name_order(std::move(cases));
}

void run_self_registered_tests() {
  const std::vector<const TestCase*> cases = self_registered_tests();
  if (const std::string error = detail::duplicate_names_error(cases); !error.empty()) {
    // run_registered_tests, which otherwise reserves the descriptors, is not reached on this path,
    // so it is done here before writing to descriptor 2.
    detail::reserve_standard_descriptors();
    (void)write_all_fd(2, error);
    std::exit(101);
  }
  // The call ends the process by std::exit or std::_Exit, and neither unwinds this frame, so
  // `cases` outlives any case still running.
  run_registered_tests(cases.data(), cases.size());
}

namespace detail {

std::vector<const TestCase*> in_name_order(std::vector<const TestCase*> cases) {
  const auto key = [](const TestCase* test) {
    const TestDescriptor& desc = test->desc;
    return std::tie(desc.name, desc.source_path, desc.start_line, desc.start_col);
  };
  std::sort(cases.begin(), cases.end(),
            [&](const TestCase* a, const TestCase* b) { return key(a) < key(b); });
  return cases;
}

std::string duplicate_names_error(std::span<const TestCase* const> ordered) {
  std::string error;
  for (std::size_t first = 0; first < ordered.size();) {
    // [first, end) is one run of equal names. Only neighbours are compared, so the input has to be
    // sorted by name.
    std::size_t end = first + 1;
    while (end < ordered.size() && ordered[end]->desc.name == ordered[first]->desc.name) ++end;
    if (end - first > 1) {
      error += "error: duplicate case name `";
      error += ordered[first]->desc.name;
      error += "`, defined at ";
      for (std::size_t i = first; i < end; ++i) {
        // Three positions read "a, b and c": a comma before the second, "and" before the last.
        if (i > first) error += i + 1 == end ? " and " : ", ";
        error += position(ordered[i]->desc);
      }
      error += '\n';
    }
    first = end;
  }
  return error;
}

}  // namespace detail

}  // namespace pell::harness
