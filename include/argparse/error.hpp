// Failed parses as values: one kind enum, and the wording of every message in one place.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "argparse/grammar.hpp"
#include "text/ascii.hpp"
#include "text/language.hpp"

namespace pell::argparse {

/// Every way a parse can end other than with results.
enum class ParseErrorKind : std::uint8_t {
  UnknownArgument,          ///< a word that no argument of the command takes
  SubcommandUnrecognized,   ///< a word in subcommand position that names no subcommand
  InvalidValue,             ///< a value its kind cannot read
  ValueMissing,             ///< an option that takes a value came without one
  UnexpectedValue,          ///< a value attached to a flag
  ArgumentRepeated,         ///< a set or set-true argument given more than once
  RequiredArgumentMissing,  ///< a required argument was not given
  SubcommandMissing,        ///< a command that requires a subcommand got none
  InvalidUtf8,              ///< a text value that is not valid UTF-8
  HelpRequested,            ///< help was asked for
  HelpOnMissingArguments,   ///< a command that shows its help when given nothing got nothing
  VersionRequested,         ///< the version was asked for
};

/// The name of a kind, as the debug rendering shows it.
std::string_view kind_name(ParseErrorKind kind);

/// A failed parse: its kind, its message and, once bound to a grammar, the usage line it
/// renders with. Help and version outcomes carry the finished text as their message.
class ParseError {
 public:
  ParseError(ParseErrorKind kind, std::string message)
      : kind_(kind), message_(std::move(message)) {}

  ParseErrorKind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  /// True for help and version outcomes: their message is the finished text. Help asked
  /// for and the version are not failures; help on missing arguments is a usage error.
  bool is_display() const {
    return kind_ == ParseErrorKind::HelpRequested ||
           kind_ == ParseErrorKind::HelpOnMissingArguments ||
           kind_ == ParseErrorKind::VersionRequested;
  }
  /// Whether the error carries the usage of a grammar.
  bool is_bound() const { return !usage_.empty(); }
  const std::string& usage() const { return usage_; }

  /// Completes `grammar` as the engine does before matching and attaches its usage line,
  /// so the error renders like the engine's own. Kind and message stay as they are.
  ParseError& bind_to_grammar(const CommandLineGrammar& grammar);
  /// Attaches an already rendered usage line.
  ParseError& bind_usage(std::string usage) {
    usage_ = std::move(usage);
    return *this;
  }

  /// The text shown to the user. Help and version: the text itself. Errors: "error: ",
  /// the message, and for a bound error the usage line and a hint to use --help.
  std::string render() const;
  /// One line naming the kind and the message, for failure messages of tests.
  std::string debug() const;

 private:
  ParseErrorKind kind_;
  std::string message_;
  std::string usage_;
};

/// Message factories of the engine's errors; `display` is how an argument is shown,
/// e.g. "--timeout <TIMEOUT>" or "<SECONDS>".
namespace messages {
std::string unknown_argument(std::string_view word, std::string_view suggestion);
std::string unrecognized_subcommand(std::string_view word, std::string_view suggestion);
std::string invalid_value(std::string_view value, std::string_view display,
                          std::string_view reason);
std::string invalid_boolean(std::string_view value, std::string_view display);
std::string invalid_number(std::string_view value, std::string_view display,
                           ascii::NumberError error);
std::string value_missing(std::string_view display);
std::string unexpected_value(std::string_view value, std::string_view display);
std::string argument_repeated(std::string_view display);
std::string invalid_utf8(std::string_view display);
/// `displays`: the required arguments not given, in grammar order.
std::string required_arguments_missing(std::span<const std::string> displays);
/// `command_path`: the program name and the subcommands that lead to the command;
/// `subcommands`: the command's visible subcommands.
std::string subcommand_missing(std::span<const std::string_view> command_path,
                               std::span<const std::string_view> subcommands);
}  // namespace messages

}  // namespace pell::argparse
