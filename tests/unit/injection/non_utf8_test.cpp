// Argument vectors and settings that are not UTF-8. The grammar refuses a text value
// that is not UTF-8 (InvalidUtf8) and takes the bytes of a path value as they are; the
// harness refuses such an argument by its position, and an environment value that is
// not UTF-8 counts as unset. Wherever ill-formed bytes are shown, each maximal
// ill-formed subpart becomes one U+FFFD, the same in the engine and in the harness.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <variant>
#include <vector>

#include "cli/build.hpp"
#include "harness/options/options.hpp"
#include "pell/text/utf8.hpp"
#include "tests/support/child_process.hpp"

namespace {

using pell::cli::Cli;
using pell::cli::ParseError;
using pell::cli::ParseErrorKind;

const std::string fffd = "\xEF\xBF\xBD";

pell::cli::ParseOutcome parse(const std::vector<std::string>& args) {
  return pell::cli::parse_command_line(std::span<const std::string>(args));
}

TEST(NonUtf8Grammar, TextValuesAreRefusedAndWordsThatNameNothingAreShownRepaired) {
  struct Case {
    std::vector<std::string> args;
    ParseErrorKind kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"pell", "send",
        "a\xff"
        "b"},
       ParseErrorKind::InvalidUtf8,
       "invalid UTF-8 was given for '<TARGET>'"},
      {{"pell", "poll", "id", "--session-id", "\xC0\x80"},
       ParseErrorKind::InvalidUtf8,
       "invalid UTF-8 was given for '--session-id <SESSION_ID>'"},
      {{"pell", "live", "amend-signoff", "id", "ok", "\xED\xA0\x80"},
       ParseErrorKind::InvalidUtf8,
       "invalid UTF-8 was given for '<MESSAGE>...'"},
      // The first failing word wins, even before a request for help.
      {{"pell", "send", "\xFF", "--help"},
       ParseErrorKind::InvalidUtf8,
       "invalid UTF-8 was given for '<TARGET>'"},
      {{"pell", "\xF4\x90\x80\x80"},
       ParseErrorKind::SubcommandUnrecognized,
       "unrecognized subcommand '" + fffd + fffd + fffd + fffd + "'"},
      {{"pell", "send", "t", "--fr\xE2\x9Com"},
       ParseErrorKind::UnknownArgument,
       "unexpected argument '--fr" + fffd + "om' found"},
      {{"pell", "live", "pulse-wait", "1\xFF"},
       ParseErrorKind::InvalidValue,
       "invalid value '1" + fffd + "' for '<SECONDS>': invalid digit found in string"},
  };
  for (const Case& c : cases) {
    const auto outcome = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<ParseError>(outcome)) << c.message;
    const ParseError& error = std::get<ParseError>(outcome);
    EXPECT_EQ(error.kind(), c.kind) << c.message;
    EXPECT_EQ(error.message(), c.message);
    EXPECT_TRUE(pell::utf8::is_valid(error.render())) << error.render();
  }
}

TEST(NonUtf8Grammar, PathValuesKeepTheirBytesAndRenderRepaired) {
  const auto outcome = parse({"pell", "new-alarm", "id", "5m", "--message-file",
                              "/tmp/a\xFF"
                              "b",
                              "hello"});
  ASSERT_TRUE(std::holds_alternative<Cli>(outcome)) << std::get<ParseError>(outcome).debug();
  const auto& command = *std::get<Cli>(outcome).command;
  const auto& alarm = std::get<pell::cli::Commands::NewAlarm>(command.value);
  ASSERT_TRUE(alarm.message_file);
  EXPECT_EQ(alarm.message_file->native(),
            "/tmp/a\xFF"
            "b");
  EXPECT_EQ(pell::cli::debug(command),
            "NewAlarm { self_id: \"id\", time_spec: \"5m\", message_file: Some(\"/tmp/a" + fffd +
                "b\"), message: [\"hello\"] }");
}

TEST(NonUtf8Grammar, ProgramNameThatIsNotUtf8GivesWayToTheGrammarsName) {
  const auto outcome = parse({"/opt/\xFF/pell-\xFF", "send"});
  ASSERT_TRUE(std::holds_alternative<ParseError>(outcome));
  EXPECT_EQ(std::get<ParseError>(outcome).usage(), "Usage: pell send [OPTIONS] <TARGET> [FROM]");
}

// Each maximal ill-formed subpart becomes one U+FFFD, not a bad lead byte and every
// continuation byte after it together, so the same bytes read alike in a refusal of the
// grammar and in the harness's reports.
TEST(NonUtf8Repair, OneReplacementPerMaximalIllFormedSubpart) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\xC0\x80", fffd + fffd},                        // a lead byte that never starts a sequence
      {"\xE0\x80\x80", fffd + fffd + fffd},             // overlong
      {"\xED\xA0\x80", fffd + fffd + fffd},             // surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xF0\x80\x80\x80", fffd + fffd + fffd + fffd},  // overlong four-byte form
      {"\xE2\x9C"
       "x",
       fffd + "x"},            // a truncated sequence is one subpart
      {"\xF0\x9F\x98", fffd},  // truncated at the end
      {"a\x80\x80"
       "b",
       "a" + fffd + fffd + "b"},  // lone continuation bytes
      {"\xC3\xA9\xFF", "\xC3\xA9" + fffd},
  };
  for (const auto& [bytes, shown] : cases) {
    EXPECT_EQ(pell::utf8::lossy(bytes), shown) << pell::utf8::debug_quoted(bytes);
    EXPECT_EQ(pell::utf8::debug_quoted(bytes), "\"" + shown + "\"");
  }
}

TEST(NonUtf8Harness, AnArgumentThatIsNotUnicodeIsRefusedByTheRunningProgram) {
  const test_support::Finished result =
      test_support::run({.args = {test_support::passing_suite_path(), "--exact",
                                  "sorts_\xFF"
                                  "numbers"}});
  EXPECT_EQ(result.status, "101");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "error: argument 2 is not valid Unicode: \"sorts_" + fffd + "numbers\"\n");
}

}  // namespace
