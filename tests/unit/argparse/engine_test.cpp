// Engine features that pell's grammar does not exercise on its own, on a small grammar.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "pell/argparse/help.hpp"
#include "pell/argparse/parser.hpp"

namespace {

using namespace pell::argparse;

constexpr ArgumentSpec kRunArguments[] = {
    ArgumentSpec::flag("quick", "QUICK").long_flag("quick").short_flag('q'),
    ArgumentSpec::flag("verbose", "VERBOSE").short_flag('v'),
    ArgumentSpec::value("level", "LEVEL", ValueKind::U32)
        .long_flag("level")
        .short_flag('l')
        .default_to("3"),
    ArgumentSpec::list("tag", "TAG", ValueKind::String).long_flag("tag").short_flag('t'),
    ArgumentSpec::value("dry", "DRY", ValueKind::Boolean).long_flag("dry"),
    ArgumentSpec::list("files", "FILES", ValueKind::Path),
};
constexpr Alias kRunAliases[] = {{"go", true}, {"g", false}};
constexpr CommandSpec kToolSubcommands[] = {
    CommandSpec("run").arguments(kRunArguments).about("Run it").aliases(kRunAliases),
    CommandSpec("secret").about("Not listed").hidden(),
};

CommandSpec tool() {
  return CommandSpec("tool").about("A tool").version("2.0").subcommands(kToolSubcommands);
}

MatchOutcome parse(CommandSpec& grammar, std::vector<std::string_view> args) {
  args.insert(args.begin(), "tool");
  return match(grammar, args);
}

ParseResults& run_results(MatchOutcome& outcome) {
  auto* results = std::get_if<ParseResults>(&outcome);
  if (results == nullptr) ADD_FAILURE() << std::get<ParseError>(outcome).debug();
  static ParseResults empty;
  if (results == nullptr) return empty;
  auto chosen = results->take_chosen_subcommand();
  if (!chosen) ADD_FAILURE() << "no subcommand";
  static ParseResults sub;
  sub = chosen ? std::move(chosen->results) : ParseResults();
  return sub;
}

TEST(Engine, ClustersAttachedValuesAndAppends) {
  CommandSpec grammar = tool();
  MatchOutcome outcome =
      parse(grammar, {"go", "-qvl7", "--tag=a", "-t", "b", "-t=c", "x", "y", "--dry", "false"});
  ParseResults& run = run_results(outcome);
  EXPECT_EQ(run.take_value<bool>("quick"), true);
  EXPECT_EQ(run.take_value<bool>("verbose"), true);
  EXPECT_EQ(run.take_value<std::uint32_t>("level"), 7u);
  EXPECT_EQ(run.take_values<std::string>("tag"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(run.take_value<bool>("dry"), false);
  auto files = run.take_values<std::filesystem::path>("files");
  ASSERT_TRUE(files.has_value());
  EXPECT_EQ(files->size(), 2u);
  EXPECT_FALSE(run.holds_values("files")) << "a take removes what it returns";
  EXPECT_EQ(run.take_values<std::filesystem::path>("files"), std::nullopt);
}

TEST(Engine, DefaultsAndAbsentFlags) {
  CommandSpec grammar = tool();
  MatchOutcome outcome = parse(grammar, {"run"});
  ParseResults& run = run_results(outcome);
  EXPECT_EQ(run.take_value<bool>("quick"), false);
  EXPECT_EQ(run.take_value<std::uint32_t>("level"), 3u);
  EXPECT_FALSE(run.holds_values("tag"));
  EXPECT_FALSE(run.holds_values("dry"));
  EXPECT_FALSE(run.holds_values(""));
}

TEST(Engine, PositionalsSkipOptionsAndATrailingListTakesEveryWordLeft) {
  static constexpr ArgumentSpec kCopy[] = {
      ArgumentSpec::value("from", "FROM", ValueKind::String),
      ArgumentSpec::value("mode", "MODE", ValueKind::String).long_flag("mode"),
      ArgumentSpec::value("to", "TO", ValueKind::String),
      ArgumentSpec::list("rest", "REST", ValueKind::String).trailing(),
  };
  const CommandSpec grammar = CommandSpec("copy").arguments(kCopy);
  std::vector<std::string> words;
  for (int i = 0; i < 1000; ++i) words.push_back("w" + std::to_string(i));
  std::vector<std::string_view> args = {"copy", "a", "--mode", "m", "b", "first", "--mode", "-z"};
  args.insert(args.end(), words.begin(), words.end());
  MatchOutcome outcome = match(grammar, args);
  ASSERT_TRUE(std::holds_alternative<ParseResults>(outcome))
      << std::get<ParseError>(outcome).debug();
  ParseResults& results = std::get<ParseResults>(outcome);
  EXPECT_EQ(results.take_value<std::string>("from"), "a");
  EXPECT_EQ(results.take_value<std::string>("mode"), "m");
  EXPECT_EQ(results.take_value<std::string>("to"), "b");
  words.insert(words.begin(), {"first", "--mode", "-z"});
  EXPECT_EQ(results.take_values<std::string>("rest"), words);
}

TEST(Engine, ErrorKindsAndMessages) {
  struct Case {
    std::vector<std::string_view> args;
    ParseErrorKind kind;
    const char* message;
  } cases[] = {
      {{"run", "-x"}, ParseErrorKind::UnknownArgument, "unexpected argument '-x' found"},
      {{"run", "--dry", "maybe"},
       ParseErrorKind::InvalidValue,
       "invalid value 'maybe' for '--dry <DRY>': value was not a boolean"},
      {{"run", "-l"},
       ParseErrorKind::ValueMissing,
       "a value is required for '--level <LEVEL>' but none was supplied"},
      {{"run", "--level", "-q"},
       ParseErrorKind::ValueMissing,
       "a value is required for '--level <LEVEL>' but none was supplied"},
      {{"run", "-qq"},
       ParseErrorKind::ArgumentRepeated,
       "the argument '--quick' cannot be used multiple times"},
      {{"run", "-l1", "--level=2"},
       ParseErrorKind::ArgumentRepeated,
       "the argument '--level <LEVEL>' cannot be used multiple times"},
      {{"run", "--quick=1"},
       ParseErrorKind::UnexpectedValue,
       "unexpected value '1' for '--quick' found; no more were expected"},
      {{"run", "--lvel", "1"},
       ParseErrorKind::UnknownArgument,
       "unexpected argument '--lvel' found\n\n  tip: a similar argument exists: '--level'"},
      {{"secrte"}, ParseErrorKind::SubcommandUnrecognized, "unrecognized subcommand 'secrte'"},
      {{"run", "--version"},
       ParseErrorKind::UnknownArgument,
       "unexpected argument '--version' found"},
  };
  for (const Case& c : cases) {
    CommandSpec grammar = tool();
    MatchOutcome outcome = parse(grammar, c.args);
    ASSERT_TRUE(std::holds_alternative<ParseError>(outcome)) << c.message;
    const ParseError& error = std::get<ParseError>(outcome);
    EXPECT_EQ(error.kind(), c.kind) << c.message;
    EXPECT_EQ(error.message(), c.message);
  }
}

TEST(Engine, HelpListsVisibleAliasesNeverHiddenOnes) {
  CommandSpec grammar = tool();
  MatchOutcome outcome = parse(grammar, {"--help"});
  const std::string help = std::get<ParseError>(outcome).render();
  EXPECT_EQ(help,
            "A tool\n"
            "\n"
            "Usage: tool [COMMAND]\n"
            "\n"
            "Commands:\n"
            "  run   Run it [aliases: go]\n"
            "  help  Print this message or the help of the given subcommand(s)\n"
            "\n"
            "Options:\n"
            "  -h, --help     Print help\n"
            "  -V, --version  Print version\n");
  CommandSpec again = tool();
  MatchOutcome run_help = parse(again, {"g", "-h"});
  EXPECT_EQ(std::get<ParseError>(run_help).render(),
            "Run it\n"
            "\n"
            "Usage: tool run [OPTIONS] [FILES]...\n"
            "\n"
            "Arguments:\n"
            "  [FILES]...\n"
            "\n"
            "Options:\n"
            "  -q, --quick\n"
            "  -v\n"
            "  -l, --level <LEVEL>  [default: 3]\n"
            "  -t, --tag <TAG>...\n"
            "      --dry <DRY>\n"
            "  -h, --help           Print help\n");
}

TEST(Engine, CheckGrammarFindsBrokenRules) {
  static constexpr ArgumentSpec kA[] = {
      ArgumentSpec::list("rest", "REST", ValueKind::String).trailing(),
      ArgumentSpec::value("after", "AFTER", ValueKind::String),
  };
  static constexpr Alias kB[] = {{"a", false}};
  static constexpr ArgumentSpec kC[] = {ArgumentSpec::flag("x", "X").long_flag("-x")};
  static constexpr CommandSpec kSubcommands[] = {
      CommandSpec("a").arguments(kA),
      CommandSpec("b").aliases(kB),
      CommandSpec("c").arguments(kC),
  };
  const CommandSpec root = CommandSpec("bad").subcommands(kSubcommands);
  const std::vector<std::string> problems = check_grammar(root);
  const auto mentions = [&](const std::string& text) {
    for (const std::string& p : problems) {
      if (p.find(text) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(mentions("trailing var-arg 'rest' is not the last positional"));
  EXPECT_TRUE(mentions("subcommand name or alias 'a' is declared twice"));
  EXPECT_TRUE(mentions("long name of 'x' begins with a hyphen"));

  static constexpr std::string_view kLetters = "abcdefghijklmnopq";
  static std::array<ArgumentSpec, kMaxArguments + 1> many;
  for (std::size_t i = 0; i < many.size(); ++i) {
    const std::string_view id = kLetters.substr(i, 1);
    many[i] = ArgumentSpec::flag(id, "F").long_flag(id);
  }
  EXPECT_EQ(check_grammar(CommandSpec("wide").arguments(many)),
            std::vector<std::string>{"wide: declares more than 16 arguments"});
}

}  // namespace
