// Choosing the report output of the process, and whether it is colored at all.
#include "harness/terminal/terminal.hpp"

#include <memory>
#include <utility>

#include "harness/options/types.hpp"
#include "harness/reports/report_output.hpp"

namespace pell::harness {

bool use_color(ColorChoice choice, bool no_capture, bool output_is_terminal, bool no_color_env) {
  switch (choice) {
    case ColorChoice::Always:
      return true;
    case ColorChoice::Never:
      return false;
    case ColorChoice::Auto:
      break;
  }
  // NO_COLOR overrides only the guess; an explicit --color always is still obeyed.
  return !no_capture && output_is_terminal && !no_color_env;
}

std::unique_ptr<ReportOutput> make_report_output(const TerminalSettings& env,
                                                 std::shared_ptr<ConsoleLayer> console, int fd) {
  if (const auto& term = env.term) {
    if (auto description = load_terminfo(*term, env)) {
      return std::make_unique<DescribedTerminal>(std::move(*description), fd);
    }
    // mintty offers no description of its own; MSYS programs use a built-in one.
    if (env.msyscon == "mintty.exe") {
      return std::make_unique<DescribedTerminal>(builtin_cygwin_description(), fd);
    }
  }
  return std::make_unique<ConsoleTerminal>(std::move(console), fd);
}

std::unique_ptr<ReportOutput> make_report_output(const TerminalSettings& env, bool use_color,
                                                 int fd) {
  if (!use_color) return std::make_unique<PlainOutput>(fd);
  return make_report_output(env, system_console(fd), fd);
}

}  // namespace pell::harness
