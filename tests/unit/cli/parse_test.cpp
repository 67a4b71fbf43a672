// Command lines through parse_command_line: the value they give, or how they are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/build.hpp"

namespace {

using pell::cli::Cli;
using pell::cli::ParseError;
using pell::cli::ParseErrorKind;

// Builds the argument vector for one table line. Element zero is the fixed program name, because
// parse_command_line takes the program name from there, so "poll myid" becomes {"pell", "poll",
// "myid"} and an empty line becomes {"pell"} alone. Only spaces separate words and there is no
// quoting, so a test that needs an empty argument, an argument with a space or another program
// name has to build its own vector.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out{"pell"};
  std::size_t start = 0;
  while (start < line.size()) {
    std::size_t end = line.find(' ', start);
    // The last word has no space after it. Without this replacement, end + 1 would wrap from npos
    // to 0 and the loop would start over for ever.
    if (end == std::string::npos) end = line.size();
    // A leading space or two spaces in a row give end == start, and such empty pieces are dropped
    // rather than passed on as empty arguments.
    if (end > start) out.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The argument vector dies when this returns, while the tests go on reading the outcome. Values
// and errors must therefore own their text and not point into the arguments.
pell::cli::ParseOutcome parse(const std::string& line) {
  const std::vector<std::string> args = words(line);
  return pell::cli::parse_command_line(std::span<const std::string>(args));
}

// One line and the complete debug text of the command it must give. Comparing the whole text
// checks the fields that the line leaves unset as well, so a new field or a changed default in a
// command shows up in its rows here.
struct ValueCase {
  const char* line;
  const char* rendering;
};

class ParsesTo : public testing::TestWithParam<ValueCase> {};

TEST_P(ParsesTo, Value) {
  const auto outcome = parse(GetParam().line);
  // The assertion has to stop the test here, since std::get<Cli> below would throw on an error
  // outcome. The get<ParseError> in the message is evaluated only when the assertion fails, which
  // is when the outcome does hold an error.
  ASSERT_TRUE(std::holds_alternative<Cli>(outcome)) << std::get<ParseError>(outcome).debug();
  const Cli& cli = std::get<Cli>(outcome);
  // The command is optional in Cli, so it is checked before it is dereferenced in the next line.
  ASSERT_TRUE(cli.command.has_value());
  EXPECT_EQ(pell::cli::debug(*cli.command), GetParam().rendering);
}

// Some rows pin rules that are easy to break. "deliver" and "ask" are aliases, so they give Send
// and Ring. "--timeout=+7" shows both the equals form and an accepted plus sign.
// 18446744073709551615 and 4294967295 are the largest 64-bit and 32-bit values. In new-alarm an
// option counts only before the first message word: "--message-file body.txt hello world" sets the
// file, while "hello --message-file body.txt" leaves it None and yields three message words.
INSTANTIATE_TEST_SUITE_P(
    TopLevel, ParsesTo,
    testing::Values(
        ValueCase{"setup testid", R"(Setup { id: "testid", mode: "listen" })"},
        ValueCase{"setup testid wait", R"(Setup { id: "testid", mode: "wait" })"},
        ValueCase{
            "poll myid",
            R"(Poll { id: "myid", mode: "listen", setup: false, live: false, psyche: false, timeout: 500, session_id: None, pulse_interval: None, once: false })"},
        ValueCase{
            "poll myid listen --setup --live --psyche",
            R"(Poll { id: "myid", mode: "listen", setup: true, live: true, psyche: true, timeout: 500, session_id: None, pulse_interval: None, once: false })"},
        ValueCase{
            "poll myid --session-id abc-123-uuid --timeout=+7 --pulse-interval "
            "18446744073709551615 --once",
            R"(Poll { id: "myid", mode: "listen", setup: false, live: false, psyche: false, timeout: 7, session_id: Some("abc-123-uuid"), pulse_interval: Some(18446744073709551615), once: true })"},
        ValueCase{"send target",
                  R"(Send { target: "target", from: None, reply_to: None, deferred: false })"},
        ValueCase{
            "send target --reply-to myid",
            R"(Send { target: "target", from: None, reply_to: Some("myid"), deferred: false })"},
        ValueCase{
            "send target from --deferred",
            R"(Send { target: "target", from: Some("from"), reply_to: None, deferred: true })"},
        ValueCase{
            "deliver target from",
            R"(Send { target: "target", from: Some("from"), reply_to: None, deferred: false })"},
        ValueCase{"ask target from", R"(Ring { target: "target", from: Some("from") })"},
        ValueCase{"list", "List { online: false }"}, ValueCase{"whoami", "Whoami"},
        ValueCase{"stop --all", "Stop { id: None, all: true }"},
        ValueCase{"stop myid", R"(Stop { id: Some("myid"), all: false })"},
        ValueCase{"cleanup-session", "CleanupSession { session_id: None }"},
        ValueCase{"reboot", "Reboot { id: None }"},
        ValueCase{"signoff myid", R"(Signoff { id: "myid", has_psyche: None })"},
        ValueCase{"reply sender myid", R"(Reply { sender: "sender", my_id: Some("myid") })"},
        ValueCase{"hook-prompt", "HookPrompt"},
        ValueCase{
            "new-alarm me 5m hello --message-file body.txt",
            R"(NewAlarm { self_id: "me", time_spec: "5m", message_file: None, message: ["hello", "--message-file", "body.txt"] })"},
        ValueCase{
            "new-alarm me 5m --message-file body.txt hello world",
            R"(NewAlarm { self_id: "me", time_spec: "5m", message_file: Some("body.txt"), message: ["hello", "world"] })"},
        ValueCase{
            "new-alarm me 5m",
            R"(NewAlarm { self_id: "me", time_spec: "5m", message_file: None, message: [] })"},
        ValueCase{
            "_psyche-wrapper self 60 4294967295 sess",
            R"(PsycheWrapper { self_id: "self", period: 60, gen: 4294967295, session_name: "sess" })"},
        ValueCase{
            "_echo-commune --forward-to-self uuid self psyche",
            R"(EchoCommune { force: false, forward_to_self: true, session_uuid: "uuid", self_id: "self", psyche_id: "psyche" })"},
        ValueCase{"doctor --fix", "Doctor { fix: true }"}));

// These lines go one level deeper, so each rendering wraps the nested command in Live. For
// context-save, "note --period 5" becomes three summary words, as options are no longer recognized
// once the free text has begun. The signoff message is accepted as "-m done", "--message=done" and
// "-mdone", all giving Some("done"). It works with or without the optional second positional,
// which stays None in the "-mdone" row.
INSTANTIATE_TEST_SUITE_P(
    Live, ParsesTo,
    testing::Values(
        ValueCase{"live start waffle", R"(Live { command: Start { id: "waffle", period: None } })"},
        ValueCase{"live start waffle --period 600",
                  R"(Live { command: Start { id: "waffle", period: Some(600) } })"},
        ValueCase{"live stop myid", R"(Live { command: Stop { id: Some("myid"), all: false } })"},
        ValueCase{"live stop --all", "Live { command: Stop { id: None, all: true } }"},
        ValueCase{"live list", "Live { command: List }"},
        ValueCase{"live list-psyches", "Live { command: ListPsyches }"},
        ValueCase{"live commune", "Live { command: Commune { self_id: None } }"},
        ValueCase{"live pulse-wait 120", "Live { command: PulseWait { seconds: 120 } }"},
        ValueCase{"live context-save selfid",
                  R"(Live { command: ContextSave { self_id: "selfid", summary: [] } })"},
        ValueCase{
            "live context-save selfid note --period 5",
            R"(Live { command: ContextSave { self_id: "selfid", summary: ["note", "--period", "5"] } })"},
        ValueCase{
            "live amend-signoff selfid extra work done",
            R"(Live { command: AmendSignoff { self_id: "selfid", message: ["extra", "work", "done"] } })"},
        ValueCase{"live signoff myid",
                  R"(Live { command: Signoff { id: "myid", has_psyche: None, message: None } })"},
        ValueCase{
            "live signoff myid psyche -m done",
            R"(Live { command: Signoff { id: "myid", has_psyche: Some("psyche"), message: Some("done") } })"},
        ValueCase{
            "live signoff myid psyche --message=done",
            R"(Live { command: Signoff { id: "myid", has_psyche: Some("psyche"), message: Some("done") } })"},
        ValueCase{
            "live signoff myid -mdone",
            R"(Live { command: Signoff { id: "myid", has_psyche: None, message: Some("done") } })"},
        ValueCase{"live revive myid --period 300",
                  R"(Live { command: Revive { id: "myid", period: Some(300) } })"},
        ValueCase{"live fork old new --period 60",
                  R"(Live { command: Fork { src: "old", new_id: "new", period: Some(60) } })"},
        ValueCase{"live pick-spec --resolve name",
                  R"(Live { command: PickSpec { resolve: Some("name") } })"}));

// A line that must not give a Cli, with the kind of ParseError expected. Requests for help or the
// version belong here too, because they come back as errors and not as values.
struct ErrorCase {
  const char* line;
  ParseErrorKind kind;
};

class RefusedAs : public testing::TestWithParam<ErrorCase> {};

TEST_P(RefusedAs, Kind) {
  const auto outcome = parse(GetParam().line);
  // As in ParsesTo, the message reads the other alternative only on failure, and stopping here
  // keeps the std::get below from throwing.
  ASSERT_TRUE(std::holds_alternative<ParseError>(outcome))
      << pell::cli::debug(std::get<Cli>(outcome));
  const ParseError& error = std::get<ParseError>(outcome);
  EXPECT_EQ(error.kind(), GetParam().kind) << error.debug();
  // Errors for which is_display() holds are excused from this check. Each of the others must
  // already be bound when parse_command_line returns it.
  if (!error.is_display()) {
    EXPECT_TRUE(error.is_bound()) << "engine errors carry their usage line";
  }
}

// The numeric rows sit one past the limits: 18446744073709551616 is 2^64 and 4294967296 is 2^32.
// In "live pulse-wait -- -1" the "--" makes -1 a positional value, so it is refused as a number
// and not as an unknown option. "live" alone gives help, but "live --" has an argument and so
// lacks a subcommand. "send --version" is unknown because only the program itself has a version,
// and "help foobar" is refused just as "foobar" is.
INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedAs,
    testing::Values(
        ErrorCase{"foobar", ParseErrorKind::SubcommandUnrecognized},
        ErrorCase{"live foobar", ParseErrorKind::SubcommandUnrecognized},
        ErrorCase{"poll", ParseErrorKind::RequiredArgumentMissing},
        ErrorCase{"poll myid --timeout abc", ParseErrorKind::InvalidValue},
        ErrorCase{"poll myid --timeout", ParseErrorKind::ValueMissing},
        ErrorCase{"poll myid --timeout 18446744073709551616", ParseErrorKind::InvalidValue},
        ErrorCase{"_psyche-wrapper self 60 4294967296 sess", ParseErrorKind::InvalidValue},
        ErrorCase{"stop --all --all", ParseErrorKind::ArgumentRepeated},
        ErrorCase{"stop --all=yes", ParseErrorKind::UnexpectedValue},
        ErrorCase{"send target from extra", ParseErrorKind::UnknownArgument},
        ErrorCase{"send --version", ParseErrorKind::UnknownArgument},
        ErrorCase{"live start", ParseErrorKind::RequiredArgumentMissing},
        ErrorCase{"live stop --all --all", ParseErrorKind::ArgumentRepeated},
        ErrorCase{"live list extra", ParseErrorKind::UnknownArgument},
        ErrorCase{"live pulse-wait", ParseErrorKind::RequiredArgumentMissing},
        ErrorCase{"live pulse-wait abc", ParseErrorKind::InvalidValue},
        ErrorCase{"live pulse-wait -- -1", ParseErrorKind::InvalidValue},
        ErrorCase{"live amend-signoff", ParseErrorKind::RequiredArgumentMissing},
        ErrorCase{"live boot-spine", ParseErrorKind::RequiredArgumentMissing},
        ErrorCase{"live fork old", ParseErrorKind::RequiredArgumentMissing},
        ErrorCase{"live pick-spec name", ParseErrorKind::UnknownArgument},
        ErrorCase{"live --", ParseErrorKind::SubcommandMissing},
        ErrorCase{"-x", ParseErrorKind::UnknownArgument},
        ErrorCase{"", ParseErrorKind::HelpOnMissingArguments},
        ErrorCase{"live", ParseErrorKind::HelpOnMissingArguments},
        ErrorCase{"live help", ParseErrorKind::HelpRequested},
        ErrorCase{"live start --help", ParseErrorKind::HelpRequested},
        ErrorCase{"help live start", ParseErrorKind::HelpRequested},
        ErrorCase{"help foobar", ParseErrorKind::SubcommandUnrecognized},
        ErrorCase{"send target -h", ParseErrorKind::HelpRequested},
        ErrorCase{"--version", ParseErrorKind::VersionRequested},
        ErrorCase{"-V", ParseErrorKind::VersionRequested}));

// The calls to std::get here double as checks: if a line were accepted, they would throw and fail
// the test.
TEST(ParseCommandLine, VersionAndHelpTexts) {
  const auto version = parse("--version");
  EXPECT_EQ(std::get<ParseError>(version).render(), "pell 1.10.6\n");

  // parse returns a temporary that is gone after this statement, so the rendered text is kept in a
  // string of its own.
  const std::string help = std::get<ParseError>(parse("")).render();
  EXPECT_TRUE(help.starts_with(
      "Carrier pell messaging for Claude Code\n\nUsage: pell [COMMAND]\n\nCommands:\n"))
      << help;
  // The newline and two spaces tie the match to the start of a list entry, and the closing newline
  // ensures that nothing follows the description.
  EXPECT_NE(
      help.find("\n  send                  Send a message to a target perch (fire-and-forget)\n"),
      std::string::npos);
  EXPECT_NE(
      help.find(
          "\n  help                  Print this message or the help of the given subcommand(s)\n"),
      std::string::npos);
  // Matching the end of the text shows that the options come last and that no usage hint follows,
  // unlike in a rendered error.
  EXPECT_TRUE(
      help.ends_with("Options:\n  -h, --help     Print help\n  -V, --version  Print version\n"))
      << help;
  // Hidden commands and aliases parse, but are not listed.
  for (const char* absent : {"signoff", "stash", "reply", "_psyche-wrapper", "_spine-wrapper",
                             "_touch-wrapper", "_echo-commune", "hook-", "deliver", "ask "}) {
    // The entries are matched as prefixes at the start of a line, so "hook-" covers each command
    // beginning that way. The space in "ask " limits it to that whole name. A word such as "reply"
    // inside another command's description does no harm.
    EXPECT_EQ(help.find(std::string("\n  ") + absent), std::string::npos) << absent;
  }

  // The angle brackets mark the subcommand as required under live, whereas the program's own usage
  // has [COMMAND] in square brackets.
  const std::string live = std::get<ParseError>(parse("live")).render();
  EXPECT_TRUE(live.starts_with("Live agent subcommands\n\nUsage: pell live <COMMAND>\n")) << live;
}

TEST(ParseCommandLine, SubcommandHelpListsArgumentsAndOptions) {
  // The full text is compared, so spacing counts as well. Required positionals stand in angle
  // brackets and optional ones in square brackets, and the descriptions line up after the longest
  // option, "-m, --message <MESSAGE>".
  EXPECT_EQ(std::get<ParseError>(parse("live signoff --help")).render(),
            "Graceful signoff with INIT_SIGNOFF\n"
            "\n"
            "Usage: pell live signoff [OPTIONS] <ID> [HAS_PSYCHE]\n"
            "\n"
            "Arguments:\n"
            "  <ID>\n"
            "  [HAS_PSYCHE]\n"
            "\n"
            "Options:\n"
            "  -m, --message <MESSAGE>  Optional final commune message bundled with signoff\n"
            "  -h, --help               Print help\n");
  // An option without a short form is indented by six spaces, which lines its long name up with
  // those that follow "-h, ". The default is expected twice, in round brackets and again in square
  // ones.
  EXPECT_NE(std::get<ParseError>(parse("poll --help"))
                .render()
                .find("      --timeout <TIMEOUT>                TCP accept timeout in milliseconds "
                      "(default: 500) "
                      "[default: 500]\n"),
            std::string::npos);
}

TEST(ParseCommandLine, ErrorsRenderWithUsageAndHint) {
  // render() gives the whole output: the "error: " prefix, the message, the usage of the
  // subcommand that failed and the closing hint. The message() checks further down cover only the
  // middle part, without prefix, usage or hint.
  EXPECT_EQ(std::get<ParseError>(parse("poll myid --timeout abc")).render(),
            "error: invalid value 'abc' for '--timeout <TIMEOUT>': invalid digit found in string\n"
            "\n"
            "Usage: pell poll [OPTIONS] <ID> [MODE]\n"
            "\n"
            "For more information, try '--help'.\n");
  // The name is refused before the "x" behind it matters. The tip is part of the message and is
  // separated from it by a blank line.
  EXPECT_EQ(std::get<ParseError>(parse("sned x")).message(),
            "unrecognized subcommand 'sned'\n\n  tip: a similar subcommand exists: 'send'");
  // For a mistyped option the tip gives the full name with its hyphens.
  EXPECT_EQ(
      std::get<ParseError>(parse("send t --deferd")).message(),
      "unexpected argument '--deferd' found\n\n  tip: a similar argument exists: '--deferred'");
  EXPECT_EQ(std::get<ParseError>(parse("live")).kind(), ParseErrorKind::HelpOnMissingArguments);
  // All the missing arguments are reported together, in the order in which they are declared, and
  // not just the first one.
  EXPECT_EQ(std::get<ParseError>(parse("_psyche-wrapper")).message(),
            "the following required arguments were not provided:\n  <SELF_ID>\n  <PERIOD>\n  "
            "<GEN>\n  <SESSION_NAME>");
  // The "--" counts as an argument, so this is an error and not the help text that a bare "live"
  // gives. The list of names ends with "help" and depends on the order of declaration, so adding
  // or moving a live subcommand changes it.
  EXPECT_EQ(std::get<ParseError>(parse("live --")).message(),
            "'pell live' requires a subcommand but one was not provided\n"
            "  [subcommands: start, stop, list, commune, pulse-wait, list-psyches, context-save, "
            "psyche-download, "
            "clear-psyche, revive, boot-spine, signoff, amend-signoff, fork, pick-spec, help]");
}

// An optional plus sign and decimal digits up to 2^64 - 1 are accepted. A lone "+", a separator, a
// leading space and a minus sign all count as invalid digits, while overflow and the empty string
// have reasons of their own.
TEST(ParseCommandLine, NumbersFollowOneRule) {
  struct Case {
    const char* value;
    const char* reason;  // nullptr: accepted
  } cases[] = {
      {"0", nullptr},
      {"+4", nullptr},
      {"18446744073709551615", nullptr},
      {"18446744073709551616", "number too large to fit in target type"},
      {"-1", "invalid digit found in string"},
      {"+", "invalid digit found in string"},
      {"1_000", "invalid digit found in string"},
      {" 1", "invalid digit found in string"},
      {"", "cannot parse integer from empty string"},
  };
  for (const Case& c : cases) {
    // Built by hand, because words() would drop the empty value and strip the space from " 1". The
    // "--" lets "-1" reach the number check instead of being taken for an option.
    const std::vector<std::string> args{"pell", "live", "pulse-wait", "--", c.value};
    const auto outcome = pell::cli::parse_command_line(std::span<const std::string>(args));
    if (c.reason == nullptr) {
      EXPECT_TRUE(std::holds_alternative<Cli>(outcome)) << c.value;
    } else {
      ASSERT_TRUE(std::holds_alternative<ParseError>(outcome)) << c.value;
      // The argument is a positional, so the message names it '<SECONDS>' with no option in front.
      // For the empty value the quotes are simply empty: "invalid value '' for '<SECONDS>': cannot
      // parse integer from empty string".
      EXPECT_EQ(std::get<ParseError>(outcome).message(),
                std::string("invalid value '") + c.value + "' for '<SECONDS>': " + c.reason);
    }
  }
}

TEST(ParseCommandLine, TextValuesMustBeUtf8) {
  // The byte 0xff can't occur anywhere in UTF-8. The hex escape ends before the "r", which is not
  // a hex digit, so the argument is "ta", that byte and "rget".
  const std::vector<std::string> args{"pell", "send", "ta\xffrget"};
  const auto outcome = pell::cli::parse_command_line(std::span<const std::string>(args));
  ASSERT_TRUE(std::holds_alternative<ParseError>(outcome));
  EXPECT_EQ(std::get<ParseError>(outcome).kind(), ParseErrorKind::InvalidUtf8);
  // Unicode text that is well formed passes through unchanged.
  const auto ok = parse("send caf\xc3\xa9");
  // The two bytes of the accented letter appear in the debug text as they are, not as an escape.
  EXPECT_EQ(pell::cli::debug(*std::get<Cli>(ok).command),
            "Send { target: \"caf\xc3\xa9\", from: None, reply_to: None, deferred: false }");
}

// Guards against state carried over from one parse to the next, such as summary words piling up in
// a shared grammar. Both outcomes are held before either is rendered, so the first must also
// survive the second parse.
TEST(ParseCommandLine, RepeatedParsesAreIndependentAndEqual) {
  const auto first = parse("live context-save selfid summary text");
  const auto second = parse("live context-save selfid summary text");
  EXPECT_EQ(pell::cli::debug(*std::get<Cli>(first).command),
            pell::cli::debug(*std::get<Cli>(second).command));
}

TEST(ParseCommandLine, ProgramNameComesFromElementZero) {
  // words() always puts "pell" first, so this test supplies its own element zero.
  const std::vector<std::string> args{"/opt/tools/pell-dev", "poll"};
  const auto outcome = pell::cli::parse_command_line(std::span<const std::string>(args));
  // Only the last part of the path is shown, so "/opt/tools/pell-dev" becomes "pell-dev", and it
  // replaces the grammar's own name "pell". usage() returns the bare line, without a newline.
  EXPECT_EQ(std::get<ParseError>(outcome).usage(), "Usage: pell-dev poll [OPTIONS] <ID> [MODE]");
}

}  // namespace
