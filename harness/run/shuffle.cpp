// SipHash and the seeded shuffle of the run order.
#include "harness/run/shuffle.hpp"

#include <bit>
#include <cstddef>
#include <string>
#include <utility>

#include "harness/run/start_config.hpp"

namespace pell::harness {

namespace detail {

namespace {

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  // The additions wrap modulo 2^64, as the hash requires, and each step uses the results of the
  // ones before, so their order is part of the result.
  void rounds(unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      v0 += v1;
      v1 = std::rotl(v1, 13);
      v1 ^= v0;
      v0 = std::rotl(v0, 32);
      v2 += v3;
      v3 = std::rotl(v3, 16);
      v3 ^= v2;
      v0 += v3;
      v3 = std::rotl(v3, 21);
      v3 ^= v0;
      v2 += v1;
      v1 = std::rotl(v1, 17);
      v1 ^= v2;
      v2 = std::rotl(v2, 32);
    }
  }

  // The block enters v3 before the rounds and v0 after them; both halves are needed to match
  // SipHash.
  void absorb(std::uint64_t block, unsigned compression_rounds) {
    v3 ^= block;
    rounds(compression_rounds);
    v0 ^= block;
  }
};

// Shifts instead of a memory copy give the same value on hosts of either byte order. The cast to
// unsigned char stops bytes from 0x80 up from being sign-extended over the higher ones. `count` is
// at most 8, and 0 gives 0.
std::uint64_t load_le(const char* bytes, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    value |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  }
  return value;
}

void append_le(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::uint64_t siphash(unsigned compression_rounds, unsigned final_rounds, std::uint64_t k0,
                      std::uint64_t k1, std::string_view bytes) {
  SipState state{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
                 k1 ^ 0x7465646279746573ULL};
  // For 11 bytes, `whole` is 8: one full block is absorbed, then a last block with three tail
  // bytes and 11 in its top byte. A length divisible by 8 still gets that last block, with no
  // tail.
  const std::size_t whole = bytes.size() - bytes.size() % 8;
  for (std::size_t at = 0; at < whole; at += 8) {
    state.absorb(load_le(bytes.data() + at, 8), compression_rounds);
  }
  // The last block carries the tail and the length's low byte in its top byte.
  const std::uint64_t last = load_le(bytes.data() + whole, bytes.size() - whole) |
                             (std::uint64_t{bytes.size() & 0xFF} << 56);
  state.absorb(last, compression_rounds);
  state.v2 ^= 0xFF;
  state.rounds(final_rounds);
  return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

namespace {

// These two overloads let the templates below work on cases held by value and by pointer alike.
const TestCase& case_of(const TestCase& test) { return test; }
const TestCase& case_of(const TestCase* test) { return *test; }

template <class Entry>
std::uint64_t hash_names(std::span<const Entry> tests) {
  std::string bytes;
  std::size_t size = 8;
  // Each entry takes 17 bytes besides its name: two 8-byte numbers and the 0xFF byte.
  for (const Entry& entry : tests) size += case_of(entry).desc.name.size() + 17;
  bytes.reserve(size);
  append_le(bytes, tests.size());
  for (const Entry& entry : tests) {
    const TestCase& test = case_of(entry);
    append_le(bytes, 2);
    bytes += test.desc.name;
    // Valid UTF-8 never contains 0xFF, so it marks where a name ends: "ab", "c" and "a", "bc" give
    // different bytes.
    bytes += '\xFF';
    append_le(bytes, test.desc.bench_padded ? 1 : 0);
  }
  return siphash13(bytes);
}

template <class Entry>
void shuffle_entries(std::uint64_t seed, std::span<Entry> tests) {
  // Hashed once, before the first swap, because the hash depends on the order of the entries. The
  // same seed therefore repeats a run order only for the same names in the same starting order.
  const std::uint64_t names = hash_names(std::span<const Entry>(tests.data(), tests.size()));
  std::uint64_t state = seed;
  const std::size_t count = tests.size();
  for (std::size_t i = 0; i < count; ++i) {
    char pair[16];
    for (int b = 0; b < 8; ++b) {
      pair[b] = static_cast<char>((state >> (8 * b)) & 0xFF);
      pair[8 + b] = static_cast<char>((names >> (8 * b)) & 0xFF);
    }
    // Each step hashes the previous state together with the names, so the seed enters directly
    // only in the first step.
    state = siphash13(std::string_view(pair, sizeof pair));
    // j falls between i and the last index: with 5 tests, i = 2 and a remainder of 1, j is 3. The
    // divisor is at least 1 inside the loop, and an empty span never enters it.
    const std::size_t j = i + static_cast<std::size_t>(state % (count - i));
    std::swap(tests[i], tests[j]);
  }
}

}  // namespace

std::uint64_t names_hash(std::span<const TestCase> tests) { return hash_names(tests); }

}  // namespace detail

void shuffle_order(std::uint64_t seed, std::span<TestCase> tests) {
  detail::shuffle_entries(seed, tests);
}

// Only the pointers are swapped; the cases stay where they are. The same names and seed give the
// same order as the overload that moves the cases themselves.
void shuffle_order(std::uint64_t seed, std::span<const TestCase*> tests) {
  detail::shuffle_entries(seed, tests);
}

}  // namespace pell::harness
