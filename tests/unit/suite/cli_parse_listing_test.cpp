// The registry of cli_parse describes its own source: each listed position holds the
// case's function name.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

#ifndef _WIN32
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

TEST(CliParseListing, PositionsPointAtTheCaseNames) {
  const std::string listing = run("PELL_TEST_BOOTSTRAP=1 '" PELL_BINARY_DIR
                                  "/cli_parse' -Z unstable-options --list --format json");
  std::vector<std::string> source;
  std::ifstream file(PELL_SOURCE_DIR "/tests/cli_parse.cpp");
  for (std::string line; std::getline(file, line);) source.push_back(line);
  ASSERT_FALSE(source.empty());

  const std::regex entry(
      R"re("name": "(\w+)", "ignore": false, "ignore_message": "", "source_path": "tests/cli_parse.cpp", "start_line": (\d+), "start_col": (\d+), "end_line": (\d+), "end_col": (\d+))re");
  std::size_t checked = 0;
  std::string previous;
  for (auto it = std::sregex_iterator(listing.begin(), listing.end(), entry); it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[1];
    const std::size_t line = std::stoul((*it)[2]), col = std::stoul((*it)[3]);
    EXPECT_EQ(std::stoul((*it)[4]), line);
    EXPECT_EQ(std::stoul((*it)[5]), col + name.size());
    ASSERT_LE(line, source.size()) << name;
    EXPECT_EQ(source[line - 1].substr(col - 1, name.size() + 1), name + ")") << name;
    EXPECT_LT(previous, name) << "listed in name order";
    previous = name;
    ++checked;
  }
  EXPECT_NE(checked, 0u) << listing;
}
#endif

}  // namespace
