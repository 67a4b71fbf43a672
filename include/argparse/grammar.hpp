// The grammar a command line is matched against: plain data, declared by the caller and
// built afresh for every parse from constant tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/language.hpp"

namespace pell::argparse {

/// How the words of an argument are read.
enum class ValueKind : std::uint8_t { String, Boolean, U64, U32, Path };

/// What an occurrence of an argument does.
enum class Action : std::uint8_t {
  Set,      ///< stores its one value; a second occurrence is an error
  SetTrue,  ///< a flag without value: true when given; a second occurrence is an error
  Append,   ///< collects every value into a list
};

/// The most arguments one command may declare (the given-set of a level is a bit mask).
inline constexpr std::size_t kMaxArguments = 16;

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

  static constexpr std::uint8_t kUnbounded = 0xFF;

  /// An argument that takes one value and stores it.
  static constexpr ArgumentSpec value(std::string_view id, std::string_view value_name,
                                      ValueKind kind) {
    ArgumentSpec spec;
    spec.id = id;
    spec.value_name = value_name;
    spec.kind = kind;
    return spec;
  }
  /// A set-true flag (boolean, no value).
  static constexpr ArgumentSpec flag(std::string_view id, std::string_view value_name) {
    ArgumentSpec spec = value(id, value_name, ValueKind::Boolean);
    spec.action = Action::SetTrue;
    spec.min_values = spec.max_values = 0;
    return spec;
  }
  /// A list of one or more values per occurrence, collected in order.
  static constexpr ArgumentSpec list(std::string_view id, std::string_view value_name,
                                     ValueKind kind) {
    ArgumentSpec spec = value(id, value_name, kind);
    spec.action = Action::Append;
    spec.max_values = kUnbounded;
    return spec;
  }

  constexpr ArgumentSpec& long_flag(std::string_view name) {
    long_name = name;
    return *this;
  }
  constexpr ArgumentSpec& short_flag(char letter) {
    short_name = letter;
    return *this;
  }
  constexpr ArgumentSpec& require() {
    required = true;
    return *this;
  }
  constexpr ArgumentSpec& default_to(std::string_view text) {
    default_value = text;
    return *this;
  }
  constexpr ArgumentSpec& help_text(std::string_view text) {
    help = text;
    return *this;
  }
  constexpr ArgumentSpec& trailing() {
    trailing_var_arg = true;
    return *this;
  }

  /// An argument with neither long name nor short letter is matched by position; its
  /// index is its place among the positionals of its command, in declaration order.
  constexpr bool is_positional() const { return long_name.empty() && short_name == 0; }
  constexpr bool takes_value() const { return action != Action::SetTrue; }
};

/// The ids of a run of arguments, read through the arguments themselves so that a group
/// over them needs no list of its own.
class ArgumentIds {
 public:
  class iterator {
   public:
    constexpr explicit iterator(const ArgumentSpec* at) : at_(at) {}
    constexpr std::string_view operator*() const { return at_->id; }
    constexpr iterator& operator++() {
      ++at_;
      return *this;
    }
    constexpr bool operator==(const iterator&) const = default;

   private:
    const ArgumentSpec* at_;
  };

  constexpr ArgumentIds() = default;
  constexpr explicit ArgumentIds(std::span<const ArgumentSpec> arguments) : arguments_(arguments) {}

  constexpr std::size_t size() const { return arguments_.size(); }
  constexpr bool empty() const { return arguments_.empty(); }
  constexpr std::string_view operator[](std::size_t i) const { return arguments_[i].id; }
  constexpr iterator begin() const { return iterator(arguments_.data()); }
  constexpr iterator end() const { return iterator(arguments_.data() + arguments_.size()); }

 private:
  std::span<const ArgumentSpec> arguments_;
};

/// A named set of arguments of one command.
struct ArgumentGroupSpec {
  constexpr explicit ArgumentGroupSpec(std::string_view group_id, ArgumentIds group_members = {})
      : id(group_id), members(group_members) {}

  std::string_view id;
  bool multiple = true;
  bool required = false;
  ArgumentIds members;
};

