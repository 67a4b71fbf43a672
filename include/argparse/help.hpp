// Usage, help and version texts, rendered from a completed grammar (read-only).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "argparse/grammar.hpp"
#include "text/language.hpp"

namespace pell::argparse {

/// The commands from the root down to the one being shown.
using CommandChain = std::span<const CommandSpec* const>;

/// "Usage: " and the command's synopsis, e.g. "Usage: pell send [OPTIONS] <TARGET> [FROM]".
std::string render_usage(CommandChain chain, std::string_view bin_name);

/// The help of the last command of the chain: about, usage, then the commands,
/// arguments and options sections with aligned columns.
std::string render_help(CommandChain chain, std::string_view bin_name);

/// "name version" and a line break.
std::string render_version(const CommandSpec& root);

/// How an argument is shown in usage and messages: "--timeout <TIMEOUT>", "--all",
/// "-m, --message <MESSAGE>" in help, "<ID>" or "[MESSAGE]..." for positionals.
std::string display_argument(const ArgumentSpec& arg);

/// The generated entries' descriptions.
inline constexpr std::string_view kHelpFlagAbout = "Print help";
inline constexpr std::string_view kVersionFlagAbout = "Print version";
inline constexpr std::string_view kHelpCommandAbout =
    "Print this message or the help of the given subcommand(s)";

}  // namespace pell::argparse
