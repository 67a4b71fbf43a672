// Lookups in a command's declaration, the stop for a grammar defect, and the consistency
// rules check_grammar holds a grammar to.
#include "pell/argparse/grammar.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "pell/argparse/inline_vector.hpp"

namespace pell::argparse {

// Searches a command's declaration by word or id, and walks a whole command tree to collect the
// consistency rules it breaks. The lookups return the first match in declaration order, or null,
// so they give one clear answer only when names are unique, which is what the checks test.
// `check_grammar` gathers its findings as texts and leaves the reaction to its caller, whereas
// `grammar_defect` prints one and aborts the process.
void grammar_defect(const char* what) {
  std::fprintf(stderr, "grammar defect: %s\n", what);
  // `abort` is not required to flush open streams, so the message is pushed out first.
  std::fflush(stderr);
  std::abort();
}

bool CommandSpec::answers_to(std::string_view word) const {
  if (word == name_) return true;
  for (const Alias& alias : aliases_) {
    if (alias.name == word) return true;
  }
  return false;
}

const CommandSpec* CommandSpec::find_subcommand(std::string_view word) const {
  for (const CommandSpec& sub : subcommands_) {
    if (sub.answers_to(word)) return &sub;
  }
  return nullptr;
}

const ArgumentSpec* CommandSpec::find_argument(std::string_view id) const {
  for (const ArgumentSpec& arg : arguments_) {
    if (arg.id == id) return &arg;
  }
  return nullptr;
}

namespace {

// Appends every problem found instead of stopping at the first, then recurses into the
// subcommands. `path` is the chain of command names down to `cmd`, so a finding reads like "app
// db: requires a subcommand but has none".
void check_command(const CommandSpec& cmd, const std::string& path,
                   std::vector<std::string>& problems) {
  const auto problem = [&](const std::string& what) { problems.push_back(path + ": " + what); };
  const auto args = cmd.arguments();
  if (args.size() > kMaxArguments)
    problem("declares more than " + std::to_string(kMaxArguments) + " arguments");
  for (std::size_t i = 0; i < args.size(); ++i) {
    const ArgumentSpec& arg = args[i];
    const std::string id(arg.id);
    if (arg.id.empty()) problem("an argument has an empty id");
    // Comparing only with earlier arguments reports each clashing pair once. Empty long names and
    // zero short letters mean "not given", so many arguments may share them.
    for (std::size_t j = 0; j < i; ++j) {
      if (args[j].id == arg.id) problem("argument id '" + id + "' is declared twice");
      if (!arg.long_name.empty() && args[j].long_name == arg.long_name)
        problem("long name '--" + std::string(arg.long_name) + "' is declared twice");
      if (arg.short_name != 0 && args[j].short_name == arg.short_name)
        problem("short letter of '" + id + "' is declared twice");
    }
    if (!arg.long_name.empty() && arg.long_name.front() == '-')
      problem("long name of '" + id + "' begins with a hyphen");
    if (arg.short_name == '-') problem("short letter of '" + id + "' is a hyphen");
    if (arg.long_name == "help" || arg.short_name == 'h')
      problem("'" + id + "' takes the name of the generated help flag");
    if (cmd.version() && (arg.long_name == "version" || arg.short_name == 'V'))
      problem("'" + id + "' takes the name of the generated version flag");
    if (arg.action == Action::SetTrue && arg.kind != ValueKind::Boolean)
      problem("flag '" + id + "' does not read a boolean");
    if (arg.action == Action::SetTrue && arg.required) problem("flag '" + id + "' is required");
    if (arg.trailing_var_arg) {
      if (!arg.is_positional()) problem("trailing var-arg '" + id + "' is not positional");
      if (arg.min_values < 1 || arg.max_values != ArgumentSpec::kUnbounded)
        problem("trailing var-arg '" + id + "' does not take one or more values");
      // Options may still be declared after a trailing var-arg; only a later positional is a
      // problem, since the var-arg has no upper bound on its values.
      for (std::size_t j = i + 1; j < args.size(); ++j) {
        if (args[j].is_positional())
          problem("trailing var-arg '" + id + "' is not the last positional");
      }
    }
    if (arg.required && arg.default_value) problem("'" + id + "' is required and has a default");
  }
  if (const auto& group = cmd.group()) {
    // Group and argument ids must not overlap, so here a successful lookup is the problem, while
    // for the members below a failed one is.
    if (cmd.find_argument(group->id))
      problem("group id '" + std::string(group->id) + "' is also an argument id");
    for (std::string_view member : group->members) {
      if (!cmd.find_argument(member))
        problem("group member '" + std::string(member) + "' is not an argument");
    }
  }
  const auto subs = cmd.subcommands();
  for (std::size_t i = 0; i < subs.size(); ++i) {
    // Run for a subcommand's name and each of its aliases. The subcommand itself is skipped
    // because it answers to its own words. A word shared by two siblings is reported twice, once
    // from each side.
    const auto clash = [&](std::string_view word) {
      if (word == "help")
        problem("subcommand '" + std::string(word) + "' takes the generated help name");
      for (std::size_t j = 0; j < subs.size(); ++j) {
        if (j != i && subs[j].answers_to(word))
          problem("subcommand name or alias '" + std::string(word) + "' is declared twice");
      }
    };
    clash(subs[i].name());
    for (const Alias& alias : subs[i].aliases()) clash(alias.name);
    // Names are compared among siblings only, so the same subcommand name may appear again at
    // another level.
    check_command(subs[i], path + " " + std::string(subs[i].name()), problems);
  }
  if (cmd.is_subcommand_required() && subs.empty()) problem("requires a subcommand but has none");
}

}  // namespace

// An empty result means that no rule was found broken, in the root or any command below it.
std::vector<std::string> check_grammar(const CommandSpec& root) {
  std::vector<std::string> problems;
  check_command(root, std::string(root.name()), problems);
  return problems;
}

}  // namespace pell::argparse
