// The printing both programs of the capture comparison do, in a library of its own so
// that both run the same machine code.
#pragma once

namespace capture_bench {

/// Lines to print: CAPTURE_LINES when set, else 1,000,000; -1 when CAPTURE_LINES is not
/// a whole number from 0 to INT_MAX.
int line_count();

/// Prints `count` lines "line N\n" with printf; returns the bytes printf says it wrote,
/// or -1 at the first write it refused.
long long print_lines(int count);

/// What print_lines(count) returns when every write succeeds.
long long expected_bytes(int count);

}  // namespace capture_bench
