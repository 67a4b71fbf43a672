// The same printf lines from one GoogleTest test, with GoogleTest's own main.
#include <gtest/gtest.h>

#include "bench/capture/lines.hpp"

TEST(Capture, PrintsAMillionLines) {
  const int count = capture_bench::line_count();
  ASSERT_GE(count, 0);
  EXPECT_EQ(capture_bench::print_lines(count), capture_bench::expected_bytes(count));
}
