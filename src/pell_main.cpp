// The pell front end: prints what a command line parses into. It runs no pell command.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/build.hpp"

#ifdef _WIN32
#include "text/windows_args.hpp"
#endif

namespace {

std::vector<std::string> utf8_args(int argc, char** argv) {
#ifdef _WIN32
  // The narrow argv of Windows is in the ANSI code page; read the wide one instead.
  (void)argc;
  (void)argv;
  return pell::utf8::windows_args();
#else
  return std::vector<std::string>(argv, argv + argc);
#endif
}

bool write_all(std::FILE* stream, std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
         std::fflush(stream) == 0;
}

// What was asked for could not be shown: say so where it can still be read.
int output_failed() {
  const int error = errno;
  std::fprintf(stderr, "pell: cannot write to standard output: %s\n",
               error != 0 ? std::strerror(error) : "short write");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = utf8_args(argc, argv);
  // Whatever this program was called, it parses a pell command line.
  if (args.empty()) args.emplace_back("pell");
  args[0] = "pell";
  pell::cli::ParseOutcome outcome =
      pell::cli::parse_command_line(std::span<const std::string>(args));
  if (auto* error = std::get_if<pell::cli::ParseError>(&outcome)) {
    // Help on missing arguments (a bare `pell`, `pell live`) is a usage error, not a request.
    const bool usage_error =
        !error->is_display() || error->kind() == pell::cli::ParseErrorKind::HelpOnMissingArguments;
    if (!usage_error) return write_all(stdout, error->render()) ? 0 : output_failed();
    write_all(stderr, error->render());
    return 2;
  }
  const pell::cli::Cli& cli = std::get<pell::cli::Cli>(outcome);
  const std::string text =
      (cli.command ? pell::cli::debug(*cli.command) : pell::cli::debug(cli)) + '\n';
  return write_all(stdout, text) ? 0 : output_failed();
}
