// Shards of a cli_parse run: together they run every case exactly once; bad settings stop
// the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>

#ifndef _WIN32
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

struct Outcome {
  int status;
  std::string text;  // standard output and error
};

// Runs cli_parse through the shell with `env` placed before the command as variable assignments.
// Values with special characters must already be quoted by the caller; "" leaves the command bare.
Outcome cli_parse(const std::string& env) {
  const test_support::Finished run =
      test_support::run_shell(env + " '" + test_support::cli_parse_path() + "' 2>&1");
  return {run.exit_code, run.out};
}

TEST(Sharding, ShardsTogetherRunEveryCaseOnce) {
  const Outcome whole = cli_parse("");
  // The match starts at the newline before a line and stops short of the one after it, so that
  // newline is still there to start the match of the next line.
  const std::regex passed_line(R"(\ntest (\w+) \.\.\. ok)");
  std::map<std::string, int> expected;
  for (auto it = std::sregex_iterator(whole.text.begin(), whole.text.end(), passed_line);
       it != std::sregex_iterator(); ++it) {
    // Every name maps to 1, so the map comparison below catches a case that no shard ran as well
    // as one that ran twice.
    expected[(*it)[1]] = 1;
  }
  ASSERT_FALSE(expected.empty()) << whole.text;

  // A total of 1 must equal the unsharded run. When a total exceeds the number of cases, some
  // shards have nothing to run and must still exit with 0.
  for (int total : {1, 2, 3, 7, 43, 50}) {
    std::map<std::string, int> seen;
    for (int index = 0; index < total; ++index) {
      const Outcome shard = cli_parse("TEST_TOTAL_SHARDS=" + std::to_string(total) +
                                      " TEST_SHARD_INDEX=" + std::to_string(index));
      // Stops at the first failing shard, because the counts would be incomplete after it.
      ASSERT_EQ(shard.status, 0) << shard.text;
      for (auto it = std::sregex_iterator(shard.text.begin(), shard.text.end(), passed_line);
           it != std::sregex_iterator(); ++it) {
        // Counts across all shards of this total; `operator[]` starts a new name at 0.
        ++seen[(*it)[1]];
      }
    }
    EXPECT_EQ(seen, expected) << total << " shards";
  }
}

// The directory is new, so the file can only come from the run. Its path is put in single quotes
// for the shell.
TEST(Sharding, StatusFileIsTouched) {
  const test_support::TempDir dir;
  const std::filesystem::path status = dir.path() / "pell_shard_status";
  const Outcome shard = cli_parse(
      "TEST_TOTAL_SHARDS=2 TEST_SHARD_INDEX=1 TEST_SHARD_STATUS_FILE='" + status.string() + "'");
  EXPECT_EQ(shard.status, 0);
  EXPECT_TRUE(std::filesystem::exists(status));
}

TEST(Sharding, BadSettingsStopTheProgram) {
  // With 3 shards the valid indexes are 0 to 2, so index 3 tests the upper edge and -1 the lower.
  // The rows that set one variable without the other expect the missing one to be named.
  struct Case {
    const char* env;
    const char* message;
  } cases[] = {
      {"TEST_TOTAL_SHARDS=0 TEST_SHARD_INDEX=0",
       "TEST_TOTAL_SHARDS is `0`, should be a positive integer."},
      {"TEST_TOTAL_SHARDS=x TEST_SHARD_INDEX=0",
       "TEST_TOTAL_SHARDS is `x`, should be a positive integer."},
      {"TEST_TOTAL_SHARDS=3 TEST_SHARD_INDEX=3",
       "TEST_SHARD_INDEX is `3`, should be a number below TEST_TOTAL_SHARDS (3)."},
      {"TEST_TOTAL_SHARDS=3 TEST_SHARD_INDEX=-1",
       "TEST_SHARD_INDEX is `-1`, should be a number below TEST_TOTAL_SHARDS (3)."},
      {"TEST_TOTAL_SHARDS=3",
       "TEST_SHARD_INDEX is not set, but TEST_TOTAL_SHARDS is; sharding needs both"},
      {"TEST_SHARD_INDEX=1",
       "TEST_TOTAL_SHARDS is not set, but TEST_SHARD_INDEX is; sharding needs both"},
      {"TEST_SHARD_STATUS_FILE=/nonexistent-dir/status",
       "TEST_SHARD_STATUS_FILE is `/nonexistent-dir/status`, which cannot be written"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = cli_parse(c.env);
    EXPECT_EQ(outcome.status, 101) << c.env;
    EXPECT_NE(outcome.text.find(c.message), std::string::npos) << outcome.text;
    // The summary line would appear after a run, so its absence shows that the settings were
    // checked first.
    EXPECT_EQ(outcome.text.find("test result"), std::string::npos)
        << "nothing runs: " << outcome.text;
  }
}

}  // namespace
#endif
