// Matching an argument vector against a grammar.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "pell/argparse/error.hpp"
#include "pell/argparse/grammar.hpp"
#include "pell/argparse/results.hpp"
#include "pell/text/language.hpp"

namespace pell::argparse {

/// Results of the program level, or the error (help and version included) that ended
/// the parse. A usage error comes bound to the usage of the command where it arose;
/// help and version carry their finished text and no usage.
using MatchOutcome = std::variant<ParseResults, ParseError>;

/// Matches `args` against `grammar` as declared (the help and version entries are
/// generated on the way). Element 0 is the program's name and is never matched; its
/// final path component, when valid UTF-8 and not empty, is the name shown in usage
/// lines and help, else the root's name. The results view `grammar`'s ids and names, so
/// the grammar's tables must outlive them. A grammar past the engine's limits (over
/// kMaxArguments arguments in a command, a chain of over 8 commands from the root down)
/// stops the program (grammar_defect) when matching reaches that far.
MatchOutcome match(const CommandLineGrammar& grammar, std::span<const std::string_view> args);

}  // namespace pell::argparse
