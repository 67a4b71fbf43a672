// A million printf lines from one case, run by our harness with its default capture.
#include "bench/capture/lines.hpp"
#include "pell/harness/suite.hpp"

PELL_TEST(prints_a_million_lines) {
  const int count = capture_bench::line_count();
  PELL_CHECK(count >= 0);
  // Every write must reach the stream whole; a capture that refused one would show here.
  PELL_CHECK_EQ(capture_bench::print_lines(count), capture_bench::expected_bytes(count));
}
