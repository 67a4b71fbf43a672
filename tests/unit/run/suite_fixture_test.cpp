// Fixture cases and cases that run alone: the names and marks the macros record, and the
// order a fixture's constructor, SetUp, body, TearDown and destructor run in.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "harness/run/registry.hpp"
#include "pell/harness/suite.hpp"
#include "support.hpp"

namespace {

using pell::harness::TestCase;

// Must equal the path the macros record for this file. If it differs, cases_here() finds nothing
// and the lookups below return null.
constexpr std::string_view kThisFile = "tests/unit/run/suite_fixture_test.cpp";

// What the fixtures and bodies did, in order; cases run one at a time here.
std::vector<std::string> events;

// The constructor logs its own word, so the event list shows which fixture was built for a case
// and not just which body ran.
struct reader_test {
  reader_test() { events.push_back("reader"); }
};

struct writer_test {
  writer_test() { events.push_back("writer"); }
};

// The same case name under two fixtures in one file.
constexpr std::uint32_t reader_works_line = __LINE__ + 1;
PELL_TEST_F(reader_test, works) { events.push_back("reader body"); }
// Like the constant above, this must stay directly above its macro, because the test compares it
// with the recorded start line.
constexpr std::uint32_t writer_works_line = __LINE__ + 1;
PELL_TEST_F(writer_test, works) { events.push_back("writer body"); }

namespace store {
struct Shelf {};
}  // namespace store

// A fixture may be named with its namespace, and the case name keeps the qualifier:
// store::Shelf::holds.
PELL_TEST_F(store::Shelf, holds) {}

// Logs every stage of a fixture's life, so the event list gives the full order.
struct Logged {
  Logged() { events.push_back("constructor"); }
  ~Logged() { events.push_back("destructor"); }
  void SetUp() { events.push_back("SetUp"); }
  void TearDown() { events.push_back("TearDown"); }
};

PELL_TEST_F(Logged, passes) { events.push_back("body"); }
// PELL_CHECK ends the body at once, so the line after it must leave no event.
PELL_TEST_F(Logged, fails_and_ends) {
  events.push_back("body");
  PELL_CHECK(false);
  events.push_back("after the check");
}
// PELL_EXPECT records the failure and lets the body go on; the event after it is expected, and so
// is a failed case.
PELL_TEST_F(Logged, fails_and_goes_on) {
  events.push_back("body");
  PELL_EXPECT(false);
  events.push_back("after the check");
}
// An int is no std::exception, so this covers a body that ends by an exception of any type.
PELL_TEST_F(Logged, throws) {
  events.push_back("body");
  throw 7;
}

// As a fixture ported from elsewhere declares them: protected, the cases' business only.
class Guarded {
 protected:
  // Protected members can be reached from a derived class but not from outside, so the harness has
  // to call the hooks through the class it derives for the case.
  void SetUp() { events.push_back("SetUp"); }
  void TearDown() { events.push_back("TearDown"); }
};

PELL_TEST_F(Guarded, protected_hooks_are_called) { events.push_back("body"); }

// SetUp ends early here. TearDown and the destructor must still run, and the body must not.
struct FailingSetUp {
  ~FailingSetUp() { events.push_back("destructor"); }
  void SetUp() {
    events.push_back("SetUp");
    // The variable exists for its name, which the failure message quotes and a test below looks
    // for.
    const bool set_up_ended = false;
    PELL_CHECK(set_up_ended);
  }
  void TearDown() { events.push_back("TearDown"); }
};

PELL_TEST_F(FailingSetUp, skips_the_body) { events.push_back("body"); }

// Here SetUp records a failure and runs to its end, as its event shows. The body is skipped all
// the same: what counts is that SetUp failed, not how it ended.
struct GoingOnSetUp {
  void SetUp() {
    const bool set_up_went_on = false;
    PELL_EXPECT(set_up_went_on);
    events.push_back("SetUp");
  }
  void TearDown() { events.push_back("TearDown"); }
};

PELL_TEST_F(GoingOnSetUp, skips_the_body) { events.push_back("body"); }

// Has one hook and not the other; each is optional by itself.
struct TearDownOnly {
  ~TearDownOnly() { events.push_back("destructor"); }
  void TearDown() { events.push_back("TearDown"); }
};

PELL_TEST_F(TearDownOnly, tears_down) { events.push_back("body"); }

// No hooks at all, so a case must build and run with a fixture that is just a plain struct.
struct Plain {
  ~Plain() { events.push_back("destructor"); }
};

PELL_TEST_F(Plain, has_no_hooks) { events.push_back("body"); }

// A fixture marks all its cases as serial through this constant.
struct Exclusive {
  static constexpr bool serial = true;
};

// The value decides, not the presence of the member: false leaves the case parallel.
struct NotExclusive {
  static constexpr bool serial = false;
};

PELL_TEST_SERIAL(runs_alone) {}
PELL_TEST_F(Exclusive, runs_alone_too) {}
PELL_TEST_F(NotExclusive, runs_beside_others) {}

// The registry covers the whole test program, so it is narrowed to the cases whose recorded path
// is this file.
std::vector<const TestCase*> cases_here() {
  std::vector<const TestCase*> here;
  for (const TestCase* test : pell::harness::self_registered_tests()) {
    if (test->desc.source_path == kThisFile) here.push_back(test);
  }
  return here;
}

// Returns null for an unknown name, which the tests check before they use the result.
const TestCase* case_named(std::string_view name) {
  for (const TestCase* test : cases_here()) {
    if (test->desc.name == name) return test;
  }
  return nullptr;
}

// Columns count from 1. "PELL_TEST_F(" has 12 characters and "reader_test, " 13, so the name
// starts at 26; "works" has 5, so the end column is 31, one past its last character.
TEST(FixtureCases, AreNamedByTheirFixtureAndPointAtTheirOwnName) {
  const struct {
    std::string_view name;
    std::uint32_t line;
    std::uint32_t name_col;  // one past "PELL_TEST_F(FIXTURE, "
    std::string_view written;
  } rows[] = {
      {"reader_test::works", reader_works_line, 26, "works"},
      {"writer_test::works", writer_works_line, 26, "works"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const TestCase* test = case_named(row.name);
    ASSERT_NE(test, nullptr);
    EXPECT_EQ(test->desc.start_line, row.line);
    EXPECT_EQ(test->desc.start_col, row.name_col);
    EXPECT_EQ(test->desc.end_col, row.name_col + row.written.size());
  }
  EXPECT_NE(case_named("store::Shelf::holds"), nullptr);
  // The bare name must find nothing: the fixture is part of the name, and that keeps the two
  // "works" cases from counting as duplicates.
  EXPECT_EQ(case_named("works"), nullptr);
  EXPECT_EQ(pell::harness::detail::duplicate_names_error(
                pell::harness::detail::in_name_order(cases_here())),
            "");
}

// Both events of each fixture must appear together and in registry order, so a body attached to
// the wrong fixture would show at once.
TEST(FixtureCases, SameCaseNameUnderTwoFixturesRunsEachBody) {
  // The list is shared by every test here and has to be emptied before a run whose events are
  // compared.
  events.clear();
  const std::vector<const TestCase*> cases{case_named("reader_test::works"),
                                           case_named("writer_test::works")};
  // One test thread is required: the events go into a plain vector without a lock, and their order
  // is the thing under test.
  const auto [status, out, err] = run_test::run_in_memory(
      {"suite_fixture_test", "--test-threads", "1"}, run_test::env_of({}), cases);
  EXPECT_EQ(status, 0) << out << err;
  EXPECT_EQ(events, (std::vector<std::string>{"reader", "reader body", "writer", "writer body"}));
}

// Each row runs one case by itself and compares its status and its complete event list, so an
// extra event fails as surely as a lost one.
TEST(FixtureCases, SetUpAndTearDownSurroundTheBodyWhicheverWayItEnds) {
  using Events = std::vector<std::string>;
  // The full order, shared by the rows that pass, end at a check or throw: how the body ends must
  // make no difference to what follows it.
  const Events around{"constructor", "SetUp", "body", "TearDown", "destructor"};
  const struct {
    std::string_view name;
    bool passes;
    Events expected;
  } rows[] = {
      {"Logged::passes", true, around},
      {"Logged::fails_and_ends", false, around},
      {"Logged::fails_and_goes_on",
       false,
       {"constructor", "SetUp", "body", "after the check", "TearDown", "destructor"}},
      {"Logged::throws", false, around},
      {"Guarded::protected_hooks_are_called", true, {"SetUp", "body", "TearDown"}},
      {"FailingSetUp::skips_the_body", false, {"SetUp", "TearDown", "destructor"}},
      {"GoingOnSetUp::skips_the_body", false, {"SetUp", "TearDown"}},
      {"TearDownOnly::tears_down", true, {"body", "TearDown", "destructor"}},
      {"Plain::has_no_hooks", true, {"body", "destructor"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const TestCase* test = case_named(row.name);
    ASSERT_NE(test, nullptr);
    events.clear();
    const std::vector<const TestCase*> one{test};
    const auto [status, out, err] = run_test::run_in_memory(
        {"suite_fixture_test", "--test-threads", "1"}, run_test::env_of({}), one);
    EXPECT_EQ(status, row.passes ? 0 : 101) << out << err;
    EXPECT_EQ(events, row.expected) << out;
  }
}

// The case is listed as FAILED under its own name although its body did not run, and the output
// carries the text of the check inside SetUp.
TEST(FixtureCases, AFailedSetUpIsReportedAsTheCaseFailure) {
  const struct {
    std::string_view name;
    std::string_view report;
  } rows[] = {
      {"FailingSetUp::skips_the_body", "assertion failed: set_up_ended"},
      {"GoingOnSetUp::skips_the_body", "assertion failed: set_up_went_on"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<const TestCase*> one{case_named(row.name)};
    ASSERT_NE(one[0], nullptr);
    const auto [status, out, err] = run_test::run_in_memory(
        {"suite_fixture_test", "--test-threads", "1"}, run_test::env_of({}), one);
    EXPECT_EQ(status, 101);
    EXPECT_NE(out.find("test " + std::string(row.name) + " ... FAILED\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find(row.report), std::string::npos) << out;
  }
}

// The mark can come from the macro or from the fixture's constant; Logged has no such constant and
// stays parallel. For the column at the end, "PELL_TEST_SERIAL(" is 17 characters long, so the
// name starts at 18.
TEST(SerialCases, TheMacroAndASerialFixtureMarkTheCase) {
  const struct {
    std::string_view name;
    bool serial;
  } rows[] = {
      {"runs_alone", true},
      {"Exclusive::runs_alone_too", true},
      {"NotExclusive::runs_beside_others", false},
      {"Logged::passes", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const TestCase* test = case_named(row.name);
    ASSERT_NE(test, nullptr);
    EXPECT_EQ(test->desc.serial, row.serial);
  }
  // Positioned like any case: the name right after "PELL_TEST_SERIAL(".
  EXPECT_EQ(case_named("runs_alone")->desc.start_col, 18u);
}

}  // namespace
