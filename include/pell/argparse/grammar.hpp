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

#include "pell/text/language.hpp"

namespace pell::argparse {

/// Stops the program: a grammar broke a rule of the engine (a programming error, never
/// a parse outcome). Writes "grammar defect: WHAT" to standard error, then aborts.
[[noreturn]] void grammar_defect(const char* what);

/// How the words of an argument are read, and the C++ type a value is stored as.
enum class ValueKind : std::uint8_t {
  String,   ///< valid UTF-8 text, as std::string
  Boolean,  ///< "true" or "false", as bool
  U64,      ///< decimal digits, "+" allowed before them, as std::uint64_t
  U32,      ///< the same, up to the largest std::uint32_t, as std::uint32_t
  Path      ///< any bytes (valid UTF-8 on Windows), as std::filesystem::path
};

/// What an occurrence of an argument does.
enum class Action : std::uint8_t {
  Set,      ///< stores its one value; a second occurrence is an error
  SetTrue,  ///< a flag without value: true when given; a second occurrence is an error
  Append,   ///< collects every value into a list
};

/// The most arguments one command may declare (the given-set of a level is a bit mask);
/// matching a command that declares more stops the program as a grammar defect.
inline constexpr std::size_t kMaxArguments = 16;

/// One argument of a command. Texts are static: a grammar is rebuilt for every parse
/// and must cost no allocation per text.
struct ArgumentSpec {
  std::string_view id;                 ///< key of its results; unique in its command, not empty
  std::string_view long_name;          ///< without the leading "--"; empty when absent
  char short_name = 0;                 ///< 0 when absent
  std::string_view value_name;         ///< shown in usage and help as <VALUE_NAME>
  ValueKind kind = ValueKind::String;  ///< how its words are read
  Action action = Action::Set;         ///< what each occurrence does
  bool required = false;  ///< a parse that does not give it fails (RequiredArgumentMissing)
  /// A positional list that takes every word after its first one, "--" and words that look
  /// like options included; only the last positional may be one.
  bool trailing_var_arg = false;
  std::uint8_t min_values = 1;  ///< 0 for a flag, else 1 (at least 1 for a trailing var-arg)
  /// kUnbounded for a list. Above 1, usage and help show "..." after the value name; an
  /// option still takes one value per occurrence, and a list collects them all.
  std::uint8_t max_values = 1;
  /// Read as if given when the argument is absent; not for a required argument.
  std::optional<std::string_view> default_value;
  /// Its line in the help, before any "[default: …]".
  std::optional<std::string_view> help;

  /// max_values for "one or more".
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

  /// Names the argument `--name` (`name` without the hyphens).
  constexpr ArgumentSpec& long_flag(std::string_view name) {
    long_name = name;
    return *this;
  }
  /// Names the argument `-letter`.
  constexpr ArgumentSpec& short_flag(char letter) {
    short_name = letter;
    return *this;
  }
  /// Makes the argument required.
  constexpr ArgumentSpec& require() {
    required = true;
    return *this;
  }
  /// Sets default_value.
  constexpr ArgumentSpec& default_to(std::string_view text) {
    default_value = text;
    return *this;
  }
  /// Sets the help line.
  constexpr ArgumentSpec& help_text(std::string_view text) {
    help = text;
    return *this;
  }
  /// Makes a positional list a trailing var-arg (see trailing_var_arg).
  constexpr ArgumentSpec& trailing() {
    trailing_var_arg = true;
    return *this;
  }

  /// An argument with neither long name nor short letter is matched by position; its
  /// index is its place among the positionals of its command, in declaration order.
  constexpr bool is_positional() const { return long_name.empty() && short_name == 0; }
  /// False only for a set-true flag.
  constexpr bool takes_value() const { return action != Action::SetTrue; }
};

/// The ids of a run of arguments, read through the arguments themselves so that a group
/// over them needs no list of its own.
class ArgumentIds {
 public:
  /// Walks the ids in declaration order.
  class iterator {
   public:
    /// At the argument `at` points to.
    constexpr explicit iterator(const ArgumentSpec* at) : at_(at) {}
    /// The id of the argument the iterator is at.
    constexpr std::string_view operator*() const { return at_->id; }
    /// On to the next argument.
    constexpr iterator& operator++() {
      ++at_;
      return *this;
    }
    /// True when both are at the same argument.
    constexpr bool operator==(const iterator&) const = default;

   private:
    const ArgumentSpec* at_;
  };

  /// No ids.
  constexpr ArgumentIds() = default;
  /// The ids of `arguments`, which must outlive this view.
  constexpr explicit ArgumentIds(std::span<const ArgumentSpec> arguments) : arguments_(arguments) {}

