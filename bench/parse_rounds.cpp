// Fixed work for instruction and allocation counts: N rounds over the 43 argument
// vectors of cli_parse. Run with N and with 0 under callgrind; the difference divided by
// N x 43 is the cost of one parse. `parse_rounds N W` parses one vector of W trailing
// words per round instead, for the cost of each further word. Prints the heap
// allocations and bytes per parse it counted.
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "bench/case_vectors.hpp"
#include "cli/build.hpp"

namespace {
std::size_t allocations = 0;
std::size_t bytes = 0;
}  // namespace

void* operator new(std::size_t size) {
  ++allocations;
  bytes += size;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
  const long rounds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000;
  // With a word count, each round parses one long trailing list instead, shaped like
  // long_vector_bench's: `pell live amend-signoff self w0 w1 ...`.
  const long words = argc > 2 ? std::strtol(argv[2], nullptr, 10) : -1;
  std::vector<std::string> long_words;
  std::vector<std::vector<std::string_view>> long_vector;
  if (words >= 0) {
    for (long i = 0; i < words; ++i) long_words.push_back("w" + std::to_string(i));
    long_vector.push_back({"pell", "live", "amend-signoff", "self"});
    long_vector.back().insert(long_vector.back().end(), long_words.begin(), long_words.end());
  }
  const auto& vectors = words >= 0 ? long_vector : bench::case_vectors();
  std::size_t parses = 0;
  std::size_t errors = 0;
  const std::size_t before = allocations;
  const std::size_t bytes_before = bytes;
  for (long round = 0; round < rounds; ++round) {
    for (const auto& args : vectors) {
      auto outcome = pell::cli::parse_command_line(std::span<const std::string_view>(args));
      errors += outcome.index();
      ++parses;
    }
  }
  const std::size_t counted = allocations - before;
  const std::size_t counted_bytes = bytes - bytes_before;
  if (parses != 0) {
    std::printf("%zu parses, %zu errors, %.2f allocations per parse, %.0f bytes per parse\n",
                parses, errors, static_cast<double>(counted) / static_cast<double>(parses),
                static_cast<double>(counted_bytes) / static_cast<double>(parses));
  }
  return 0;
}
