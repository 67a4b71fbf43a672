// A consumer that includes every installed header (every_header.hpp, which CMakeLists.txt
// writes from the installed tree) and declares the generic names a project is likely to
// have of its own: ascii, utf8, harness, argparse and detail namespaces with names like
// ours, at global scope and nearer to the cases. It must compile clean under -Wall -Wextra
// -Wpedantic -Wshadow -Wconversion -Werror, and run: nothing installed may live outside
// namespace pell or reach unqualified for a name a user could take over.
// clang-format off
#include "every_header.hpp"  // first, so no standard header included here hides a missing one
// clang-format on

// The consumer's own headers at our headers' paths (own/, first on the include path):
// none may have been reached through an installed header, and each still works here.
#if defined(OWN_HARNESS_CHECK_HPP) || defined(OWN_HARNESS_SUITE_HPP) || \
    defined(OWN_TEXT_LANGUAGE_HPP) || defined(OWN_ARGPARSE_PARSER_HPP)
#error "an installed header included one of the consumer's own headers"
#endif
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "argparse/parser.hpp"
#include "harness/check.hpp"
#include "harness/suite.hpp"
#include "text/language.hpp"

namespace ascii {
constexpr bool is_space(char c) { return c == ' '; }
constexpr char to_lower(char c) { return c; }
}  // namespace ascii

namespace utf8 {
inline bool is_valid(const std::string&) { return true; }
inline std::string lossy(const std::string& text) { return text; }
}  // namespace utf8

namespace harness {
struct SourceLocation {};
struct TestCase {};
inline void panic(const char*) {}
}  // namespace harness

namespace detail {
struct CaseMarks {};
inline int comparison_failed() { return 0; }
}  // namespace detail

namespace argparse {
struct ParseResults {};
}  // namespace argparse

namespace pell_user {
// The same names again, nearer to the cases than pell's.
namespace ascii {
constexpr bool is_space(char) { return false; }
}  // namespace ascii
namespace detail {
struct Printer {};
}  // namespace detail

struct Money {
  std::int64_t cents = 0;
  bool operator==(const Money&) const = default;
};

struct Counter {
  int count = 0;
};

struct Row {
  const char* label;
  short value;
};

PELL_TEST(every_check_compiles_here) {
  const std::vector<short> values{1, 2, 3};
  const std::map<std::string, long> sizes{{"a", 1L}};
  PELL_CHECK_EQ(values.size(), 3);
  PELL_EXPECT_EQ(values, (std::vector<short>{1, 2, 3}));
  PELL_CHECK_NE(sizes.size(), 0U);
  PELL_CHECK_LT(values[0], 2);
  PELL_CHECK_LE(values[0], 1L);
  PELL_CHECK_GT(std::uint8_t{200}, -1);
  PELL_CHECK_GE(2.5F, 2.5);
  PELL_CHECK_NEAR(0.1 + 0.2, 0.3, 1e-9);
  PELL_EXPECT_FLOAT_EQ(0.1F + 0.2F, 0.3F);
  PELL_CHECK_CONTAINS(std::string("haystack"), "st");
  PELL_EXPECT_CONTAINS(values, short{2});
  PELL_CHECK_THROWS(std::out_of_range, (void)values.at(5));
  PELL_CHECK_THROWS_WITH(throw std::runtime_error("boom"), "boom");
  PELL_CHECK(ascii::is_space(' ') == false) << "pell_user::ascii, not ::ascii";
  PELL_EXPECT(utf8::is_valid("x"));
  PELL_SCOPED_NOTE("note " << 1);
  PELL_CHECK_EQ(std::optional<Money>(Money{5}), std::optional<Money>(Money{5}));
}

PELL_TEST_IGNORED(ignored_here, "only compiled") {}
PELL_TEST_SHOULD_PANIC(panics_here, "") { PELL_CHECK(false); }
PELL_TEST(skips_here) { PELL_SKIP("only compiled"); }
PELL_BENCH(measures_here) {
  bencher.iter([] { return 1; });
}
PELL_TEST_F(Counter, starts_at_zero) { PELL_CHECK_EQ(count, 0); }
PELL_TEST_TABLE(rows_here, Row, {{"one", 1}, {"two", 2}}) { PELL_CHECK_GT(row.value, 0); }
PELL_TEST_TYPED(typed_here, int, long) { PELL_CHECK_EQ(TypeParam{}, 0); }

}  // namespace pell_user

namespace {
PELL_TEST(own_headers_beside_ours) {
  PELL_CHECK_EQ(std::string(own::check_header()), "own harness/check.hpp");
  PELL_CHECK_EQ(std::string(own::suite_header()), "own harness/suite.hpp");
  PELL_CHECK_EQ(std::string(own::language_header()), "own text/language.hpp");
  PELL_CHECK_EQ(std::string(own::parser_header()), "own argparse/parser.hpp");
}
PELL_TEST(at_namespace_scope_too) { PELL_CHECK(::ascii::is_space(' ')); }
}  // namespace
