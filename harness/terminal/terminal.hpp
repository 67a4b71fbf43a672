// Terminal descriptions, parameterized strings and the two color-capable report outputs.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "harness/options/types.hpp"
#include "harness/reports/report_output.hpp"
#include "pell/text/language.hpp"

namespace pell::harness {

/// A compiled terminal description: its names and its capabilities by short name.
/// Absent and cancelled capabilities are simply not there.
struct TermInfo {
  std::vector<std::string> names;
  std::map<std::string, bool, std::less<>> booleans;
  std::map<std::string, std::int32_t, std::less<>> numbers;
  std::map<std::string, std::string, std::less<>> strings;

  /// Whether the boolean capability `name` is set.
  bool flag(std::string_view name) const;
  /// The numeric capability `name`, when present.
  std::optional<std::int32_t> number(std::string_view name) const;
  /// The string capability `name`, when present; points into this description.
  const std::string* string(std::string_view name) const;
};

/// Parses a compiled terminfo file (the legacy and the 32-bit-number format; the
/// extended section is skipped). Returns nullopt for anything malformed or truncated.
std::optional<TermInfo> parse_terminfo(std::span<const unsigned char> bytes);

/// Reads and parses the regular file at `path`; nullopt when it cannot be read or parsed.
std::optional<TermInfo> read_terminfo_file(const std::filesystem::path& path);

/// The directories searched for descriptions, in order, from TERMINFO, TERMINFO_DIRS
/// and the home directory (HOME, or the platform's record of the user).
std::vector<std::filesystem::path> terminfo_directories(const TerminalSettings& env);

/// The first existing file for terminal `name` in `directories` (first-letter
/// subdirectory, then its lowercase hexadecimal code); nullopt when there is none or
/// the name cannot name a file there.
std::optional<std::filesystem::path> find_terminfo_file(
    std::string_view name, std::span<const std::filesystem::path> directories);

/// The description for `name` as the environment finds it; nullopt when none is found
/// or the file found cannot be read or parsed.
std::optional<TermInfo> load_terminfo(std::string_view name, const TerminalSettings& env);

/// The built-in description used under the mintty console ("cygwin", 8 colors).
TermInfo builtin_cygwin_description();

/// One parameter of a parameterized string.
using TermParam = std::variant<std::int32_t, std::string>;

/// The variables of parameterized strings: static ones live as long as this object,
/// dynamic ones are cleared by every expansion.
struct TermVariables {
  std::array<TermParam, 26> statics{};
  std::array<TermParam, 26> dynamics{};
};

/// The result of an expansion: the bytes, or the reason it failed.
struct Expansion {
  std::optional<std::string> text;
  std::string error;
};

/// Expands a parameterized string by the terminfo rules; missing parameters are 0.
Expansion expand_parameterized(std::string_view source, std::span<const TermParam> params,
                               TermVariables& variables);

/// Removes padding markers ("$<5>", "$<2*/>") that only a delay-aware writer
/// understands; a malformed one is kept as text.
std::string strip_padding(std::string_view text);

/// Stands in for the three Windows console calls the console output needs. The
/// Windows build calls the real ones; elsewhere a terminal stands in for the console.
class ConsoleLayer {
 public:
  using Handle = void*;
  virtual ~ConsoleLayer() = default;
  /// GetStdHandle for standard output.
  virtual Handle std_output_handle() = 0;
  /// GetConsoleScreenBufferInfo: the text attribute, or nullopt when the call fails.
  virtual std::optional<std::uint16_t> screen_buffer_attributes(Handle handle) = 0;
  /// SetConsoleTextAttribute; false when the call fails.
  virtual bool set_text_attribute(Handle handle, std::uint16_t attributes) = 0;
};

/// The console layer of this platform for file descriptor `fd` (standard output by
/// default). Off Windows, the query fails unless `fd` is a terminal, the defaults are
/// 7 on 0, and an attribute change is written to `fd` as an ANSI color sequence.
std::shared_ptr<ConsoleLayer> system_console(int fd = 1);

/// Colors through the escape sequences of a terminal description.
class DescribedTerminal : public ReportOutput {
 public:
  /// Writes to file descriptor `fd`.
  explicit DescribedTerminal(TermInfo description, int fd = 1);
  /// "colors" when the description has both "setaf" and "setab", otherwise 0.
  int color_count() const { return colors_; }
  const TermInfo& description() const { return description_; }

  std::error_code set_foreground(int color) override;
  std::error_code reset() override;
  std::error_code write(std::string_view bytes) override;
  std::error_code flush() override;
  void hold_until_flush() override { sink_.hold(); }
  void count_writes(WriteLedger* ledger) override { sink_.count_writes(ledger); }

 private:
  std::error_code emit(std::string_view source, std::span<const TermParam> params);

  TermInfo description_;
  TermVariables variables_;
  int colors_ = 0;
  DescriptorSink sink_;
};

/// Colors through the text attributes of the Windows console.
class ConsoleTerminal : public ReportOutput {
 public:
  /// Queries the console for the default colors (7 on 0 when that fails).
  explicit ConsoleTerminal(std::shared_ptr<ConsoleLayer> console, int fd = 1);
  int default_foreground() const { return default_foreground_; }
  int default_background() const { return default_background_; }
  int foreground() const { return foreground_; }
  int background() const { return background_; }

  std::error_code set_foreground(int color) override;
  std::error_code reset() override;
  std::error_code write(std::string_view bytes) override;
  std::error_code flush() override;
  void hold_until_flush() override { sink_.hold(); }
  void count_writes(WriteLedger* ledger) override { sink_.count_writes(ledger); }

 private:
  std::error_code apply();

  std::shared_ptr<ConsoleLayer> console_;
  DescriptorSink sink_;
  int default_foreground_ = 7;
  int default_background_ = 0;
  int foreground_ = 7;
  int background_ = 0;
};

/// Console attribute bits for a foreground and a background color number (0-15).
std::uint16_t console_attributes(int foreground, int background);
/// The color number of the low four bits of `attribute_bits`.
int console_color(unsigned attribute_bits);

/// Chooses the report output from `env` (TERM, TERMINFO, TERMINFO_DIRS, MSYSCON, HOME):
/// a described terminal, the built-in mintty description, or the console of `console`.
/// Everything is written to `fd`.
std::unique_ptr<ReportOutput> make_report_output(const TerminalSettings& env,
                                                 std::shared_ptr<ConsoleLayer> console, int fd = 1);

/// The report output of this process, on descriptor `fd` (a duplicate of standard output,
/// or standard output itself): colored as `env` describes the terminal when `use_color`,
/// plain otherwise (so no description is read for a report that can never be colored).
std::unique_ptr<ReportOutput> make_report_output(const TerminalSettings& env, bool use_color,
                                                 int fd = 1);

/// Whether standard output is an interactive console or terminal.
bool stdout_is_terminal();

/// Whether a run colors its report: always, never, or for auto only when output is
/// captured, standard output is an interactive console or terminal, and the environment
/// does not ask for no color (`no_color_env`, see no_color_from_env).
bool use_color(ColorChoice choice, bool no_capture, bool output_is_terminal, bool no_color_env);

}  // namespace pell::harness
