// Small types every layer of the harness shares: report formats, time limits, the
// environment as the harness reads it, and the stop of the program by a bad setting.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "pell/harness/source_location.hpp"
#include "pell/harness/test_case.hpp"
#include "pell/text/language.hpp"

namespace pell::harness {

enum class IgnoredMode : std::uint8_t { Exclude, Include, Only };
enum class ReportFormat : std::uint8_t { Pretty, Terse, Json, Junit };
enum class ColorChoice : std::uint8_t { Auto, Always, Never };

/// Warn and critical durations of one test kind; warn <= critical.
struct TimeThreshold {
  std::chrono::milliseconds warn;
  std::chrono::milliseconds critical;
};

/// Whether a case that ran `time` has reached `limit`. Exact for every limit: the
/// comparison is in whole milliseconds, so a limit near the top of its range does not
/// overflow on the way to the clock's finer unit.
template <class Rep, class Period>
constexpr bool reached(std::chrono::duration<Rep, Period> time, std::chrono::milliseconds limit) {
  return std::chrono::floor<std::chrono::milliseconds>(time) >= limit;
}

/// Present when --report-time or --ensure-time was given.
struct TimeLimits {
  bool fail_on_excess = false;  ///< --ensure-time
  TimeThreshold unit{std::chrono::milliseconds(50), std::chrono::milliseconds(100)};
  TimeThreshold integration{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
  TimeThreshold doc{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
  TimeThreshold unknown{std::chrono::milliseconds(60000), std::chrono::milliseconds(120000)};

  const TimeThreshold& for_kind(TestKind kind) const {
    switch (kind) {
      case TestKind::Unit:
        return unit;
      case TestKind::Integration:
        return integration;
      case TestKind::Doc:
        return doc;
      case TestKind::Unknown:
        break;
    }
    return unknown;
  }
};

/// Reads an environment variable; nullopt when unset or not valid Unicode.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

/// A bad environment setting stops the program: reported as a fatal failure of the
/// main thread, status 101.
struct ProgramStop {
  std::string message;
  SourceLocation where = SourceLocation::current();
};

/// The environment values that choose the terminal description of the report output;
/// each nullopt when unset (or not valid Unicode).
struct TerminalSettings {
  std::optional<std::string> term;
  std::optional<std::string> terminfo;
  std::optional<std::string> terminfo_dirs;
  std::optional<std::string> home;
  std::optional<std::string> userprofile;  ///< Windows' home directory
  std::optional<std::string> msyscon;      ///< "mintty.exe" under the mintty console
};

}  // namespace pell::harness
