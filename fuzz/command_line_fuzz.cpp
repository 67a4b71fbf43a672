// parse_command_line on arbitrary argument vectors (words separated by NUL bytes, the
// first one the program path): it yields a value or an error, two parses of one vector
// render alike, everything it would show is UTF-8, and every refusal carries its usage.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "cli/build.hpp"
#include "fuzz_check.hpp"
#include "pell/text/utf8.hpp"

namespace {

using pell::cli::Cli;
using pell::cli::ParseError;
using pell::cli::ParseOutcome;

std::string rendering(const ParseOutcome& outcome) {
  if (const auto* error = std::get_if<ParseError>(&outcome)) {
    fuzz::require(error->is_display() || error->is_bound(), "a refusal renders with a usage line",
                  error->debug());
    fuzz::require(!error->message().empty(), "an error has a message", error->debug());
    return error->debug() + '\n' + error->render();
  }
  const Cli& cli = std::get<Cli>(outcome);
  return pell::cli::debug(cli) + '\n' +
         (cli.command ? pell::cli::debug(*cli.command) : std::string());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> args =
      fuzz::split_words(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string first =
      rendering(pell::cli::parse_command_line(std::span<const std::string>(args)));
  const std::string second =
      rendering(pell::cli::parse_command_line(std::span<const std::string>(args)));
  fuzz::require(first == second, "two parses of one vector render alike",
                first + "\n---\n" + second);
  fuzz::require(pell::utf8::is_valid(first), "what a parse shows is UTF-8", first);
  return 0;
}
