// Usage, help and version texts, rendered from a grammar (read-only).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "pell/argparse/grammar.hpp"
#include "pell/text/language.hpp"

namespace pell::argparse {

/// The commands from the root down to the one being shown; never empty.
using CommandChain = std::span<const CommandSpec* const>;

/// "Usage: " and the command's synopsis, e.g. "Usage: pell send [OPTIONS] <TARGET> [FROM]",
/// without a line break: `bin_name` and the names of the chain's subcommands,
/// "[OPTIONS]" when the command has any, its positionals as <REQUIRED> or [OPTIONAL]
/// ("..." after a list), and "<COMMAND>" or "[COMMAND]" when it has subcommands.
std::string render_usage(CommandChain chain, std::string_view bin_name);

/// The help of the last command of the chain: long about (or about), usage, then the
/// commands, arguments and options sections with aligned columns, ending with a line
/// break. The generated entries are listed (the help subcommand where there are
/// subcommands, -h/--help, -V/--version for a command with a version); hidden
/// subcommands are not.
std::string render_help(CommandChain chain, std::string_view bin_name);

/// The root's "name version" and a line break.
std::string render_version(const CommandSpec& root);

/// How an argument is shown in messages: "--timeout <TIMEOUT>", "--all", "-m <MESSAGE>"
/// for one with only a short letter, "<ID>" or "<FILE>..." for a positional (in angle
/// brackets even when optional).
std::string display_argument(const ArgumentSpec& arg);

/// The description help gives the generated -h and --help.
inline constexpr std::string_view kHelpFlagAbout = "Print help";
/// The description help gives the generated -V and --version.
inline constexpr std::string_view kVersionFlagAbout = "Print version";
/// The description help gives the generated `help` subcommand.
inline constexpr std::string_view kHelpCommandAbout =
    "Print this message or the help of the given subcommand(s)";

}  // namespace pell::argparse
