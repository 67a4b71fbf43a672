// A suite whose cases register themselves; linked with harness_main, it needs no main.
#include <stdexcept>
#include <string>
#include <vector>

#include "harness/suite.hpp"

PELL_TEST(adds_small_numbers) { PELL_CHECK_EQ(2 + 2, 4); }

PELL_TEST(compares_texts_and_sizes) {
  const std::string greeting = "hello";
  PELL_CHECK_EQ(greeting.substr(0, 4), "hell");
  PELL_CHECK_LT(greeting.size(), 10);  // unsigned against signed: compared by value
}

PELL_TEST(refuses_an_index_past_the_end) {
  const std::vector<int> values{1, 2, 3};
  PELL_CHECK_THROWS(std::out_of_range, values.at(3));
}
