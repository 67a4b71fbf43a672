// Cases that register themselves: what each macro records, the order the registry gives
// them, duplicate names, and a run of them through the driver.
#include "pell/harness/suite.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "harness/run/registry.hpp"
#include "pell/harness/run.hpp"
#include "support.hpp"

namespace {

using pell::harness::ShouldPanic;
using pell::harness::TestCase;

// Exercises a self-registering test framework by using it. The macros below put six cases into the
// registry before the tests start, and the tests read them back, picked out by source path, to
// compare order, recorded positions and marks. The helpers for ordering, duplicate reports and
// typed names are also called directly with hand-made data. Two tests go through the driver: one
// expects a child process to stop on a duplicate name, the other runs the six cases in memory. Two
// of the six are expected to fail, so their positions and outcomes belong to the expected report.
constexpr std::string_view kThisFile = "tests/unit/run/suite_test.cpp";

// Defined out of name order on purpose; the names differ in case and punctuation so
// that only byte order gives the order expected below.

constexpr std::uint32_t zulu_line = __LINE__ + 1;
PELL_TEST(zulu) {}

// The constant holds the line of the macro right below it. Anything put between the two, even a
// comment or a blank line, makes it disagree with the recorded start_line.
constexpr std::uint32_t Upper_line = __LINE__ + 1;
PELL_TEST_IGNORED(Upper, "needs a network") {}

constexpr std::uint32_t alpha_line = __LINE__ + 1;
PELL_TEST(alpha) {
  const int answer = 42;
  PELL_CHECK_EQ(answer, 41);
}
// The check stands two lines below the macro: alpha_line + 1 declares answer, alpha_line + 2
// compares it. The driver test looks for this position in the report, so a line added to the body
// of alpha has to be counted here.
constexpr std::uint32_t alpha_check_line = alpha_line + 2;

// This case passes because the expected text need only occur within the panic message: "expected"
// is a part of "the expected text".
constexpr std::uint32_t a_panics_line = __LINE__ + 1;
PELL_TEST_SHOULD_PANIC(a_panics, "expected") { pell::harness::panic("the expected text"); }

// An empty reason is recorded as no reason at all, so ignore_message is nullopt and the report
// says plain "ignored" without a comma.
constexpr std::uint32_t quiet_line = __LINE__ + 1;
PELL_TEST_IGNORED(quiet, "") {}

// An empty expectation selects Mode::Yes, where any panic will do. The body does not panic, so the
// driver reports this case as FAILED.
constexpr std::uint32_t any_failure_line = __LINE__ + 1;
PELL_TEST_SHOULD_PANIC(any_failure, "") {}

// The cases of this file, in the registry's order.
std::vector<const TestCase*> cases_here() {
  std::vector<const TestCase*> here;
  for (const TestCase* test : pell::harness::self_registered_tests()) {
    // The comparison is exact: a build that records another spelling of the path, such as an
    // absolute one, leaves this list empty. It also drops the typed_probe cases, which share the
    // registry under another path.
    if (test->desc.source_path == kThisFile) here.push_back(test);
  }
  return here;
}

std::vector<std::string_view> names_of(const std::vector<const TestCase*>& cases) {
  std::vector<std::string_view> names;
  for (const TestCase* test : cases) names.push_back(test->desc.name);
  return names;
}

// In ASCII an upper-case letter sorts before `_`, and `_` before the lower-case letters. So
// "Upper" comes first, and "a_panics" precedes "alpha" because `_` is less than `l`.
TEST(SelfRegistration, RegistryListsCasesInByteOrderOfName) {
  EXPECT_EQ(names_of(cases_here()),
            (std::vector<std::string_view>{"Upper", "a_panics", "alpha", "any_failure", "quiet",
                                           "zulu"}));
}

TEST(SelfRegistration, EachMacroRecordsPositionKindAndMarks) {
  const struct {
    std::string_view name;
    std::uint32_t line;
    // Columns count from 1. `PELL_TEST(` has 10 characters, so the name starts at 11;
    // `PELL_TEST_IGNORED(` has 18, giving 19, and `PELL_TEST_SHOULD_PANIC(` has 23, giving 24.
    std::uint32_t name_col;  // one past "MACRO("
    bool ignore;
    std::optional<std::string_view> ignore_message;
    ShouldPanic::Mode should_panic;
    std::string_view expected;
  } rows[] = {
      {"Upper", Upper_line, 19, true, "needs a network", ShouldPanic::Mode::No, ""},
      {"a_panics", a_panics_line, 24, false, std::nullopt, ShouldPanic::Mode::YesWithMessage,
       "expected"},
      {"alpha", alpha_line, 11, false, std::nullopt, ShouldPanic::Mode::No, ""},
      {"any_failure", any_failure_line, 24, false, std::nullopt, ShouldPanic::Mode::Yes, ""},
      {"quiet", quiet_line, 19, true, std::nullopt, ShouldPanic::Mode::No, ""},
      {"zulu", zulu_line, 11, false, std::nullopt, ShouldPanic::Mode::No, ""},
  };
  const std::vector<const TestCase*> cases = cases_here();
  // Rows and cases are paired by index, so a differing count has to end the test before rows[i]
  // can run past the array.
  ASSERT_EQ(cases.size(), std::size(rows));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& row = rows[i];
    const pell::harness::TestDescriptor& desc = cases[i]->desc;
    SCOPED_TRACE(row.name);
    EXPECT_EQ(desc.name, row.name);
    EXPECT_EQ(desc.source_path, kThisFile);
    EXPECT_EQ(desc.start_line, row.line);
    EXPECT_EQ(desc.start_col, row.name_col);
    EXPECT_EQ(desc.end_line, row.line);
    // The end column is exclusive: "alpha" starts at 11 and is 5 long, so it ends at 16.
    EXPECT_EQ(desc.end_col, row.name_col + row.name.size());
    EXPECT_EQ(desc.kind, pell::harness::TestKind::Integration);
    EXPECT_EQ(desc.ignore, row.ignore);
    EXPECT_EQ(desc.ignore_message, row.ignore_message);
    EXPECT_EQ(desc.should_panic.mode, row.should_panic);
    EXPECT_EQ(desc.should_panic.expected, row.expected);
    EXPECT_NE(cases[i]->test_fn, nullptr);
    EXPECT_EQ(cases[i]->bench_fn, nullptr);
  }
}

