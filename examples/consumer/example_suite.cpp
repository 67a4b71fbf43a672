// A suite whose cases register themselves: linked with harness_main, it needs no main.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "harness/suite.hpp"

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
