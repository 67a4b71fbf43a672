// Which registered cases a run takes: name filters, skip filters and ignored modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "harness/options/options.hpp"

namespace {

using pell::harness::IgnoredMode;
using pell::harness::RunOptions;
using pell::harness::ShouldPanic;
using pell::harness::TestCase;

// These tests call select_tests on hand-built registries and compare the names, ignore flags and
// other fields of the cases it returns. The registry built from suite_names is queried through
// parsed command lines, so the option syntax is checked along with the filtering. The smaller
// flagged registry is queried through RunOptions filled in directly. No case is run here: passes
// only fills test_fn, and its address shows that a copy kept its function. The last test is
// separate and checks which limit TimeLimits gives for a kind.
pell::harness::TestResult passes() { return pell::harness::TestResult::success(); }

// A registry in byte order with what the filters tell apart: a shared prefix, names that
// contain other names, and a name holding the prefix's word elsewhere.
constexpr std::array<std::string_view, 12> suite_names{
    "alpha_list",
    "alpha_send",
    "alpha_send_deferred",
    "alpha_send_with_reply",
    "alpha_send_without_sender",
    "alpha_stop_all",
    "beta_restore",
    "store_list",
    "store_list_items",
    "store_start",
    "store_stop",
    "store_stop_all",
};

// The table points into the elements of cases, so cases must not grow or be reassigned once the
// constructor has run. Moving a Registry keeps the vector's buffer and with it the pointers; a
// copy would still point at the original's elements.
struct Registry {
  std::vector<TestCase> cases;
  std::vector<const TestCase*> table;

  // The loop reads the member cases, since the parameter has been moved from, and binds by
  // reference so that the stored address is the element's own.
  explicit Registry(std::vector<TestCase> all) : cases(std::move(all)) {
    for (const TestCase& c : cases) table.push_back(&c);
  }
};

Registry suite_registry() {
  std::vector<TestCase> cases;
  for (std::string_view name : suite_names) {
    TestCase c;
    c.desc.name = name;
    c.desc.kind = pell::harness::TestKind::Integration;
    c.test_fn = passes;
    cases.push_back(c);
  }
  return Registry(std::move(cases));
}

// Puts "suite" in the program's place ahead of the arguments. The callback answers nullopt to
// whatever it is asked, so the result rests on args alone. A rejected command line records a
// failure and yields default options, so the calling loop goes on to its next row.
RunOptions options_from(std::vector<std::string> args) {
  args.insert(args.begin(), "suite");
  std::ostringstream out;
  auto result = pell::harness::parse_run_options(
      args, [](std::string_view) { return std::nullopt; }, out);
  if (const auto* options = std::get_if<RunOptions>(&result)) return *options;
  ADD_FAILURE() << "command line not accepted";
  return {};
}

std::vector<std::string> names_of(const std::vector<TestCase>& cases) {
  std::vector<std::string> names;
  for (const TestCase& c : cases) names.emplace_back(c.desc.name);
  return names;
}

std::vector<std::string> suite_names_where(bool (*keep)(std::string_view)) {
  std::vector<std::string> names;
  for (std::string_view name : suite_names) {
    if (keep(name)) names.emplace_back(name);
  }
  return names;
}

TEST(SelectTests, FiltersOnTheSuiteRegistry) {
  Registry registry = suite_registry();
  const std::vector<std::string> all = suite_names_where([](std::string_view) { return true; });
  const std::vector<std::string> store =
      suite_names_where([](std::string_view name) { return name.starts_with("store_"); });
  // Skipping matches anywhere in a name, so this searches for the word instead of testing the
  // prefix. Of the 12 names, five start with store_ and beta_restore contains store from index 7,
  // which leaves 6.
  const std::vector<std::string> without_store = suite_names_where(
      [](std::string_view name) { return name.find("store") == std::string_view::npos; });
  ASSERT_EQ(store.size(), 5u);
  ASSERT_EQ(without_store.size(), 6u) << "beta_restore contains store too";

  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> selected;
  };
  // Several filters form a union and each case appears once: store_stop_all matches both
  // store_stop and stop_all but is listed a single time. Skips are taken off afterwards: send
  // matches four names, and deferred and reply remove two. With --exact the skips must equal the
  // whole name too, so store_ removes nothing. After "--" the word --list is a plain filter that
  // matches no name. An empty string is contained in every name, so as a filter it keeps all and
  // as a skip it drops all.
  const Case cases[] = {
      {{}, all},
      {{"--exact", "store_list"}, {"store_list"}},
      {{"store_list"}, {"store_list", "store_list_items"}},
      {{"store_"}, store},
      {{"--skip", "store"}, without_store},
      {{"--exact", "--skip", "store_"}, all},
      {{"--exact", "--skip", "store_list"},
       suite_names_where([](std::string_view n) { return n != "store_list"; })},
      {{"--exact", "alpha_send", "alpha_list"}, {"alpha_list", "alpha_send"}},  // registry order
      {{"send", "--skip", "deferred", "--skip", "reply"},
       {"alpha_send", "alpha_send_without_sender"}},
      {{"store_stop", "stop_all"}, {"alpha_stop_all", "store_stop", "store_stop_all"}},
      {{"Alpha_list"}, {}},  // case-sensitive
      {{"--", "--list"}, {}},
      {{""}, all},
      {{"--skip", ""}, {}},
      {{"--ignored"}, {}},
      {{"--include-ignored"}, all},
  };
  for (const Case& c : cases) {
    std::string joined;
    // The brackets make an empty argument visible: {""} is traced as [] while {} leaves the trace
    // blank.
    for (const std::string& arg : c.args) joined += "[" + arg + "]";
    SCOPED_TRACE(joined);
    EXPECT_EQ(names_of(pell::harness::select_tests(options_from(c.args), registry.table)),
              c.selected);
  }
}

