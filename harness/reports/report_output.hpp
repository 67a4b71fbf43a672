// Where reports go: an output that may be able to switch colors.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "harness/io/io.hpp"
#include "pell/text/language.hpp"

namespace pell::harness {

/// Standard output as the report writers see it. Every operation returns an empty
/// error_code on success.
class ReportOutput {
 public:
  virtual ~ReportOutput() = default;
  /// Switches the foreground color of the following text (0-15, terminal order).
  virtual std::error_code set_foreground(int color) = 0;
  /// Returns to the default colors.
  virtual std::error_code reset() = 0;
  virtual std::error_code write(std::string_view bytes) = 0;
  virtual std::error_code flush() = 0;
  /// From now on, what is written (color changes included) may wait in memory until
  /// the next flush(), which sends it in one system call. Outputs that have nothing to
  /// gain keep writing at once.
  virtual void hold_until_flush() {}
  /// From now on, every byte reaches the system through `ledger`, which counts it for a
  /// run that may go on in a fresh image (see WriteLedger); `ledger` outlives the output.
  /// Outputs that write nowhere the system sees ignore it.
  virtual void count_writes(WriteLedger* /*ledger*/) {}
};

/// Bytes bound for a file descriptor: written at once, or, once held, gathered until
/// flush(), so that what a writer flushes together (a colored word with its color
/// changes, a JSON line, the JUnit document) costs one system call.
class DescriptorSink {
 public:
  explicit DescriptorSink(int fd) : fd_(fd) {}
  std::error_code write(std::string_view bytes);
  std::error_code flush();
  void hold() { held_ = true; }
  void count_writes(WriteLedger* ledger) { ledger_ = ledger; }

 private:
  int fd_;
  bool held_ = false;
  std::string pending_;
  WriteLedger* ledger_ = nullptr;
};

/// A file descriptor (standard output unless told otherwise), no color operations.
class PlainOutput : public ReportOutput {
 public:
  explicit PlainOutput(int fd = 1) : sink_(fd) {}
  std::error_code set_foreground(int) override { return {}; }
  std::error_code reset() override { return {}; }
  std::error_code write(std::string_view bytes) override { return sink_.write(bytes); }
  std::error_code flush() override { return sink_.flush(); }
  void hold_until_flush() override { sink_.hold(); }
  void count_writes(WriteLedger* ledger) override { sink_.count_writes(ledger); }

 private:
  DescriptorSink sink_;
};

/// A file written unbuffered (a log file, a test runner's report copy), no colors.
class FileOutput : public ReportOutput {
 public:
  /// Creates the file, or empties it.
  std::error_code open(const std::filesystem::path& path) { return file_.open(path); }
  /// Opens the file keeping its first `kept` bytes; writes go after them.
  std::error_code open_keeping(const std::filesystem::path& path, std::uint64_t kept) {
    return file_.open_keeping(path, kept);
  }
  std::error_code set_foreground(int) override { return {}; }
  std::error_code reset() override { return {}; }
  std::error_code write(std::string_view bytes) override { return file_.write(bytes); }
  std::error_code flush() override { return {}; }
  void count_writes(WriteLedger* ledger) override { file_.count_writes(ledger); }
  /// The file underneath, to open, adopt or ask about.
  OutputFile& file() { return file_; }

 private:
  OutputFile file_;
};

/// Collects everything in memory, color changes as "{fg N}" and "{reset}" markers;
/// for tests of the writers.
class MemoryOutput : public ReportOutput {
 public:
  std::string text;
  std::error_code set_foreground(int color) override;
  std::error_code reset() override;
  std::error_code write(std::string_view bytes) override;
  std::error_code flush() override { return {}; }
};

}  // namespace pell::harness
