// One passing check of ours per function, for bench/checks/compare's instruction counts.
#include "bench/checks/cost_main.hpp"
#include "pell/harness/compare.hpp"

using check_cost::operands;

void cost_eq_int() { PELL_CHECK_EQ(operands.number, operands.same_number); }

void cost_eq_string() { PELL_CHECK_EQ(operands.text, operands.same_text); }

// main sets the number to argc * 7, and the function throws for any index of 0 or more.
void cost_throws_as() {
  PELL_CHECK_THROWS_AS(check_cost::throw_out_of_range(operands.number), std::out_of_range);
}

void cost_throws() {
  PELL_CHECK_THROWS(std::out_of_range, check_cost::throw_out_of_range(operands.number));
}

// Matches on a part: the full message is "index out of range".
void cost_throws_with() {
  PELL_CHECK_THROWS_WITH(check_cost::throw_out_of_range(operands.number), "out of range");
}

// The operands differ by about 1e-9, well inside the tolerance.
void cost_near() { PELL_CHECK_NEAR(operands.value, operands.near_value, 1e-6); }
