// Matching an argument vector against a grammar.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "argparse/error.hpp"
#include "argparse/grammar.hpp"
#include "argparse/results.hpp"
#include "text/language.hpp"

namespace pell::argparse {

/// Results of the program level, or the error (help and version included) that ended
/// the parse, already bound to the usage of the command where it arose.
using MatchOutcome = std::variant<ParseResults, ParseError>;

/// Completes `grammar` and matches `args` against it. Element 0 is the program's name
/// and is never matched; its final path component, when valid UTF-8 and not empty, is
/// the name shown in usage lines.
MatchOutcome match(const CommandLineGrammar& grammar, std::span<const std::string_view> args);

}  // namespace pell::argparse
