// The main of both per-check programs: sets the operands from the argument count (so
// nothing is known at compile time) and calls each cost_<row> `rounds` times. Callgrind
// counts the instructions inside one of them at a time (--toggle-collect).
#pragma once

#include <cstdlib>

#include "bench/checks/cost.hpp"

namespace check_cost {

Operands operands;

void throw_out_of_range(int index) {
  if (index >= 0) throw std::out_of_range(out_of_range_message);
}

}  // namespace check_cost

#define CHECK_COST_DECLARE(row) [[gnu::noinline]] void cost_##row();
CHECK_COST_ROWS(CHECK_COST_DECLARE)
#undef CHECK_COST_DECLARE

int main(int argc, char** argv) {
  using check_cost::operands;
  operands.number = argc * 7;
  operands.same_number = argc * 7;
  operands.text = std::string(argc * 20, 'x');  // past the small-string buffer
  operands.same_text = operands.text;
  operands.value = argc * 0.5;
  operands.near_value = argc * 0.5 + 1e-9;
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 1000;
  for (int round = 0; round < rounds; ++round) {
#define CHECK_COST_CALL(row) cost_##row();
    CHECK_COST_ROWS(CHECK_COST_CALL)
#undef CHECK_COST_CALL
  }
}
