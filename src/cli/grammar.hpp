// The command-line grammar of pell, as data for the parser engine.
#pragma once

#include "argparse/grammar.hpp"

namespace pell::cli {

/// The complete grammar: the program command `pell`, its 28 subcommands and the
/// subcommands of `live`. Built afresh on every call; nothing is shared between grammars.
argparse::CommandSpec build_program_command();

/// Appends the 28 top-level subcommands, in declaration order, to `program`.
argparse::CommandSpec add_top_level_subcommands(argparse::CommandSpec program);

/// Appends the 15 subcommands of `live`, in declaration order, to `live`.
argparse::CommandSpec add_live_subcommands(argparse::CommandSpec live);

}  // namespace pell::cli
