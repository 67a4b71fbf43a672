// The checks of the cli_parse cases end a case with exactly the messages its report shows.
#include "tests/cli_checks.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace cli_checks;

// The message a check ends the case with, or "" when it passes. The failure report the
// check writes to standard error is not looked at here.
std::string failure_of(const std::function<void()>& body) {
  // The capture has to start before the body runs, because a check writes its report while the
  // body is still on the stack. googletest allows one stderr capture at a time, so calls to this
  // helper must not nest.
  testing::internal::CaptureStderr();
  std::string message;
  try {
    // A passing body returns normally and leaves the message "". Only a Panic is turned into text;
    // an exception of another type leaves the helper and fails the test.
    body();
  } catch (const pell::harness::Panic& panic) {
    message = panic.message;
  }
  // Runs after a pass and after a Panic alike, since the next call could not start a new capture
  // while this one is open.
  testing::internal::GetCapturedStderr();
  return message;
}

// For command lines that must parse: `unwrap` ends the case if they do not. The arguments have to
// name a subcommand, because the result is dereferenced without a check here.
Commands parsed(std::initializer_list<std::string_view> args) {
  return *unwrap(parse_command_line(args)).command;
}

TEST(CliChecks, VariantMismatchNamesTheWholeValue) {
  const Commands revive = parsed({"pell", "live", "revive", "myid"});
  EXPECT_EQ(
      failure_of([&] { expect_live<LiveCommands::Start>(revive, "expected Live Start, got "); }),
      R"(expected Live Start, got Live { command: Revive { id: "myid", period: None } })");
  const Commands ring = parsed({"pell", "ask", "t"});
  EXPECT_EQ(failure_of([&] { expect<Commands::Send>(ring, "expected Send, got "); }),
            R"(expected Send, got Ring { target: "t", from: None })");
  // A value that is not a `Live` command at all is rendered in the same way as a `Live` holding
  // the wrong inner command.
  EXPECT_EQ(failure_of([&] { expect_live<LiveCommands::List>(ring, "expected Live List, got "); }),
            R"(expected Live List, got Ring { target: "t", from: None })");
  // The prefix is used only on a mismatch, so a matching variant leaves the message empty.
  EXPECT_EQ(failure_of([&] { expect<Commands::Ring>(ring, "unused"); }), "");
}

TEST(CliChecks, EqualityMessageRendersBothSides) {
  EXPECT_EQ(failure_of([] { check_eq(std::string("other"), "target"); }),
            "assertion `left == right` failed\n  left: \"other\"\n right: \"target\"");
  // An absent value shows as None and a present one as Some(...), with strings quoted inside it.
  EXPECT_EQ(failure_of([] { check_eq(std::optional<std::string>(), "from"); }),
            "assertion `left == right` failed\n  left: None\n right: Some(\"from\")");
  EXPECT_EQ(failure_of([] { check_eq(std::optional<std::uint64_t>(60), std::nullopt); }),
            "assertion `left == right` failed\n  left: Some(60)\n right: None");
  EXPECT_EQ(
      failure_of([] {
        check_eq(std::vector<std::string>{"a"}, {"extra", "work", "done"});
      }),
      "assertion `left == right` failed\n  left: [\"a\"]\n right: [\"extra\", \"work\", \"done\"]");
  EXPECT_EQ(failure_of([] { check_eq(std::uint64_t{500}, 500); }), "");
}

TEST(CliChecks, UnwrapFailures) {
  // `rfind` with position 0 gives 0 only when the message starts with this text, so the fields
  // after `kind` may change freely.
  EXPECT_EQ(failure_of([] {
              unwrap(parse_command_line({"pell", "poll"}));
            })
                .rfind("unwrapped a parse outcome that holds an error: ParseError { kind: "
                       "RequiredArgumentMissing, ",
                       0),
            0u);
  EXPECT_EQ(failure_of([] { some(std::nullopt); }), "unwrapped an absent optional value");
}

TEST(CliChecks, FlagAndPatternChecksQuoteTheirExpression) {
  const bool deferred = true;
  EXPECT_EQ(failure_of([&] { CHECK(!deferred); }), "assertion failed: !deferred");
  const Commands list = parsed({"pell", "list"});
  EXPECT_EQ(failure_of([&] { CHECK(matches<Commands::GsdSetup>(list)); }),
            "assertion failed: matches<Commands::GsdSetup>(list)");
  // The variant matches, so it is the predicate that fails. Stringizing folds the line breaks of
  // an argument into single spaces, which keeps the expected text independent of how the call is
  // wrapped.
  EXPECT_EQ(failure_of([&] {
              CHECK(matches<Commands::List>(list, [](const auto& value) { return value.online; }));
            }),
            "assertion failed: matches<Commands::List>(list, [](const auto& value) { return "
            "value.online; })");
}

}  // namespace
