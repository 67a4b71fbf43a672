// Where reports go: an output that may be able to switch colours.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "harness/io.hpp"

namespace harness {

/// Standard output as the report writers see it. Every operation returns an empty
/// error_code on success.
class ReportOutput {
 public:
  virtual ~ReportOutput() = default;
  /// Switches the foreground colour of the following text (0-15, terminal order).
  virtual std::error_code set_foreground(int colour) = 0;
  /// Returns to the default colours.
  virtual std::error_code reset() = 0;
  virtual std::error_code write(std::string_view bytes) = 0;
  virtual std::error_code flush() = 0;
};

/// A file descriptor (standard output unless told otherwise), no colour operations.
class PlainOutput : public ReportOutput {
 public:
  explicit PlainOutput(int fd = 1) : fd_(fd) {}
  std::error_code set_foreground(int) override { return {}; }
  std::error_code reset() override { return {}; }
  std::error_code write(std::string_view bytes) override;
  std::error_code flush() override { return {}; }

 private:
  int fd_;
};

/// A file written unbuffered (a log file, a test runner's report copy), no colours.
class FileOutput : public ReportOutput {
 public:
  /// Creates the file, or empties it.
  std::error_code open(const std::filesystem::path& path) { return file_.open(path); }
  std::error_code set_foreground(int) override { return {}; }
  std::error_code reset() override { return {}; }
  std::error_code write(std::string_view bytes) override { return file_.write(bytes); }
  std::error_code flush() override { return {}; }

 private:
  OutputFile file_;
};

/// Collects everything in memory, colour changes as "{fg N}" and "{reset}" markers;
/// for tests of the writers.
class MemoryOutput : public ReportOutput {
 public:
  std::string text;
  std::error_code set_foreground(int colour) override;
  std::error_code reset() override;
  std::error_code write(std::string_view bytes) override;
  std::error_code flush() override { return {}; }
};

}  // namespace harness
