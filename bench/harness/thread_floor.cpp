// The floor of the thread-per-case design: create and join 10,000 threads (or
// FLOOR_THREADS), two at a time, doing nothing else.
#include <cstdlib>
#include <thread>

namespace {

void nothing() {}

}  // namespace

int main() {
  long count = 10000;
  if (const char* text = std::getenv("FLOOR_THREADS")) count = std::strtol(text, nullptr, 10);
  for (long i = 0; i < count; i += 2) {
    std::thread first(nothing);
    std::thread second(nothing);
    first.join();
    second.join();
  }
}
