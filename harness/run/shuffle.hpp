// The keyed hash behind the shuffled run order.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "pell/harness/test_case.hpp"

namespace pell::harness::detail {

/// SipHash with `compression_rounds` rounds per message block and `final_rounds`
/// finalisation rounds, keyed by (k0, k1); the 64-bit output.
std::uint64_t siphash(unsigned compression_rounds, unsigned final_rounds, std::uint64_t k0,
                      std::uint64_t k1, std::string_view bytes);

/// SipHash-1-3 with a key of zero, the hash the shuffle uses throughout.
inline std::uint64_t siphash13(std::string_view bytes) { return siphash(1, 3, 0, 0, bytes); }

/// The hash of the case names in their current order that seeds every swap.
std::uint64_t names_hash(std::span<const TestCase> tests);

}  // namespace pell::harness::detail
