// The floor of the thread-per-case design at scale: 10,000 (or FLOOR_THREADS) threads
// that do nothing, two at a time (bench/thread_floor.hpp).
#include "bench/thread_floor.hpp"

#include <cstddef>
#include <cstdlib>

int main() {
  std::size_t count = 10000;
  if (const char* text = std::getenv("FLOOR_THREADS")) count = std::strtoul(text, nullptr, 10);
  return bench::run_on_threads(count, 2, [](std::size_t) { return true; }) ? 0 : 1;
}
