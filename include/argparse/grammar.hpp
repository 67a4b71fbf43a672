// The grammar a command line is matched against: plain data, declared by the caller and
// built afresh for every parse.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "argparse/inline_vector.hpp"

namespace argparse {

/// How the words of an argument are read.
enum class ValueKind : std::uint8_t { String, Boolean, U64, U32, Path };

/// What an occurrence of an argument does.
enum class Action : std::uint8_t {
  Set,      ///< stores its one value; a second occurrence is an error
  SetTrue,  ///< a flag without value: true when given; a second occurrence is an error
  Append,   ///< collects every value into a list
};

/// The most arguments one command may declare (the inline capacity of its lists).
inline constexpr std::size_t kMaxArguments = 16;
/// The most aliases one command may declare.
inline constexpr std::size_t kMaxAliases = 4;

/// One argument of a command. Texts are static: a grammar is rebuilt for every parse
/// and must cost no allocation per text.
struct ArgumentSpec {
  std::string_view id;
  std::string_view long_name;  ///< without the leading "--"; empty when absent
  char short_name = 0;         ///< 0 when absent
  std::string_view value_name;
  ValueKind kind = ValueKind::String;
  Action action = Action::Set;
  bool required = false;
  bool trailing_var_arg = false;
  std::uint8_t min_values = 1;  ///< per occurrence
  std::uint8_t max_values = 1;  ///< per occurrence; kUnbounded for "one or more"
  std::optional<std::string_view> default_value;
  std::optional<std::string_view> help;
  std::uint8_t index = 0;  ///< 1-based positional index, numbered in declaration order

  static constexpr std::uint8_t kUnbounded = 0xFF;

  /// An argument that takes one value and stores it.
  static ArgumentSpec value(std::string_view id, std::string_view value_name, ValueKind kind) {
    ArgumentSpec spec;
    spec.id = id;
    spec.value_name = value_name;
    spec.kind = kind;
    return spec;
  }
  /// A set-true flag (boolean, no value).
  static ArgumentSpec flag(std::string_view id, std::string_view value_name) {
    ArgumentSpec spec = value(id, value_name, ValueKind::Boolean);
    spec.action = Action::SetTrue;
    spec.min_values = spec.max_values = 0;
    return spec;
  }
  /// A list of one or more values per occurrence, collected in order.
  static ArgumentSpec list(std::string_view id, std::string_view value_name, ValueKind kind) {
    ArgumentSpec spec = value(id, value_name, kind);
    spec.action = Action::Append;
    spec.max_values = kUnbounded;
    return spec;
  }

  ArgumentSpec& long_flag(std::string_view name) { long_name = name; return *this; }
  ArgumentSpec& short_flag(char letter) { short_name = letter; return *this; }
  ArgumentSpec& require() { required = true; return *this; }
  ArgumentSpec& default_to(std::string_view text) { default_value = text; return *this; }
  ArgumentSpec& help_text(std::string_view text) { help = text; return *this; }
  ArgumentSpec& trailing() { trailing_var_arg = true; return *this; }

  /// An argument with neither long name nor short letter is matched by position.
  bool is_positional() const { return long_name.empty() && short_name == 0; }
  bool takes_value() const { return action != Action::SetTrue; }
};

/// A named set of arguments of one command.
struct ArgumentGroupSpec {
  explicit ArgumentGroupSpec(std::string_view group_id) : id(group_id) {}

  std::string_view id;
  bool multiple = true;
  bool required = false;
  InlineVector<std::string_view, kMaxArguments> members;
};

/// A name under which a command can also be called.
struct Alias {
  std::string_view name;
  bool visible = false;
};

/// One command of the grammar with its arguments and subcommands, owned by value.
/// Positionals are numbered as they are declared, and the generated help and version
/// entries need no declaration (the matcher and the help renderer supply them), so a
/// declared grammar is complete as it stands.
class CommandSpec {
 public:
  explicit CommandSpec(std::string_view name) : name_(name) {}

  /// @name Declaration (fluent)
  ///@{
  CommandSpec& about(std::string_view text) { about_ = text; return *this; }
  CommandSpec& long_about(std::optional<std::string_view> text) { long_about_ = text; return *this; }
  CommandSpec& version(std::string_view text) { version_ = text; return *this; }
  CommandSpec& alias(std::string_view name, bool visible) {
    aliases_.push_back({name, visible});
    return *this;
  }
  CommandSpec& hidden(bool yes = true) { hidden_ = yes; return *this; }
  CommandSpec& help_when_no_arguments(bool yes = true) { help_when_no_args_ = yes; return *this; }
  CommandSpec& subcommand_required(bool yes = true) { subcommand_required_ = yes; return *this; }
  /// Gives the command a group (multiple, not required) whose members are the
  /// arguments declared so far, in declaration order.
  CommandSpec& group_of_arguments(std::string_view id);
  /// Appends an argument; a positional gets the next index.
  CommandSpec& arg(const ArgumentSpec& spec);
  /// Appends a subcommand and returns it, for declaring in place.
  CommandSpec& subcommand(std::string_view name) { return subcommands_.emplace_back(name); }
  CommandSpec& add_subcommand(CommandSpec&& command) {
    subcommands_.push_back(std::move(command));
    return *this;
  }
  void reserve_subcommands(std::size_t count) { subcommands_.reserve(count); }
  ///@}

  /// @name Inspection
  ///@{
  std::string_view name() const { return name_; }
  std::string_view about() const { return about_; }
  const std::optional<std::string_view>& long_about() const { return long_about_; }
  const std::optional<std::string_view>& version() const { return version_; }
  const InlineVector<Alias, kMaxAliases>& aliases() const { return aliases_; }
  bool is_hidden() const { return hidden_; }
  bool is_help_when_no_arguments() const { return help_when_no_args_; }
  bool is_subcommand_required() const { return subcommand_required_; }
  const std::optional<ArgumentGroupSpec>& group() const { return group_; }
  const InlineVector<ArgumentSpec, kMaxArguments>& arguments() const { return arguments_; }
  const std::vector<CommandSpec>& subcommands() const { return subcommands_; }
  /// True when the command matches `word` by its name or one of its aliases.
  bool answers_to(std::string_view word) const;
  /// The subcommand that answers to `word`, or null.
  const CommandSpec* find_subcommand(std::string_view word) const;
  /// The argument declared under `id`, or null.
  const ArgumentSpec* find_argument(std::string_view id) const;
  /// Positional arguments in index order.
  const InlineVector<std::uint8_t, kMaxArguments>& positionals() const { return positionals_; }
  ///@}

 private:
  std::string_view name_;
  std::string_view about_;
  std::optional<std::string_view> long_about_;
  std::optional<std::string_view> version_;
  InlineVector<Alias, kMaxAliases> aliases_;
  bool hidden_ = false;
  bool help_when_no_args_ = false;
  bool subcommand_required_ = false;
  std::optional<ArgumentGroupSpec> group_;
  InlineVector<ArgumentSpec, kMaxArguments> arguments_;
  InlineVector<std::uint8_t, kMaxArguments> positionals_;  ///< indices into arguments_
  std::vector<CommandSpec> subcommands_;
};

/// The whole grammar: its root, the program command.
using CommandLineGrammar = CommandSpec;

/// The consistency rules a grammar must meet; returns one line per broken rule (empty
/// when the grammar is sound). Walks the whole tree.
std::vector<std::string> check_grammar(const CommandSpec& root);

}  // namespace argparse
