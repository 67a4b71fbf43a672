// The command-line grammar of pell, as data for the parser engine.
#pragma once

#include <array>

#include "pell/argparse/grammar.hpp"

namespace pell::cli {

/// The whole grammar as declared: the program command `pell`, its 28 subcommands and the
/// subcommands of `live`. Built afresh on every call; the records below the program
/// command are constant tables that no grammar can change.
argparse::CommandSpec build_program_command();

/// Gives `program` (which has no subcommands yet) the 28 top-level subcommands, in
/// declaration order.
argparse::CommandSpec add_top_level_subcommands(argparse::CommandSpec program);

/// The 15 subcommands of `live`, in declaration order.
extern const std::array<argparse::CommandSpec, 15> kLiveSubcommands;

/// Gives `live` (which has no subcommands yet) its 15 subcommands, in declaration order.
/// Constant, so that `live` itself can sit in the table of top-level subcommands.
constexpr argparse::CommandSpec add_live_subcommands(argparse::CommandSpec live) {
  return live.subcommands(kLiveSubcommands);
}

}  // namespace pell::cli
