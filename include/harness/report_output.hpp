// Where reports go: standard output, possibly able to switch colours.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace harness {

enum class ColorChoice : std::uint8_t;  // harness/options.hpp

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

/// Plain standard output (file descriptor 1), no colour operations.
class PlainOutput : public ReportOutput {
 public:
  std::error_code set_foreground(int) override { return {}; }
  std::error_code reset() override { return {}; }
  std::error_code write(std::string_view bytes) override;
  std::error_code flush() override { return {}; }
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

/// Writes all of `bytes` to a file descriptor, retrying short writes and EINTR.
std::error_code write_all_fd(int fd, std::string_view bytes);

/// Chooses the report output for this process from TERM, TERMINFO, TERMINFO_DIRS and
/// MSYSCON: a described terminal, the console, or plain standard output.
std::unique_ptr<ReportOutput> make_report_output();

/// Whether standard output is an interactive console or terminal.
bool stdout_is_terminal();

/// Whether a run colours its report: always, never, or for auto only when output is
/// captured, standard output is an interactive console or terminal, and the environment
/// does not ask for no colour (`no_color_env`, see no_color_from_env).
bool use_color(ColorChoice choice, bool no_capture, bool output_is_terminal, bool no_color_env);

}  // namespace harness