// Fills in just the name and position. The column is fixed at 11, which is why the duplicate
// messages below all end their positions in ":11".
TestCase at(std::string_view name, std::string_view file, std::uint32_t line) {
  TestCase test;
  test.desc.name = name;
  test.desc.source_path = file;
  test.desc.start_line = line;
  test.desc.start_col = 11;
  return test;
}

TEST(SelfRegistration, OrderIsByNameThenPositionWhateverTheRegistrationOrder) {
  const TestCase b = at("b", "x.cpp", 1), a_late = at("a", "y.cpp", 2),
                 a_early = at("a", "y.cpp", 1), a_other = at("a", "x.cpp", 9),
                 upper = at("B", "z.cpp", 1);
  // "B" sorts before "a" by byte value. Among the three named "a" the path decides before the
  // line, so x.cpp:9 precedes y.cpp:1, and y.cpp:1 precedes y.cpp:2.
  const std::vector<const TestCase*> expected{&upper, &a_other, &a_early, &a_late, &b};
  std::vector<const TestCase*> registered{&b, &a_late, &a_early, &a_other, &upper};
  do {
    EXPECT_EQ(pell::harness::detail::in_name_order(registered), expected);
  } while (std::next_permutation(registered.begin(), registered.end()));
}

TEST(SelfRegistration, DuplicateNamesAreNamedWithEveryPosition) {
  const TestCase a1 = at("a", "one.cpp", 3), a2 = at("a", "two.cpp", 7), a3 = at("a", "two.cpp", 9),
                 b = at("b", "one.cpp", 5), c1 = at("c", "one.cpp", 8), c2 = at("c", "two.cpp", 1);
  const struct {
    // Already in registry order, so cases with equal names stand next to each other.
    std::vector<const TestCase*> ordered;
    std::string error;
  } rows[] = {
      {{}, ""},
      {{&a1, &b, &c1}, ""},
      {{&a1, &a2, &b},
       "error: duplicate case name `a`, defined at one.cpp:3:11 and two.cpp:7:11\n"},
      {{&b, &c1, &c2},
       "error: duplicate case name `c`, defined at one.cpp:8:11 and two.cpp:1:11\n"},
      {{&a1, &a2, &a3, &b, &c1, &c2},
       "error: duplicate case name `a`, defined at one.cpp:3:11, two.cpp:7:11 and two.cpp:9:11\n"
       "error: duplicate case name `c`, defined at one.cpp:8:11 and two.cpp:1:11\n"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(pell::harness::detail::duplicate_names_error(row.ordered), row.error);
}

// The type list of a PELL_TEST_TYPED as the macro hands it over.
#define WRITTEN(...) #__VA_ARGS__

// The preprocessor splits `std::map<int, int>, std::string` into three arguments, and __VA_ARGS__
// joins them again as text. The splitter therefore has to track brackets and quotes itself to find
// two types there.
TEST(TypedCases, TheTypeListSplitsAtItsTopLevelCommas) {
  const struct {
    std::string_view list;
    // The number of types the text must yield. `int, double` with a count of 3 gives an empty
    // result rather than two names matched to the wrong types.
    std::size_t count;
    std::vector<std::string> types;  // empty: the spellings are not used
  } rows[] = {
      {WRITTEN(int, double), 2, {"int", "double"}},
      {WRITTEN(unsigned int), 1, {"unsigned int"}},
      {WRITTEN(std::map<int, int>, std::string), 2, {"std::map<int, int>", "std::string"}},
      {WRITTEN(std::vector<std::vector<int>>, char), 2, {"std::vector<std::vector<int>>", "char"}},
      {WRITTEN(std::function<void(int, char)>, int), 2, {"std::function<void(int, char)>", "int"}},
      // Inside parentheses `>` is an operator, and a quoted comma is text.
      {WRITTEN(std::array<int, (3 > 2)>, long), 2, {"std::array<int, (3 > 2)>", "long"}},
      {WRITTEN(Tag<','>, Tag<'<'>), 2, {"Tag<','>", "Tag<'<'>"}},
      // One spelling per type, or none.
      {WRITTEN(int, double), 3, {}},
      {WRITTEN(int, , double), 3, {}},
      {"std::map<int, int", 1, {}},
  };
  for (const auto& row : rows)
    EXPECT_EQ(pell::harness::detail::written_types(row.list, row.count), row.types) << row.list;
}

}  // namespace

namespace typed_names {
// Lives in a named namespace because its demangled name is compared in full; inside the unnamed
// namespace that name would carry an extra compiler-specific part.
struct Point {};
}  // namespace typed_names

namespace {

TEST(TypedCases, ATypeIsNamedByItsOneWordNameElseAsWritten) {
  using Id = int;
  const struct {
    // A reference suffices, since the objects typeid refers to live until the program ends;
    // std::type_info cannot be copied anyway.
    const std::type_info& type;
    std::string_view written;
    std::string label;
  } rows[] = {
      {typeid(int), "int", "int"},
      {typeid(typed_names::Point), "Point", "typed_names::Point"},
      // A name that was right already stays: an alias names what it stands for.
      {typeid(Id), "Id", "int"},
      {typeid(unsigned int), "unsigned int", "unsigned int"},
      {typeid(unsigned int), "unsigned", "unsigned"},
      {typeid(std::string), "std::string", "std::string"},
      {typeid(std::map<int, int>), "std::map<int, int>", "std::map<int, int>"},
      // With no spelling to go by, the whole demangled name rather than an index.
      {typeid(std::vector<int>), "", "std::vector<int, std::allocator<int> >"},
  };
  // The 7 appears in none of the expected labels. A demangled name without spaces wins over the
  // spelling, so Point becomes typed_names::Point, while `unsigned int` contains a space and gives
  // way to the written `unsigned`.
  for (const auto& row : rows)
    EXPECT_EQ(pell::harness::detail::type_label(row.type, row.written, 7), row.label)
        << row.written;
}

// Typed cases of another file, registered as PELL_TEST_TYPED registers them.
template <class T>
struct typed_probe {
  static void run() {}
};
const pell::harness::detail::TypedCases<typed_probe, int, unsigned int, std::string,
                                        std::map<int, int>>
    typed_probes{"typed_probe", WRITTEN(int, unsigned int, std::string, std::map<int, int>),
                 "tests/typed_probes.cpp", 7, 16};

TEST(TypedCases, EachTypeIsACaseNamedByIt) {
  std::vector<std::string_view> names;
  for (const TestCase* test : pell::harness::self_registered_tests()) {
    if (test->desc.source_path == "tests/typed_probes.cpp") names.push_back(test->desc.name);
  }
  // Registry order, not the order of the type list: `unsigned int` was listed second but sorts
  // last, and `std::map` precedes `std::string` because `m` is less than `s`.
  EXPECT_EQ(names, (std::vector<std::string_view>{
                       "typed_probe::int", "typed_probe::std::map<int, int>",
                       "typed_probe::std::string", "typed_probe::unsigned int"}));
}

// A second "alpha", as another file of the same program would define it.
const TestCase another_alpha = pell::harness::detail::self_registered_case(
    "alpha", "tests/other_suite.cpp", 12, 10, [] { return pell::harness::TestResult::success(); });

void register_another_alpha_and_run() {
  // A function-local static registers when this function is first called. At namespace scope the
  // second "alpha" would be in the registry of every run of this program.
  static const pell::harness::Registration registration(another_alpha);
  pell::harness::run_self_registered_tests();
}

TEST(SelfRegistrationDeathTest, ADuplicateNameStopsTheProgramBeforeAnyCaseRuns) {
  // In this style the child starts the test program afresh and runs the statement there, so the
  // extra registration stays out of the parent's registry.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(register_another_alpha_and_run(), ::testing::ExitedWithCode(101),
              "error: duplicate case name `alpha`, defined at tests/other_suite.cpp:12:11 and "
              "tests/unit/run/suite_test.cpp:" +
                  std::to_string(alpha_line) + ":11\n");
}

TEST(SelfRegistration, RunThroughTheDriverInNameOrderWithEachMarkApplied) {
  const std::vector<const TestCase*> cases = cases_here();
  // A single test thread keeps the result lines in registry order, which the comparison below
  // depends on.
  const auto [status, out, err] = run_test::run_in_memory(
      std::vector<std::string>{"suite_test", "--test-threads", "1"}, run_test::env_of({}), cases);
  EXPECT_EQ(status, 101);
  EXPECT_EQ(err, "");
  const std::string lines =
      "\nrunning 6 tests\n"
      "test Upper ... ignored, needs a network\n"
      "test a_panics - should panic ... ok\n"
      "test alpha ... FAILED\n"
      "test any_failure - should panic ... FAILED\n"
      "test quiet ... ignored\n"
      "test zulu ... ok\n";
  // rfind with position 0 can match only at the start, so this asks whether the report begins with
  // these lines.
  EXPECT_EQ(out.rfind(lines, 0), 0u) << out;
  // The failure report points at the check inside the case and shows both sides.
  const std::string report_head =
      "panicked at tests/unit/run/suite_test.cpp:" + std::to_string(alpha_check_line) + ":";
  // Together with report_head this leaves the column open: the head ends with the colon after the
  // line number, and the message starts with the colon after the column.
  const std::string message = ":\nassertion `answer == 41` failed\n  left: 42\n right: 41\n";
  const auto head = out.find(report_head);
  ASSERT_NE(head, std::string::npos) << out;
  EXPECT_NE(out.find(message, head), std::string::npos) << out;
  EXPECT_NE(out.find("note: test did not panic as expected at tests/unit/run/suite_test.cpp:" +
                     std::to_string(any_failure_line) + ":24\n"),
            std::string::npos)
      << out;
}

}  // namespace
