// cli_parse's cases under doctest, registered from the shared list before its main runs.
// doctest offers no public call to register a function at run time; this is what its
// TEST_CASE macro expands to.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
// The cases have a CHECK of their own.
#define DOCTEST_CONFIG_NO_SHORT_MACRO_NAMES
#include <doctest/doctest.h>

#include "bench/peers/cases.hpp"

namespace {

const bool registered = [] {
  for (std::size_t i = 0; i < peers::case_count; ++i) {
    // doctest runs cases in file and line order: the line keeps the registry's order.
    doctest::detail::regTest(
        doctest::detail::TestCase(peers::case_functions[i], __FILE__, static_cast<unsigned>(i + 1),
                                  doctest_detail_test_suite_ns::getCurrentTestSuite()) *
        peers::case_name(i).data());
  }
  return true;
}();

}  // namespace
