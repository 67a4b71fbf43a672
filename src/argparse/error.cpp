// Parse errors: the names of their kinds, their rendering with a usage line, and the
// wording of every message the engine gives.
#include "pell/argparse/error.hpp"

#include "pell/argparse/help.hpp"
#include "pell/text/utf8.hpp"

namespace pell::argparse {

// Turns parse failures into text at three levels: a fixed name for each kind, the wording of a
// message, and the complete rendering. The functions in `messages` return bare text, with neither
// the "error: " prefix nor a final newline, because `render` adds both. Usage text comes from
// `bind_to_grammar`, so it must run before `render` for the usage block and the '--help' hint to
// appear. `debug` gives kind and message only, bound or not.
std::string_view kind_name(ParseErrorKind kind) {
  switch (kind) {
    case ParseErrorKind::UnknownArgument:
      return "UnknownArgument";
    case ParseErrorKind::SubcommandUnrecognized:
      return "SubcommandUnrecognized";
    case ParseErrorKind::InvalidValue:
      return "InvalidValue";
    case ParseErrorKind::ValueMissing:
      return "ValueMissing";
    case ParseErrorKind::UnexpectedValue:
      return "UnexpectedValue";
    case ParseErrorKind::ArgumentRepeated:
      return "ArgumentRepeated";
    case ParseErrorKind::RequiredArgumentMissing:
      return "RequiredArgumentMissing";
    case ParseErrorKind::SubcommandMissing:
      return "SubcommandMissing";
    case ParseErrorKind::InvalidUtf8:
      return "InvalidUtf8";
    case ParseErrorKind::HelpRequested:
      return "HelpRequested";
    case ParseErrorKind::HelpOnMissingArguments:
      return "HelpOnMissingArguments";
    case ParseErrorKind::VersionRequested:
      return "VersionRequested";
  }
  return "Unknown";
}

// Renders the usage now and stores the result, so a later `render` needs no grammar. The chain
// holds the root command alone, so the usage shown is the root's even when the error arose in a
// subcommand. Binding again replaces the earlier usage.
ParseError& ParseError::bind_to_grammar(const CommandLineGrammar& grammar) {
  const CommandSpec* root = &grammar;
  usage_ = render_usage(CommandChain(&root, 1), grammar.name());
  return *this;
}

std::string ParseError::render() const {
  // Display kinds carry finished output as their message, so it goes out unchanged: no prefix,
  // usage or added newline.
  if (is_display()) return message_;
  std::string out = "error: " + message_ + '\n';
  if (is_bound()) {
    out += '\n';
    out += usage_;
    out += "\n\nFor more information, try '--help'.\n";
  }
  return out;
}

std::string ParseError::debug() const {
  std::string out = "ParseError { kind: ";
  out += kind_name(kind_);
  out += ", message: ";
  // Quoting escapes line breaks, so a message with a tip or a list still comes out on one line.
  utf8::append_debug_quoted(out, message_);
  out += " }";
  return out;
}

namespace messages {
namespace {

// Words from the command line may hold ill-formed UTF-8. `lossy` puts U+FFFD in its place, which
// keeps the message itself printable as UTF-8.
std::string quoted(std::string_view word) {
  std::string out(1, '\'');
  out += utf8::lossy(word);
  out += '\'';
  return out;
}

// An empty `suggestion` means there is no near match, and the message comes back untouched.
// Otherwise the tip follows after a blank line.
std::string with_tip(std::string message, std::string_view what, std::string_view suggestion) {
  if (!suggestion.empty()) {
    message += "\n\n  tip: a similar ";
    message += what;
    message += " exists: '";
    message += suggestion;
    message += '\'';
  }
  return message;
}

}  // namespace

std::string unknown_argument(std::string_view word, std::string_view suggestion) {
  return with_tip("unexpected argument " + quoted(word) + " found", "argument", suggestion);
}

std::string unrecognized_subcommand(std::string_view word, std::string_view suggestion) {
  return with_tip("unrecognized subcommand " + quoted(word), "subcommand", suggestion);
}

std::string invalid_value(std::string_view value, std::string_view display,
                          std::string_view reason) {
  return "invalid value " + quoted(value) + " for '" + std::string(display) +
         "': " + std::string(reason);
}

std::string invalid_boolean(std::string_view value, std::string_view display) {
  return invalid_value(value, display, "value was not a boolean");
}

// The reason depends on how the number failed: an empty value gives "cannot parse integer from
// empty string", while a lone "+" gives "invalid digit found in string".
std::string invalid_number(std::string_view value, std::string_view display,
                           ascii::NumberError error) {
  return invalid_value(value, display, ascii::number_error_text(error));
}

std::string value_missing(std::string_view display) {
  return "a value is required for '" + std::string(display) + "' but none was supplied";
}

std::string unexpected_value(std::string_view value, std::string_view display) {
  return "unexpected value " + quoted(value) + " for '" + std::string(display) +
         "' found; no more were expected";
}

std::string argument_repeated(std::string_view display) {
  return "the argument '" + std::string(display) + "' cannot be used multiple times";
}

std::string invalid_utf8(std::string_view display) {
  return "invalid UTF-8 was given for '" + std::string(display) + "'";
}

// Puts each display on its own line, indented by two spaces, in the order given. An empty span
// would leave just the heading, so callers should pass at least one.
std::string required_arguments_missing(std::span<const std::string> displays) {
  std::string message = "the following required arguments were not provided:";
  for (const std::string& display : displays) {
    message += "\n  ";
    message += display;
  }
  return message;
}

// With path {"app", "db"} and subcommands {"add", "rm"}, the result is "'app db' requires a
// subcommand but one was not provided", then an indented line "[subcommands: add, rm, help]".
// Without subcommands the list reads "[subcommands: help]".
std::string subcommand_missing(std::span<const std::string_view> command_path,
                               std::span<const std::string_view> subcommands) {
  std::string message = "'";
  for (std::size_t i = 0; i < command_path.size(); ++i) {
    if (i > 0) message += ' ';
    message += command_path[i];
  }
  message += "' requires a subcommand but one was not provided\n  [subcommands:";
  bool first = true;
  for (std::string_view sub : subcommands) {
    message += first ? " " : ", ";
    message += sub;
    first = false;
  }
  // The generated `help` subcommand is always there.
  message += first ? " help]" : ", help]";
  return message;
}

}  // namespace messages
}  // namespace pell::argparse
