// Comparison with a golden file. With PELL_UPDATE_GOLDEN set, the file is rewritten from
// the actual text instead; review the diff before committing it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/files.hpp"

namespace test_support {

inline bool updating_golden_files() { return std::getenv("PELL_UPDATE_GOLDEN") != nullptr; }

inline void expect_golden(const std::filesystem::path& path, const std::string& actual) {
  if (updating_golden_files()) {
    write_file(path, actual);
    return;
  }
  ASSERT_TRUE(std::filesystem::exists(path))
      << "missing golden file " << path << " (run with PELL_UPDATE_GOLDEN=1)";
  EXPECT_EQ(actual, read_file(path)) << "golden file " << path;
}

}  // namespace test_support
