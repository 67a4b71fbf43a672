// The floor of a thread-per-case run of cli_parse's cases: the same bodies on bare
// threads, two at a time (bench/thread_floor.hpp).
#include <cstddef>
#include <cstdio>

#include "bench/peers/cases.hpp"
#include "bench/thread_floor.hpp"

int main() {
  const bool passed = bench::run_on_threads(peers::case_count, 2, [](std::size_t index) {
    try {
      peers::case_functions[index]();
      return true;
    } catch (...) {
      return false;
    }
  });
  std::puts(passed ? "ok" : "FAILED");
  return passed ? 0 : 1;
}
