// A suite whose cases register themselves: linked with harness_main, it needs no main.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pell/harness/suite.hpp"

PELL_TEST(adds_small_numbers) { PELL_CHECK_EQ(2 + 2, 4); }

PELL_TEST(compares_text_and_size) {
  const std::string word = "hello";
  PELL_CHECK_EQ(word.substr(0, 4), "hell");
  PELL_CHECK_LT(word.size(), 10);  // unsigned against signed: compared by value
}

PELL_TEST(refuses_an_index_past_the_end) {
  PELL_CHECK_THROWS(std::out_of_range, std::vector<int>(3).at(3));
}

PELL_TEST(prints_from_a_thread) {
  std::thread thread([] { std::printf("printed by a thread the case started\n"); });
  thread.join();
}

PELL_TEST(prints_with_printf) { std::printf("printed by the case with printf\n"); }

// A failed check on a thread the case started fails this case, and only this one. It
// fails on purpose, so it is skipped unless asked for (.ci/consumers asks).
PELL_TEST(fails_on_a_thread_it_started) {
  if (std::getenv("EXAMPLE_SHOW_THREAD_FAILURE") == nullptr)
    PELL_SKIP("shows a failure on purpose");
  std::thread thread([] { PELL_CHECK_EQ(1 + 1, 3); });
  thread.join();
}

// What a case prints, read back by the case, without taking it from its output.
PELL_TEST(reads_back_what_it_prints) {
  pell::harness::OutputRecorder printed;
  std::printf("one\n");
  std::thread([] { std::printf("two\n"); }).join();
  PELL_CHECK_EQ(printed.text(), "one\ntwo\n");
}

// Every check also has a PELL_EXPECT form, which lets the case go on and fails it at its end.
PELL_TEST(checks_values_of_every_kind) {
  const std::vector<int> primes{2, 3, 5, 7};
  PELL_EXPECT_EQ(primes.size(), 4u);
  PELL_EXPECT_EQ(primes, (std::vector<int>{2, 3, 5, 7}));
  PELL_EXPECT_EQ((std::map<std::string, int>{{"one", 1}}).at("one"), 1);
  PELL_EXPECT_EQ(std::optional<int>(3), 3);
  PELL_CHECK_CONTAINS(primes, 5);
  PELL_CHECK_CONTAINS(std::string("hello world"), "lo w");
}

PELL_TEST(compares_floating_point) {
  PELL_CHECK_NEAR(0.1 + 0.2, 0.3, 1e-12);
  PELL_CHECK_FLOAT_EQ(0.1 + 0.2, 0.3);
}

PELL_TEST(checks_what_an_exception_says) {
  PELL_CHECK_THROWS_WITH(std::vector<int>(1).at(5), "range");
}

PELL_TEST(adds_context_to_its_checks) {
  for (int row = 1; row <= 3; ++row) {
    PELL_SCOPED_NOTE("row " << row);
    PELL_CHECK_GT(row * row, 0) << "squares are positive";
  }
}

PELL_TEST(skips_without_what_it_needs) {
  if (std::getenv("EXAMPLE_NETWORK") == nullptr) PELL_SKIP("no network (set EXAMPLE_NETWORK)");
}

PELL_BENCH(sums_a_vector) {
  const std::vector<std::uint64_t> numbers(1000, 3);
  bencher.iter([&numbers] {
    std::uint64_t total = 0;
    for (const std::uint64_t n : numbers) total += n;
    return total;
  });
}

// A fixture: constructed before the body (set-up), destroyed after it (tear-down); the
// body sees its members.
struct Inventory {
  Inventory() : items{{"apple", 3}, {"pear", 0}} {}
  std::map<std::string, int> items;
};

PELL_TEST_F(Inventory, counts_what_is_in_stock) {
  items["plum"] = 2;
  PELL_CHECK_EQ(items.size(), 3u);
  PELL_CHECK_EQ(items.at("pear"), 0);
}

// A table: one case per row, named after the row's label (adds::small, adds::negative).
struct Sum {
  std::string_view label;
  int a;
  int b;
  int total;
};

PELL_TEST_TABLE(adds, Sum, {{"small", 1, 2, 3}, {"negative", -1, -2, -3}}) {
  PELL_CHECK_EQ(row.a + row.b, row.total);
}

// One case per type, named as written: starts_empty::std::vector<int> and so on; the body
// sees TypeParam.
PELL_TEST_TYPED(starts_empty, std::vector<int>, std::string, std::map<int, int>) {
  PELL_CHECK(TypeParam{}.empty());
}
