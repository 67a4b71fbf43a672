// What the per-check instruction counts share: operands the compiler cannot see through,
// and the one statement the throws checks call.
#pragma once

#include <stdexcept>
#include <string>

namespace check_cost {

// Globals written by main from its argument count: every check compares values only known
// at run time, as a case's would be.
struct Operands {
  int number = 0;
  int same_number = 0;
  std::string text;
  std::string same_text;
  double value = 0;
  double near_value = 0;
};

extern Operands operands;

// Throws a std::out_of_range whose message holds "out of range"; out of line, so every
// throws check pays the same throw.
[[gnu::noinline]] void throw_out_of_range(int index);

// The message of throw_out_of_range(index), as the exact-message checks want it.
inline constexpr const char* out_of_range_message = "index out of range";

}  // namespace check_cost

// Each program defines the checks as functions named cost_<row>, each holding one check,
// and calls every one `rounds` times.
#define CHECK_COST_ROWS(X) \
  X(eq_int)                \
  X(eq_string)             \
  X(throws_as)             \
  X(throws)                \
  X(throws_with)           \
  X(near)
