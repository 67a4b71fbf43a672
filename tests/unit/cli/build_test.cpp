// The value builder on hand-built parse results: the model's own errors, and what it
// ignores.
#include "cli/build.hpp"

#include <gtest/gtest.h>

#include "cli/pell_grammar.hpp"

namespace {

using pell::argparse::ValueKind;
using pell::cli::Cli;
using pell::cli::Commands;
using pell::cli::LiveCommands;
using pell::cli::ParseError;
using pell::cli::ParseErrorKind;
using pell::cli::ParseResults;

// Nothing here checks the name against a list of subcommands, so a test can choose one that is
// undeclared or misspelled. The nested results are taken by value and moved in, so callers with a
// named object must pass it with std::move.
ParseResults program_choosing(std::string_view name, ParseResults sub) {
  ParseResults program;
  program.set_subcommand(name, std::move(sub));
  return program;
}

// Declares the ids but stores no values. The difference matters: reading a declared id with no
// value yields a RequiredArgumentMissing error, while reading an undeclared id stops the program.
// Each test adds just the values it wants present.
ParseResults psyche_wrapper_results() {
  ParseResults sub;
  sub.declare("self_id", ValueKind::String);
  sub.declare("period", ValueKind::U64);
  sub.declare("gen", ValueKind::U32);
  sub.declare("session_name", ValueKind::String);
  return sub;
}

void expect_error(const pell::cli::Built<Cli>& built, ParseErrorKind kind,
                  const std::string& message) {
  // The assertion leaves this helper before std::get<ParseError> could throw on the wrong
  // alternative. The debug text is evaluated only on failure, when the result holds a Cli.
  ASSERT_TRUE(std::holds_alternative<ParseError>(built)) << pell::cli::debug(std::get<Cli>(built));
  EXPECT_EQ(std::get<ParseError>(built).kind(), kind);
  EXPECT_EQ(std::get<ParseError>(built).message(), message);
}

TEST(FromParseResults, NoSubcommandOrAnUndeclaredNameGivesNoCommand) {
  ParseResults none;
  auto built = Cli::from_parse_results(none);
  ASSERT_TRUE(std::holds_alternative<Cli>(built));
  EXPECT_FALSE(std::get<Cli>(built).command.has_value());

  // A chosen name that is not a known subcommand is no error at this level: Cli succeeds with an
  // empty command, just as when nothing was chosen.
  ParseResults alias = program_choosing("ask", ParseResults());
  built = Cli::from_parse_results(alias);
  ASSERT_TRUE(std::holds_alternative<Cli>(built));
  EXPECT_FALSE(std::get<Cli>(built).command.has_value());
}

// Both period and gen lack a value here, yet the message names period alone, because building
// stops at the first gap.
TEST(FromParseResults, FirstMissingRequiredFieldInDeclarationOrderIsReported) {
  ParseResults sub = psyche_wrapper_results();
  sub.add_value("self_id", std::string("self"));
  sub.add_value("session_name", std::string("sess"));
  ParseResults program = program_choosing("_psyche-wrapper", std::move(sub));
  expect_error(Cli::from_parse_results(program), ParseErrorKind::RequiredArgumentMissing,
               "the following required argument was not provided: period");
}

// An absent boolean does not default to false in the builder; the parse results must already hold
// a value for it.
TEST(FromParseResults, FlagWithNothingStoredIsMissing) {
  ParseResults sub;
  sub.declare("fix", ValueKind::Boolean);
  ParseResults program = program_choosing("doctor", std::move(sub));
  expect_error(Cli::from_parse_results(program), ParseErrorKind::RequiredArgumentMissing,
               "the following required argument was not provided: fix");
}

TEST(FromParseResults, LiveWithoutSubcommandFailsThroughEveryLevel) {
  ParseResults program = program_choosing("live", ParseResults());
  expect_error(Cli::from_parse_results(program), ParseErrorKind::SubcommandMissing,
               "a subcommand is required but one was not provided");

  // Calling the nested builder directly gives the same error kind, which shows that the outer
  // levels pass it on unchanged.
  ParseResults direct;
  auto live = LiveCommands::from_parse_results(direct);
  ASSERT_TRUE(std::holds_alternative<ParseError>(live));
  EXPECT_EQ(std::get<ParseError>(live).kind(), ParseErrorKind::SubcommandMissing);
}

// Goes through Commands directly, because Cli turns an unknown name into an empty command instead
// of this error.
TEST(FromParseResults, UnrecognizedNameNamesIt) {
  ParseResults program = program_choosing("foobar", ParseResults());
  auto built = Commands::from_parse_results(program);
  ASSERT_TRUE(std::holds_alternative<ParseError>(built));
  EXPECT_EQ(std::get<ParseError>(built).kind(), ParseErrorKind::SubcommandUnrecognized);
  EXPECT_EQ(std::get<ParseError>(built).message(), "the subcommand 'foobar' wasn't recognized");
}

TEST(FromParseResults, ExternalSubcommandWordsSelectNoVariant) {
  ParseResults sub;
  sub.declare("", ValueKind::String);
  // The stored word plays no part in the outcome: the message quotes the chosen name, whoami, and
  // not extra.
  sub.add_value("", std::string("extra"));
  ParseResults program = program_choosing("whoami", std::move(sub));
  auto built = Commands::from_parse_results(program);
  ASSERT_TRUE(std::holds_alternative<ParseError>(built));
  EXPECT_EQ(std::get<ParseError>(built).message(), "the subcommand 'whoami' wasn't recognized");
}

TEST(FromParseResults, ValuesNoFieldReadsAreIgnoredAndTakenValuesAreGone) {
  ParseResults sub;
  sub.declare("online", ValueKind::Boolean);
  sub.declare("unused", ValueKind::U64);
  sub.add_value("online", true);
  // The explicit std::uint64_t matches the declared U64 kind; a plain 9 would be an int.
  sub.add_value("unused", std::uint64_t{9});
  ParseResults program = program_choosing("list", std::move(sub));
  auto built = Cli::from_parse_results(program);
  ASSERT_TRUE(std::holds_alternative<Cli>(built));
  EXPECT_EQ(pell::cli::debug(*std::get<Cli>(built).command), "List { online: true }");
  // Building consumes its input, so a second build from the same results would find no subcommand
  // and give a Cli without a command.
  EXPECT_FALSE(program.chosen_subcommand_name().has_value())
      << "the chosen subcommand is taken out";
}

TEST(FromParseResults, ModelErrorsRenderAgainstAFreshGrammar) {
  ParseError error(ParseErrorKind::SubcommandMissing,
                   "a subcommand is required but one was not provided");
  pell::argparse::CommandSpec grammar = pell::cli::build_program_command();
  // The error was made by hand and knows no command, so it is bound before rendering, which prints
  // a usage line for pell.
  error.bind_to_grammar(grammar);
  EXPECT_EQ(error.render(),
            "error: a subcommand is required but one was not provided\n\nUsage: pell [COMMAND]\n\n"
            "For more information, try '--help'.\n");
}

TEST(KnowsSubcommand, DeclaredNamesOnlyExactly) {
  for (const char* name : {"setup", "cleanup-session", "_echo-commune", "live", "hook-prompt"}) {
    EXPECT_TRUE(Commands::knows_subcommand(name)) << name;
  }
  // Matching is case-sensitive and exact: cleanup-session is accepted above, but changing the case
  // of a single letter is enough to reject it.
  for (const char* name : {"ask", "deliver", "Cleanup-session", "CLEANUP-SESSION",
                           "cleanup-Session", "", "help", "start"}) {
    EXPECT_FALSE(Commands::knows_subcommand(name)) << name;
  }
}

using FromParseResultsDeathTest = testing::Test;

// No value is stored under id, so the kind is checked even when there is nothing to read. With the
// right kind, the same gap would be an ordinary missing-argument error.
TEST(FromParseResultsDeathTest, ReadingAnIdWithAnotherKindStopsTheProgram) {
  ParseResults sub;
  sub.declare("id", ValueKind::U64);
  sub.declare("mode", ValueKind::String);
  ParseResults program = program_choosing("setup", std::move(sub));
  // The statement runs in a child process, and the expected text is matched as a regular
  // expression against its stderr.
  EXPECT_DEATH(
      (void)Cli::from_parse_results(program),
      "Mismatch between definition and access of `id`. Could not downcast to std::string, need to "
      "downcast to std::uint64_t");
}

TEST(FromParseResultsDeathTest, ReadingAnUndeclaredIdStopsTheProgram) {
  ParseResults sub;
  sub.declare("id", ValueKind::String);
  // With id declared as a string and filled, its read succeeds and the builder gets as far as
  // mode, the id under test.
  sub.add_value("id", std::string("x"));
  ParseResults program = program_choosing("setup", std::move(sub));
  EXPECT_DEATH((void)Cli::from_parse_results(program),
               "Mismatch between definition and access of `mode`. Unknown argument or group id.  "
               "Make sure you "
               "are using the argument id and not the short or long flags");
}

}  // namespace
