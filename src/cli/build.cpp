// Building a typed pell command value from the matcher's results, field by field, and the
// model's own errors where the results do not fit it.
#include "cli/build.hpp"

#include <utility>
#include <vector>

#include "cli/pell_grammar.hpp"
#include "pell/argparse/parser.hpp"

namespace pell::cli {

namespace messages {
std::string subcommand_unrecognized(std::string_view name) {
  return "the subcommand '" + std::string(name) + "' wasn't recognized";
}
std::string required_argument_missing(std::string_view id) {
  return "the following required argument was not provided: " + std::string(id);
}
}  // namespace messages

namespace {

// Fills each field from the results by the rule of its type. After the first failing
// field nothing more is read.
class FieldFiller {
 public:
  FieldFiller(ParseResults& results, std::optional<ParseError>& error)
      : results_(results), error_(error) {}

  void operator()(std::string_view id, std::string& field) { take_required(id, field); }
  void operator()(std::string_view id, bool& field) { take_required(id, field); }
  void operator()(std::string_view id, std::uint64_t& field) { take_required(id, field); }
  void operator()(std::string_view id, std::uint32_t& field) { take_required(id, field); }

  template <class T>
  void operator()(std::string_view id, std::optional<T>& field) {
    if (!error_) field = results_.take_value<T>(id);
  }

  void operator()(std::string_view id, std::vector<std::string>& field) {
    if (error_) return;
    if (auto values = results_.take_values<std::string>(id)) field = std::move(*values);
  }

  // The nested `live` subcommand is built from the same results.
  void operator()(std::string_view, LiveCommands& field) {
    if (error_) return;
    Built<LiveCommands> built = LiveCommands::from_parse_results(results_);
    if (auto* error = std::get_if<ParseError>(&built))
      error_ = std::move(*error);
    else
      field = std::move(std::get<LiveCommands>(built));
  }

 private:
  template <class T>
  void take_required(std::string_view id, T& field) {
    if (error_) return;
    if (std::optional<T> value = results_.take_value<T>(id)) {
      field = std::move(*value);
    } else {
      error_.emplace(ParseErrorKind::RequiredArgumentMissing,
                     messages::required_argument_missing(id));
    }
  }

  ParseResults& results_;
  std::optional<ParseError>& error_;
};

template <class Wrapper, std::size_t I>
Built<Wrapper> build_alternative(ParseResults& results) {
  using Alternative = std::variant_alternative_t<I, typename Wrapper::Variant>;
  Alternative value;
  std::optional<ParseError> error;
  Alternative::each_field(value, FieldFiller(results, error));
  if (error) return std::move(*error);
  return Wrapper{typename Wrapper::Variant(std::in_place_index<I>, std::move(value))};
}

// Walks the variants in declaration order; the first whose command name matches (and
// whose results hold nothing under the empty id, which no sound grammar declares) is
// built.
template <class Wrapper, std::size_t... I>
Built<Wrapper> build_chosen(ParseResults& results, std::index_sequence<I...>) {
  std::optional<argparse::ChosenSubcommand> chosen = results.take_chosen_subcommand();
  if (!chosen)
    return ParseError(ParseErrorKind::SubcommandMissing, std::string(messages::kSubcommandMissing));
  std::optional<Built<Wrapper>> built;
  const auto selects = [&](std::string_view command) {
    return chosen->name == command && !chosen->results.holds_values("");
  };
  (void)((selects(std::variant_alternative_t<I, typename Wrapper::Variant>::kCommand) &&
          (built.emplace(build_alternative<Wrapper, I>(chosen->results)), true)) ||
         ...);
  if (!built) {
    return ParseError(ParseErrorKind::SubcommandUnrecognized,
                      messages::subcommand_unrecognized(chosen->name));
  }
  return std::move(*built);
}

template <class Wrapper>
Built<Wrapper> build_chosen(ParseResults& results) {
  return build_chosen<Wrapper>(
      results, std::make_index_sequence<std::variant_size_v<typename Wrapper::Variant>>{});
}

}  // namespace

Built<LiveCommands> LiveCommands::from_parse_results(ParseResults& results) {
  return build_chosen<LiveCommands>(results);
}

Built<Commands> Commands::from_parse_results(ParseResults& results) {
  return build_chosen<Commands>(results);
}

Built<Cli> Cli::from_parse_results(ParseResults& results) {
  const std::optional<std::string_view> name = results.chosen_subcommand_name();
  if (!name || !Commands::knows_subcommand(*name)) return Cli{};
  Built<Commands> built = Commands::from_parse_results(results);
  if (auto* error = std::get_if<ParseError>(&built)) return std::move(*error);
  return Cli{std::move(std::get<Commands>(built))};
}

ParseOutcome parse_command_line(std::span<const std::string_view> args) {
  argparse::CommandSpec grammar = build_program_command();
  argparse::MatchOutcome matched = argparse::match(grammar, args);
  if (auto* error = std::get_if<ParseError>(&matched)) return std::move(*error);
  ParseOutcome outcome = Cli::from_parse_results(std::get<ParseResults>(matched));
  if (auto* error = std::get_if<ParseError>(&outcome)) {
    // The model's own errors render against a fresh grammar, like the engine's.
    argparse::CommandSpec fresh = build_program_command();
    error->bind_to_grammar(fresh);
  }
  return outcome;
}

ParseOutcome parse_command_line(std::span<const std::string> args) {
  std::vector<std::string_view> views(args.begin(), args.end());
  return parse_command_line(std::span<const std::string_view>(views));
}

}  // namespace pell::cli