/// A name under which a command can also be called.
struct Alias {
  std::string_view name;
  bool visible = false;
};

/// One command of the grammar: plain data whose lists are views of constant tables, so
/// that a whole grammar is declared as `constexpr` tables and building one per parse costs
/// next to nothing. Positionals are numbered as they are declared, and the generated help
/// and version entries need no declaration (the matcher and the help renderer supply
/// them), so a declared grammar is complete as it stands.
class CommandSpec {
 public:
  constexpr explicit CommandSpec(std::string_view name) : name_(name) {}

  /// @name Declaration (fluent)
  ///@{
  constexpr CommandSpec& about(std::string_view text) {
    about_ = text;
    return *this;
  }
  constexpr CommandSpec& long_about(std::optional<std::string_view> text) {
    long_about_ = text;
    return *this;
  }
  constexpr CommandSpec& version(std::string_view text) {
    version_ = text;
    return *this;
  }
  /// The names the command also answers to; the table must outlive the grammar.
  constexpr CommandSpec& aliases(std::span<const Alias> table) {
    aliases_ = table;
    return *this;
  }
  constexpr CommandSpec& hidden(bool yes = true) {
    hidden_ = yes;
    return *this;
  }
  constexpr CommandSpec& help_when_no_arguments(bool yes = true) {
    help_when_no_args_ = yes;
    return *this;
  }
  constexpr CommandSpec& subcommand_required(bool yes = true) {
    subcommand_required_ = yes;
    return *this;
  }
  /// The command's arguments in declaration order; the table must outlive the grammar.
  constexpr CommandSpec& arguments(std::span<const ArgumentSpec> table) {
    arguments_ = table;
    return *this;
  }
  /// Gives the command a group (multiple, not required) whose members are the
  /// arguments declared so far, in declaration order.
  constexpr CommandSpec& group_of_arguments(std::string_view id) {
    group_.emplace(id, ArgumentIds(arguments_));
    return *this;
  }
  /// The command's subcommands in declaration order; the table must outlive the grammar.
  constexpr CommandSpec& subcommands(std::span<const CommandSpec> table) {
    subcommands_ = table;
    return *this;
  }
  ///@}

  /// @name Inspection
  ///@{
  constexpr std::string_view name() const { return name_; }
  constexpr std::string_view about() const { return about_; }
  constexpr const std::optional<std::string_view>& long_about() const { return long_about_; }
  constexpr const std::optional<std::string_view>& version() const { return version_; }
  constexpr std::span<const Alias> aliases() const { return aliases_; }
  constexpr bool is_hidden() const { return hidden_; }
  constexpr bool is_help_when_no_arguments() const { return help_when_no_args_; }
  constexpr bool is_subcommand_required() const { return subcommand_required_; }
  constexpr const std::optional<ArgumentGroupSpec>& group() const { return group_; }
  constexpr std::span<const ArgumentSpec> arguments() const { return arguments_; }
  constexpr std::span<const CommandSpec> subcommands() const { return subcommands_; }
  /// True when the command matches `word` by its name or one of its aliases.
  bool answers_to(std::string_view word) const;
  /// The subcommand that answers to `word`, or null.
  const CommandSpec* find_subcommand(std::string_view word) const;
  /// The argument declared under `id`, or null.
  const ArgumentSpec* find_argument(std::string_view id) const;
  ///@}

 private:
  std::string_view name_;
  std::string_view about_;
  std::optional<std::string_view> long_about_;
  std::optional<std::string_view> version_;
  std::span<const Alias> aliases_;
  bool hidden_ = false;
  bool help_when_no_args_ = false;
  bool subcommand_required_ = false;
  std::optional<ArgumentGroupSpec> group_;
  std::span<const ArgumentSpec> arguments_;
  std::span<const CommandSpec> subcommands_;
};

/// The whole grammar: its root, the program command.
using CommandLineGrammar = CommandSpec;

/// The consistency rules a grammar must meet; returns one line per broken rule (empty
/// when the grammar is sound). Walks the whole tree.
std::vector<std::string> check_grammar(const CommandSpec& root);

}  // namespace pell::argparse
