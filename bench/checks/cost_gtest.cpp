// GoogleTest's equivalents of cost_ours.cpp's checks, one per function, outside any test
// (a passing assertion needs none).
#include <gtest/gtest.h>

#include "bench/checks/cost_main.hpp"

using check_cost::operands;

void cost_eq_int() { ASSERT_EQ(operands.number, operands.same_number); }

void cost_eq_string() { ASSERT_EQ(operands.text, operands.same_text); }

void cost_throws_as() {
  ASSERT_THROW(check_cost::throw_out_of_range(operands.number), std::out_of_range);
}

// PELL_CHECK_THROWS is PELL_CHECK_THROWS_AS with its operands the other way round.
void cost_throws() {
  ASSERT_THROW(check_cost::throw_out_of_range(operands.number), std::out_of_range);
}

// The message check as GoogleTest suites write it without gmock: catch, then compare
// what() (exactly; ours looks for a part of it).
void cost_throws_with() {
  try {
    check_cost::throw_out_of_range(operands.number);
    FAIL() << "nothing thrown";
  } catch (const std::exception& exception) {
    EXPECT_STREQ(exception.what(), check_cost::out_of_range_message);
  }
}

void cost_near() { ASSERT_NEAR(operands.value, operands.near_value, 1e-6); }