// A small registry with every flag combination selection looks at.
Registry flagged_registry() {
  auto make = [](std::string_view name, bool ignore, ShouldPanic::Mode panic) {
    TestCase c;
    c.desc.name = name;
    c.desc.ignore = ignore;
    c.desc.should_panic.mode = panic;
    if (panic == ShouldPanic::Mode::YesWithMessage) c.desc.should_panic.expected = "boom";
    c.test_fn = passes;
    return c;
  };
  // Later tests reach these cases by position, so the ignored ones must stay at index 0 and 3.
  return Registry({make("a_ignored", true, ShouldPanic::Mode::No),
                   make("b_plain", false, ShouldPanic::Mode::No),
                   make("c_panics", false, ShouldPanic::Mode::Yes),
                   make("d_ignored_panics", true, ShouldPanic::Mode::YesWithMessage)});
}

TEST(SelectTests, IgnoredModesAndShouldPanicExclusion) {
  Registry registry = flagged_registry();
  struct Case {
    IgnoredMode mode;
    bool exclude_should_panic;
    std::vector<std::string> filters;
    std::vector<std::string> selected;
    std::vector<bool> ignore_flags;
  };
  // Exclude does not drop ignored cases, it returns them with the flag still set. Include returns
  // the same four with the flag cleared, and Only returns just the ignored ones, also cleared.
  // Excluding should-panic cases drops both the plain and the with-message mode, so a_ignored and
  // b_plain remain.
  const Case cases[] = {
      {IgnoredMode::Exclude,
       false,
       {},
       {"a_ignored", "b_plain", "c_panics", "d_ignored_panics"},
       {true, false, false, true}},
      {IgnoredMode::Include,
       false,
       {},
       {"a_ignored", "b_plain", "c_panics", "d_ignored_panics"},
       {false, false, false, false}},
      {IgnoredMode::Only, false, {}, {"a_ignored", "d_ignored_panics"}, {false, false}},
      {IgnoredMode::Exclude, true, {}, {"a_ignored", "b_plain"}, {true, false}},
      {IgnoredMode::Only, true, {}, {"a_ignored"}, {false}},
      {IgnoredMode::Only, false, {"panics"}, {"d_ignored_panics"}, {false}},
  };
  for (const Case& c : cases) {
    RunOptions options;
    options.ignored = c.mode;
    options.exclude_should_panic = c.exclude_should_panic;
    options.filters = c.filters;
    std::vector<TestCase> selected = pell::harness::select_tests(options, registry.table);
    EXPECT_EQ(names_of(selected), c.selected);
    std::vector<bool> flags;
    for (const TestCase& s : selected) flags.push_back(s.desc.ignore);
    EXPECT_EQ(flags, c.ignore_flags);
  }
  // Selection works on copies: the registry keeps its flags.
  EXPECT_TRUE(registry.cases[0].desc.ignore);
  EXPECT_TRUE(registry.cases[3].desc.ignore);
}

TEST(SelectTests, CopiesKeepEverythingButTheIgnoreFlag) {
  Registry registry = flagged_registry();
  // Changing the registry after it was built still reaches select_tests, because the table points
  // at these same elements.
  registry.cases[3].desc.ignore_message = "slow";
  registry.cases[3].desc.start_line = 12;
  RunOptions options;
  options.ignored = IgnoredMode::Include;
  std::vector<TestCase> selected = pell::harness::select_tests(options, registry.table);
  // This must stop the test on a mismatch, since selected[3] is read next.
  ASSERT_EQ(selected.size(), 4u);
  const TestCase& copy = selected[3];
  EXPECT_EQ(copy.desc.ignore_message, std::optional<std::string_view>("slow"));
  EXPECT_EQ(copy.desc.start_line, 12u);
  EXPECT_EQ(copy.desc.should_panic.expected, "boom");
  EXPECT_EQ(copy.test_fn, &passes);
}

TEST(TimeLimits, ThresholdPerKind) {
  pell::harness::TimeLimits limits;
  // Comparing addresses shows that the member itself is returned; equal values could not tell two
  // limits apart.
  EXPECT_EQ(&limits.for_kind(pell::harness::TestKind::Unit), &limits.unit);
  EXPECT_EQ(&limits.for_kind(pell::harness::TestKind::Integration), &limits.integration);
  EXPECT_EQ(&limits.for_kind(pell::harness::TestKind::Doc), &limits.doc);
  EXPECT_EQ(&limits.for_kind(pell::harness::TestKind::Unknown), &limits.unknown);
  EXPECT_EQ(limits.for_kind(pell::harness::TestKind::Unknown).critical,
            std::chrono::milliseconds(120000));
}

}  // namespace
