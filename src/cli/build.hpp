// Turning an argument vector into a typed pell command value.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "cli/values.hpp"

namespace pell::cli {

using argparse::ParseError;
using argparse::ParseErrorKind;
using argparse::ParseResults;

/// A parsed command line, or the parse error (help and version included).
using ParseOutcome = Built<Cli>;

/// Parses `args` (element 0 is the program name, "pell") against a fresh grammar.
ParseOutcome parse_command_line(std::span<const std::string_view> args);
ParseOutcome parse_command_line(std::span<const std::string> args);
inline ParseOutcome parse_command_line(std::initializer_list<std::string_view> args) {
  return parse_command_line(std::span<const std::string_view>(args.begin(), args.size()));
}

/// The model's own error messages.
namespace messages {
inline constexpr std::string_view kSubcommandMissing =
    "a subcommand is required but one was not provided";
std::string subcommand_unrecognized(std::string_view name);
std::string required_argument_missing(std::string_view id);
}  // namespace messages

}  // namespace pell::cli
