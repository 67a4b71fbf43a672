// Fixed work for instruction and allocation counts: N rounds over the 43 argument
// vectors of cli_parse. Run with N and with 0 under callgrind; the difference divided by
// N x 43 is the cost of one parse. Prints the heap allocations per parse it counted.
#include <cstdio>
#include <cstdlib>
#include <new>

#include "bench/case_vectors.hpp"
#include "cli/build.hpp"

namespace {
std::size_t allocations = 0;
}

void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
  const long rounds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000;
  const auto& vectors = bench::case_vectors();
  std::size_t parses = 0;
  std::size_t errors = 0;
  const std::size_t before = allocations;
  for (long round = 0; round < rounds; ++round) {
    for (const auto& args : vectors) {
      auto outcome = pell::cli::parse_command_line(std::span<const std::string_view>(args));
      errors += outcome.index();
      ++parses;
    }
  }
  const std::size_t counted = allocations - before;
  if (parses != 0) {
    std::printf("%zu parses, %zu errors, %.2f allocations per parse\n", parses, errors,
                static_cast<double>(counted) / static_cast<double>(parses));
  }
  return 0;
}
