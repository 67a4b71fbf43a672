// SipHash and the seeded shuffle. Expected values were computed with a separate
// implementation written from the published algorithm, itself checked against the
// paper's SipHash-2-4 vector below.
#include "harness/run/shuffle.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "harness/run/start_config.hpp"

namespace {

using pell::harness::TestCase;

// Gives the bytes 0, 1, ... count - 1. They are appended one at a time because the first is a zero
// byte, at which a C string would end; count = 0 gives an empty string.
std::string bytes_upto(int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes += static_cast<char>(i);
  return bytes;
}

TEST(SipHash, TwoFourMatchesThePublishedVectors) {
  // Key 00 01 .. 0f, as in the paper and the reference implementation.
  const std::uint64_t k0 = 0x0706050403020100ULL;
  // The second half of the key. Eight bytes are read with the lowest first, so 08 09 .. 0f becomes
  // 0x0f0e0d0c0b0a0908.
  const std::uint64_t k1 = 0x0f0e0d0c0b0a0908ULL;
  EXPECT_EQ(pell::harness::detail::siphash(2, 4, k0, k1, ""), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(pell::harness::detail::siphash(2, 4, k0, k1, bytes_upto(15)), 0xa129ca6149be45e5ULL);
}

// The hash takes 8 bytes at a time and treats the rest apart. The lengths 0, 1, 7, 8, 15, 16 and
// 20 leave tails of 0, 1, 7, 0, 7, 0 and 4 bytes, so both edges of a block are covered.
TEST(SipHash, OneThreeWithZeroKeyOverEveryTailLength) {
  const struct {
    std::string message;
    std::uint64_t hash;
  } rows[] = {
      {"", 0xd1fba762150c532cULL},
      {"a", 0x407448d2b89b1813ULL},
      {"abcdefg", 0x6db12aae9070f506ULL},
      {"abcdefgh", 0x3f7b849c0b8e35eaULL},
      {bytes_upto(15), 0xf30eb725bb91c9eaULL},
      {bytes_upto(16), 0x8972188433a5c5b7ULL},
      {"hello world, siphash", 0x968e813047249cf5ULL},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(pell::harness::detail::siphash13(row.message), row.hash)
        << "length " << row.message.size();
  }
}

// Sets the names and nothing else, and keeps the order given.
std::vector<TestCase> cases_named(const std::vector<std::string_view>& names) {
  std::vector<TestCase> cases;
  for (std::string_view name : names) {
    TestCase test;
    test.desc.name = name;
    cases.push_back(test);
  }
  return cases;
}

std::vector<std::string_view> names_of(const std::vector<TestCase>& cases) {
  std::vector<std::string_view> names;
  for (const TestCase& test : cases) names.push_back(test.desc.name);
  return names;
}

// Already in order by name. The expected hashes and shuffled orders below depend on this order and
// on the exact spelling.
const std::vector<std::string_view> greek = {"alpha", "beta", "delta", "epsilon", "gamma"};

TEST(NamesHash, CoversCountNamesAndBenchPadding) {
  std::vector<TestCase> cases = cases_named(greek);
  EXPECT_EQ(pell::harness::detail::names_hash(cases), 0xa00e4fce4245d996ULL);
  // The names stay the same, so the new hash can come only from the padding mark.
  cases[1].desc.bench_padded = true;
  EXPECT_EQ(pell::harness::detail::names_hash(cases), 0x643c5be99b116ce0ULL);
}

// The expected orders are fixed values: a change to the hash or to the way it picks elements shows
// up here, and would also make seeds noted from earlier runs give another order.
TEST(ShuffleOrder, EachSeedGivesItsOwnReproducibleOrder) {
  const struct {
    std::uint64_t seed;
    std::vector<std::string_view> order;
  } rows[] = {
      {0, {"delta", "epsilon", "gamma", "alpha", "beta"}},
      {1, {"gamma", "delta", "alpha", "beta", "epsilon"}},
      {42, {"gamma", "delta", "epsilon", "alpha", "beta"}},
      {0xffffffffffffffffULL, {"beta", "gamma", "epsilon", "alpha", "delta"}},
  };
  for (const auto& row : rows) {
    // A fresh list for each seed, since the shuffle reorders in place and a second one would start
    // from the first one's result.
    std::vector<TestCase> cases = cases_named(greek);
    pell::harness::shuffle_order(row.seed, cases);
    EXPECT_EQ(names_of(cases), row.order) << "seed " << row.seed;
  }
}

// With no element or one there is nothing to swap; the empty list must also not be indexed.
TEST(ShuffleOrder, EmptyAndSingleSelectionsStayAsTheyAre) {
  std::vector<TestCase> none;
  pell::harness::shuffle_order(7, none);
  EXPECT_TRUE(none.empty());
  std::vector<TestCase> one = cases_named({"only"});
  pell::harness::shuffle_order(7, one);
  EXPECT_EQ(names_of(one), std::vector<std::string_view>{"only"});
}

}  // namespace
