// A deterministic CPU load for the CPU-bound variant of the comparison.
#pragma once

#include <cstdint>

namespace peers {

/// The environment variable holding the iterations of `burn` each case runs after its
/// body (0 or unset: none). The compare script sets it from peer_calibrate's figure.
inline constexpr const char* burn_env = "PEER_BURN_ITERATIONS";

/// Runs `iterations` steps of a serial xorshift chain and returns its last value. Each
/// step depends on the one before, so the time is linear in `iterations` and the
/// compiler can neither vectorise nor drop the loop when the result is used.
std::uint64_t burn(std::uint64_t iterations);

/// Runs `burn` for the iterations that `burn_env` asks for.
void burn_per_case();

}  // namespace peers
