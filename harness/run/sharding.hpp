// Splitting a run across machines, by the environment protocol of Bazel's test runner.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "harness/options.hpp"
#include "harness/test_case.hpp"

namespace harness::detail {

/// This process's share: case i of the selection runs on shard i mod total.
struct Shard {
  std::size_t index = 0;
  std::size_t total = 1;
};

/// The shard named by TEST_SHARD_INDEX and TEST_TOTAL_SHARDS, or nothing when neither is
/// set. Touches TEST_SHARD_STATUS_FILE when it is set, to say sharding was understood.
/// Bad or half-given values throw ProgramStop.
std::optional<Shard> shard_from_env(const EnvLookup& env);

/// Keeps the cases of `shard`, in their order.
void keep_shard(std::vector<TestCase>& selected, const Shard& shard);

}  // namespace harness::detail
