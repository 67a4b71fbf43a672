// cli_parse's cases under Catch2 (Debian ships v2; v3 works too), registered from the
// shared list before the main of Catch2WithMain runs. This is what its TEST_CASE macro
// expands to; Catch2 keeps the order of registration.

// The cases have a CHECK of their own.
#define CATCH_CONFIG_PREFIX_ALL
#if __has_include(<catch2/catch_test_macros.hpp>)
#include <catch2/catch_test_macros.hpp>
#else
#include <catch2/catch.hpp>
#endif

#include "bench/peers/cases.hpp"

namespace {

const bool registered = [] {
  for (std::size_t i = 0; i < peers::case_count; ++i) {
    const std::string_view name = peers::case_name(i);
    const Catch::AutoReg registration(
        Catch::makeTestInvoker(peers::case_functions[i]), Catch::SourceLineInfo(__FILE__, i + 1),
        Catch::StringRef(), Catch::NameAndTags(Catch::StringRef(name.data(), name.size())));
  }
  return true;
}();

}  // namespace
