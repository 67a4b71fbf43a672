// Prints how many iterations of peers::burn take one millisecond of CPU time on this
// machine. It counts the thread's own CPU time, not wall time, so other load on the
// machine hardly moves the figure; the best of a few tries is kept.
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "bench/peers/burn.hpp"

namespace {

double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

volatile std::uint64_t sink = 0;

}  // namespace

int main() {
  // Grow the count until one try takes at least 50 ms, so the clock's grain is lost.
  std::uint64_t iterations = 1u << 16;
  double best_rate = 0;  // iterations per millisecond
  for (int tries = 0; tries < 5;) {
    const double start = thread_cpu_ms();
    sink = peers::burn(iterations);
    const double spent = thread_cpu_ms() - start;
    if (spent < 50) {
      iterations *= 2;
      continue;
    }
    best_rate = std::max(best_rate, static_cast<double>(iterations) / spent);
    ++tries;
  }
  std::printf("%.0f\n", best_rate);
}
