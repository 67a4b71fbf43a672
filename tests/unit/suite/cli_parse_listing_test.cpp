// The registry of cli_parse describes its own source: each listed position holds the
// case's function name.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#ifndef _WIN32
#include "tests/support/child_process.hpp"
#endif

namespace {

#ifndef _WIN32
TEST(CliParseListing, PositionsPointAtTheCaseNames) {
  const std::string listing =
      test_support::run({.args = {test_support::cli_parse_path(), "-Z", "unstable-options",
                                  "--list", "--format", "json"},
                         .env = {"PELL_TEST_BOOTSTRAP=1"},
                         .err = test_support::Sink::Inherit,
                         .inherit_env = true})
          .out;
  std::vector<std::string> source;
  std::ifstream file(PELL_SOURCE_DIR "/tests/cli_parse.cpp");
  for (std::string line; std::getline(file, line);) source.push_back(line);
  // Without this, a source file that did not open would show up only as an out-of-range line at
  // the first entry.
  ASSERT_FALSE(source.empty());

  const std::regex entry(
      R"re("name": "(\w+)", "ignore": false, "ignore_message": "", "source_path": "tests/cli_parse.cpp", "start_line": (\d+), "start_col": (\d+), "end_line": (\d+), "end_col": (\d+))re");
  std::size_t checked = 0;
  std::string previous;
  // The iterator refers to both `listing` and `entry`, so they are named locals that outlive the
  // loop.
  for (auto it = std::sregex_iterator(listing.begin(), listing.end(), entry);
       it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[1];
    const std::size_t line = std::stoul((*it)[2]), col = std::stoul((*it)[3]);
    EXPECT_EQ(std::stoul((*it)[4]), line);
    // The end column is one past the last letter: a ten-letter name that starts at column 6 ends
    // at 16.
    EXPECT_EQ(std::stoul((*it)[5]), col + name.size());
    ASSERT_LE(line, source.size()) << name;
    // Lines and columns count from 1, hence the two subtractions. The closing parenthesis in the
    // comparison proves that the name stops there and is not the start of a longer one.
    EXPECT_EQ(source[line - 1].substr(col - 1, name.size() + 1), name + ")") << name;
    // `previous` starts empty and so sorts before the first name. The strict comparison also
    // refuses a name listed twice.
    EXPECT_LT(previous, name) << "listed in name order";
    previous = name;
    ++checked;
  }
  // If the listing format changed, the pattern would match nothing and the loop would check
  // nothing.
  EXPECT_NE(checked, 0u) << listing;
}
#endif

}  // namespace