  /// How many ids there are.
  constexpr std::size_t size() const { return arguments_.size(); }
  /// True when there are none.
  constexpr bool empty() const { return arguments_.empty(); }
  /// The id of argument `i` (i < size(), not checked).
  constexpr std::string_view operator[](std::size_t i) const { return arguments_[i].id; }
  /// The first id.
  constexpr iterator begin() const { return iterator(arguments_.data()); }
  /// Past the last id.
  constexpr iterator end() const { return iterator(arguments_.data() + arguments_.size()); }

 private:
  std::span<const ArgumentSpec> arguments_;
};

/// A named set of arguments of one command. It is recorded for those who read the
/// grammar; matching does not look at it, so neither `multiple` nor `required` is enforced.
/// check_grammar checks that its id is no argument's and that its members are arguments.
struct ArgumentGroupSpec {
  /// A group (multiple, not required) of `group_members`.
  constexpr explicit ArgumentGroupSpec(std::string_view group_id, ArgumentIds group_members = {})
      : id(group_id), members(group_members) {}

  std::string_view id;    ///< the group's name; no argument of the command may have it
  bool multiple = true;   ///< declared: more than one member may be given
  bool required = false;  ///< declared: at least one member must be given
  ArgumentIds members;    ///< the ids of its arguments
};

/// A name under which a command can also be called.
struct Alias {
  std::string_view name;  ///< matched like the command's own name
  /// Shown in the parent's help ("[aliases: …]") and offered as a suggestion; a hidden
  /// alias still matches.
  bool visible = false;
};

/// One command of the grammar: plain data whose lists are views of constant tables, so
/// that a whole grammar is declared as `constexpr` tables and building one per parse costs
/// next to nothing. Positionals are numbered as they are declared, and the generated help
/// and version entries need no declaration (the matcher and the help renderer supply
/// them), so a declared grammar is complete as it stands.
class CommandSpec {
 public:
  /// A command called `name`, with nothing else declared.
  constexpr explicit CommandSpec(std::string_view name) : name_(name) {}

  /// @name Declaration (fluent)
  ///@{
  /// One line on what the command does: the top of its help, and its row in the parent's.
  constexpr CommandSpec& about(std::string_view text) {
    about_ = text;
    return *this;
  }
  /// Replaces `about` at the top of the command's own help.
  constexpr CommandSpec& long_about(std::optional<std::string_view> text) {
    long_about_ = text;
    return *this;
  }
  /// Gives the command -V and --version; either ends the parse with the root's name and
  /// version (render_version).
  constexpr CommandSpec& version(std::string_view text) {
    version_ = text;
    return *this;
  }
  /// The names the command also answers to; the table must outlive the grammar.
  constexpr CommandSpec& aliases(std::span<const Alias> table) {
    aliases_ = table;
    return *this;
  }
  /// Leaves the command out of its parent's help, suggestions and list of subcommands;
  /// it still matches.
  constexpr CommandSpec& hidden(bool yes = true) {
    hidden_ = yes;
    return *this;
  }
  /// When no words are left for the command, the parse ends with its help as a usage
  /// error (HelpOnMissingArguments).
  constexpr CommandSpec& help_when_no_arguments(bool yes = true) {
    help_when_no_args_ = yes;
    return *this;
  }
  /// A parse that chooses none of its subcommands fails (SubcommandMissing).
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
  /// The name the command is declared and called by.
  constexpr std::string_view name() const { return name_; }
  /// The one-line description; empty when none was declared.
  constexpr std::string_view about() const { return about_; }
  /// The description for the command's own help, when one was declared.
  constexpr const std::optional<std::string_view>& long_about() const { return long_about_; }
  /// The version, when one was declared (and so -V and --version exist).
  constexpr const std::optional<std::string_view>& version() const { return version_; }
  /// The aliases, in declaration order.
  constexpr std::span<const Alias> aliases() const { return aliases_; }
  /// See hidden().
  constexpr bool is_hidden() const { return hidden_; }
  /// See help_when_no_arguments().
  constexpr bool is_help_when_no_arguments() const { return help_when_no_args_; }
  /// See subcommand_required().
  constexpr bool is_subcommand_required() const { return subcommand_required_; }
  /// The group, when one was declared.
  constexpr const std::optional<ArgumentGroupSpec>& group() const { return group_; }
  /// The arguments, in declaration order.
  constexpr std::span<const ArgumentSpec> arguments() const { return arguments_; }
  /// The subcommands, in declaration order.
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
