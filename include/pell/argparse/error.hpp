// Failed parses as values: one kind enum, and the wording of every message in one place.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "pell/argparse/grammar.hpp"
#include "pell/text/ascii.hpp"
#include "pell/text/language.hpp"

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
  /// An unbound error of `kind`; for help and version, `message` is the finished text.
  ParseError(ParseErrorKind kind, std::string message)
      : kind_(kind), message_(std::move(message)) {}

  /// How the parse ended.
  ParseErrorKind kind() const { return kind_; }
  /// The message without "error: " or usage (see messages); help and version: their text.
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
  /// The attached usage line ("Usage: …"); empty when unbound.
  const std::string& usage() const { return usage_; }

  /// Attaches the usage line of `grammar`'s root command, under the root's own name, so
  /// the error renders like the engine's own. Kind and message stay as they are.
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

/// Message factories of the engine's errors; `display` is how an argument is shown
/// (display_argument), e.g. "--timeout <TIMEOUT>" or "<SECONDS>". Words and values from
/// the command line are quoted with ill-formed UTF-8 shown as U+FFFD.
namespace messages {
/// UnknownArgument: "unexpected argument 'WORD' found", and a tip naming `suggestion`
/// unless it is empty.
std::string unknown_argument(std::string_view word, std::string_view suggestion);
/// SubcommandUnrecognized: "unrecognized subcommand 'WORD'", and a tip naming
/// `suggestion` unless it is empty.
std::string unrecognized_subcommand(std::string_view word, std::string_view suggestion);
/// InvalidValue: "invalid value 'VALUE' for 'DISPLAY': REASON".
std::string invalid_value(std::string_view value, std::string_view display,
                          std::string_view reason);
/// invalid_value for a Boolean value other than "true" or "false".
std::string invalid_boolean(std::string_view value, std::string_view display);
/// invalid_value with the reason pell::ascii::number_error_text gives for `error`.
std::string invalid_number(std::string_view value, std::string_view display,
                           ascii::NumberError error);
/// ValueMissing: "a value is required for 'DISPLAY' but none was supplied".
std::string value_missing(std::string_view display);
/// UnexpectedValue: `value` was attached to `display`, a flag that takes none.
std::string unexpected_value(std::string_view value, std::string_view display);
/// ArgumentRepeated: `display` may be given only once.
std::string argument_repeated(std::string_view display);
/// InvalidUtf8: the value given for `display` is not valid UTF-8.
std::string invalid_utf8(std::string_view display);
/// RequiredArgumentMissing: one line per argument of `displays`, the required arguments
/// not given, in grammar order.
std::string required_arguments_missing(std::span<const std::string> displays);
/// SubcommandMissing. `command_path`: the program name and the subcommands that lead to
/// the command; `subcommands`: the command's visible subcommands, which the message lists
/// with the generated `help`.
std::string subcommand_missing(std::span<const std::string_view> command_path,
                               std::span<const std::string_view> subcommands);
}  // namespace messages

}  // namespace pell::argparse
