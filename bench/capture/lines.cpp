/*
 * Turns an environment setting into a line count, prints that many numbered lines and works out
 * the bytes they should take by arithmetic alone, so the two totals check each other.
 */
#include "bench/capture/lines.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace capture_bench {

int line_count() {
  const char* text = std::getenv("CAPTURE_LINES");
  if (text == nullptr) return 1'000'000;
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it.
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || value < 0 || value > INT_MAX) return -1;
  return static_cast<int>(value);
}

long long print_lines(int count) {
  long long written = 0;
  for (int i = 0; i < count; ++i) {
    const int n = std::printf("line %d\n", i);
    if (n < 0) return -1;
    written += n;
  }
  return written;
}

long long expected_bytes(int count) {
  // "line " and "\n" on every line, plus the digits of each number, counted by width.
  long long bytes = 6LL * count;
  long long width_start = 0;
  // For count 12, 72 fixed bytes plus 10 one-digit and 2 two-digit numbers make 86.
  for (long long width = 1, next = 10; width_start < count; ++width, next *= 10) {
    const long long end = next < count ? next : count;
    bytes += width * (end - width_start);
    width_start = end;
  }
  return bytes;
}

}  // namespace capture_bench
