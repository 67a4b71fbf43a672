// The checks of the cli_parse cases: each failed check ends its case at once with the
// message the case's report shows. Each takes the location of its caller, so the failure
// report points at the case.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "cli/build.hpp"
#include "pell/harness/check.hpp"
#include "pell/harness/compare.hpp"

namespace cli_checks {

using pell::cli::Cli;
using pell::cli::Commands;
using pell::cli::LiveCommands;
using pell::cli::parse_command_line;
using pell::cli::ParseError;
using pell::cli::ParseOutcome;
using pell::harness::SourceLocation;

/// The value of an outcome; a parse error ends the case.
inline Cli unwrap(ParseOutcome outcome, SourceLocation where = SourceLocation::current()) {
  if (auto* error = std::get_if<ParseError>(&outcome)) {
    pell::harness::panic("unwrapped a parse outcome that holds an error: " + error->debug(), where);
  }
  return std::move(std::get<Cli>(outcome));
}

/// The command of a parsed line; an absent one ends the case.
inline const Commands& some(const std::optional<Commands>& command,
                            SourceLocation where = SourceLocation::current()) {
  if (!command) pell::harness::panic("unwrapped an absent optional value", where);
  return *command;
}

/// The command as variant V; any other variant ends the case with `message` and the
/// rendering of the whole command.
template <class V>
const V& expect(const Commands& command, std::string_view message,
                SourceLocation where = SourceLocation::current()) {
  if (const V* value = command.get_if<V>()) return *value;
  pell::harness::panic(std::string(message) + pell::cli::debug(command), where);
}

/// The command as `live` holding variant V.
template <class V>
const V& expect_live(const Commands& command, std::string_view message,
                     SourceLocation where = SourceLocation::current()) {
  if (const auto* live = command.get_if<Commands::Live>()) {
    if (const V* value = live->command.get_if<V>()) return *value;
  }
  pell::harness::panic(std::string(message) + pell::cli::debug(command), where);
}

/// Whether the command is variant V and meets `pattern`.
template <class V, class Pattern = bool (*)(const V&)>
bool matches(
    const Commands& command, Pattern pattern = [](const V&) { return true; }) {
  const V* value = command.get_if<V>();
  return value != nullptr && pattern(*value);
}

/// Equality of a field (left) with the expected value (right), read as the field's type.
template <class T>
void check_eq(const T& left, const std::type_identity_t<T>& right,
              SourceLocation where = SourceLocation::current()) {
  if (!(left == right)) {
    pell::harness::panic(
        pell::harness::equality_message(pell::cli::debug(left), pell::cli::debug(right)), where);
  }
}

/// A flag or pattern check: the message quotes the expression as written.
#define CHECK(expression) ::pell::harness::check((expression), #expression)

}  // namespace cli_checks
