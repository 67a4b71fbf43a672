// The test program of pell's command-line layer: 43 cases that run fixed command lines
// through parse_command_line and check the value each gives, and the test main.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "cli/build.hpp"
#include "pell/harness/check.hpp"
#include "pell/harness/run.hpp"
#include "pell/harness/test_case.hpp"
#include "tests/cli_checks.hpp"

namespace {

using pell::cli::Cli;
using pell::cli::Commands;
using pell::cli::LiveCommands;
using pell::cli::parse_command_line;
using namespace cli_checks;

/// Declares the body of a case and records the line of its name (column 6).
#define CASE(name)                                \
  void name();                                    \
  constexpr std::uint32_t name##_line = __LINE__; \
  void name()

// ---------------------------------------------------------------------------------------
// The cases.

CASE(parse_setup) {
  // The first element stands in for the program name, so the subcommand is the second. The result
  // needs a named local: some and expect return references into it, and the bindings below refer
  // to its fields, so they would dangle if the Cli were a temporary.
  const Cli cli = unwrap(parse_command_line({"pell", "setup", "testid"}));
  // The message ends in "got " because expect appends the rendering of the command actually
  // parsed. A structured binding must name every field of the variant, in declaration order, so
  // adding a field to Setup stops this line compiling until it is named here.
  const auto& [id, mode] = expect<Commands::Setup>(some(cli.command), "expected Setup, got ");
  // check_eq takes its type from the field alone and converts the literal to it, so the two sides
  // are compared as values and not as pointers to characters.
  check_eq(id, "testid");
  // The command line gives no second argument, so this value comes from the parser's default.
  check_eq(mode, "listen");
}

// The optional second argument replaces the default mode: "wait" arrives as the text typed.
CASE(parse_setup_with_mode) {
  const Cli cli = unwrap(parse_command_line({"pell", "setup", "testid", "wait"}));
  const auto& [id, mode] = expect<Commands::Setup>(some(cli.command), "expected Setup, got ");
  check_eq(id, "testid");
  check_eq(mode, "wait");
}

// Only the id is given, so the other values checked here are defaults: mode "listen", the three
// switches off and a timeout of 500.
CASE(parse_poll_minimal) {
  const Cli cli = unwrap(parse_command_line({"pell", "poll", "myid"}));
  // All nine fields are bound because the language demands it, although this case reads only the
  // first six.
  const auto& [id, mode, setup, live, psyche, timeout, session_id, pulse_interval, once] =
      expect<Commands::Poll>(some(cli.command), "expected Poll, got ");
  check_eq(id, "myid");
  check_eq(mode, "listen");
  // CHECK quotes its argument, so a failure here shows "!setup"; the names chosen in the binding
  // are therefore part of the report.
  CHECK(!setup);
  CHECK(!live);
  CHECK(!psyche);
  check_eq(timeout, 500);
}

// The three switches are independent of one another and are accepted after both positional
// arguments.
CASE(parse_poll_all_flags) {
  const Cli cli = unwrap(
      parse_command_line({"pell", "poll", "myid", "listen", "--setup", "--live", "--psyche"}));
  const auto& [id, mode, setup, live, psyche, timeout, session_id, pulse_interval, once] =
      expect<Commands::Poll>(some(cli.command), "expected Poll, got ");
  check_eq(id, "myid");
  check_eq(mode, "listen");
  CHECK(setup);
  CHECK(live);
  CHECK(psyche);
  check_eq(timeout, 500);
}

// An option written as two words takes the next word as its value, and the dashes inside that
// value are kept as they are.
CASE(parse_poll_session_id) {
  const Cli cli =
      unwrap(parse_command_line({"pell", "poll", "myid", "--session-id", "abc-123-uuid"}));
  const auto& [id, mode, setup, live, psyche, timeout, session_id, pulse_interval, once] =
      expect<Commands::Poll>(some(cli.command), "expected Poll, got ");
  check_eq(id, "myid");
  check_eq(session_id, "abc-123-uuid");
}

// Without the switch the field is false; parse_doctor_fix covers the other half of the pair.
CASE(parse_doctor) {
  const Cli cli = unwrap(parse_command_line({"pell", "doctor"}));
  const auto& [fix] = expect<Commands::Doctor>(some(cli.command), "expected Doctor, got ");
  CHECK(!fix);
}

CASE(parse_doctor_fix) {
  const Cli cli = unwrap(parse_command_line({"pell", "doctor", "--fix"}));
  const auto& [fix] = expect<Commands::Doctor>(some(cli.command), "expected Doctor, got ");
  CHECK(fix);
}

CASE(parse_send) {
  const Cli cli = unwrap(parse_command_line({"pell", "send", "target", "from"}));
  const auto& [target, from, reply_to, deferred] =
      expect<Commands::Send>(some(cli.command), "expected Send, got ");
  check_eq(target, "target");
  check_eq(from, "from");
  // The field is optional, so std::nullopt converts to an empty value and the check passes only
  // when no reply address was parsed.
  check_eq(reply_to, std::nullopt);
  CHECK(!deferred);
}

// Leaving out the second positional gives an empty optional, not an empty string: a field holding
// "" would compare unequal to std::nullopt.
CASE(parse_send_without_from) {
  const Cli cli = unwrap(parse_command_line({"pell", "send", "target"}));
  const auto& [target, from, reply_to, deferred] =
      expect<Commands::Send>(some(cli.command), "expected Send, got ");
  check_eq(target, "target");
  check_eq(from, std::nullopt);
  check_eq(reply_to, std::nullopt);
  CHECK(!deferred);
}

// The word after --reply-to belongs to the option. If it were also counted as a positional, "myid"
// would turn up in from, which is why that field is checked to be absent.
CASE(parse_send_with_reply_to) {
  const Cli cli = unwrap(parse_command_line({"pell", "send", "target", "--reply-to", "myid"}));
  const auto& [target, from, reply_to, deferred] =
      expect<Commands::Send>(some(cli.command), "expected Send with --reply-to, got ");
  check_eq(target, "target");
  check_eq(from, std::nullopt);
  check_eq(reply_to, "myid");
  CHECK(!deferred);
}

CASE(parse_send_deferred) {
  const Cli cli = unwrap(parse_command_line({"pell", "send", "target", "from", "--deferred"}));
  const auto& [target, from, reply_to, deferred] =
      expect<Commands::Send>(some(cli.command), "expected Send with --deferred, got ");
  check_eq(target, "target");
  check_eq(from, "from");
  check_eq(reply_to, std::nullopt);
  CHECK(deferred);
}

// The alias must yield the same variant as send does, so expect asks for Commands::Send and the
// fields are compared with the values parse_send expects.
CASE(parse_deliver_alias) {
  const Cli cli = unwrap(parse_command_line({"pell", "deliver", "target", "from"}));
  const auto& [target, from, reply_to, deferred] =
      expect<Commands::Send>(some(cli.command), "expected Send (via deliver alias), got ");
  check_eq(target, "target");
  check_eq(from, "from");
  check_eq(reply_to, std::nullopt);
  CHECK(!deferred);
}

CASE(parse_ring) {
  const Cli cli = unwrap(parse_command_line({"pell", "ring", "target", "from"}));
  const auto& [target, from] = expect<Commands::Ring>(some(cli.command), "expected Ring, got ");
  check_eq(target, "target");
  check_eq(from, "from");
}

CASE(parse_ring_without_from) {
  const Cli cli = unwrap(parse_command_line({"pell", "ring", "target"}));
  const auto& [target, from] = expect<Commands::Ring>(some(cli.command), "expected Ring, got ");
  check_eq(target, "target");
  check_eq(from, std::nullopt);
}

// As with deliver, the second spelling has no variant of its own: ask is parsed into
// Commands::Ring.
CASE(parse_ask_alias) {
  const Cli cli = unwrap(parse_command_line({"pell", "ask", "target", "from"}));
  const auto& [target, from] =
      expect<Commands::Ring>(some(cli.command), "expected Ring (via ask alias), got ");
  check_eq(target, "target");
  check_eq(from, "from");
}

// Unlike the aliases, reply still parses into a variant of its own, and both of its arguments land
// there in the order typed.
CASE(parse_reply_deprecated) {
  const Cli cli = unwrap(parse_command_line({"pell", "reply", "sender", "myid"}));
  const auto& [sender, my_id] =
      expect<Commands::Reply>(some(cli.command), "expected Reply (deprecated), got ");
  check_eq(sender, "sender");
  check_eq(my_id, "myid");
}

CASE(parse_list) {
  const Cli cli = unwrap(parse_command_line({"pell", "list"}));
  // matches returns false for a wrong variant before it calls the lambda, so the lambda may read
  // online freely. The failure message then quotes this expression and, unlike expect, does not
  // show the command that was parsed.
  CHECK(matches<Commands::List>(some(cli.command), [](const auto& list) { return !list.online; }));
}

CASE(parse_stop_id) {
  const Cli cli = unwrap(parse_command_line({"pell", "stop", "myid"}));
  const auto& [id, all] = expect<Commands::Stop>(some(cli.command), "expected Stop, got ");
  check_eq(id, "myid");
  CHECK(!all);
}

// The switch can stand in for the id: the line parses without any positional, leaving id empty and
// all true.
CASE(parse_stop_all) {
  const Cli cli = unwrap(parse_command_line({"pell", "stop", "--all"}));
  const auto& [id, all] = expect<Commands::Stop>(some(cli.command), "expected Stop, got ");
  check_eq(id, std::nullopt);
  CHECK(all);
}

CASE(parse_cleanup_session) {
  const Cli cli = unwrap(parse_command_line({"pell", "cleanup-session"}));
  const auto& [session_id] =
      expect<Commands::CleanupSession>(some(cli.command), "expected CleanupSession, got ");
  check_eq(session_id, std::nullopt);
}

// The id is a bare positional here, not the value of an option as it is for poll.
CASE(parse_cleanup_session_with_id) {
  const Cli cli = unwrap(parse_command_line({"pell", "cleanup-session", "sess123"}));
  const auto& [session_id] =
      expect<Commands::CleanupSession>(some(cli.command), "expected CleanupSession, got ");
  check_eq(session_id, "sess123");
}

CASE(parse_gsd_setup) {
  const Cli cli = unwrap(parse_command_line({"pell", "gsd-setup"}));
  // With no pattern given, matches falls back to one that accepts any value, so only the variant
  // is tested.
  CHECK(matches<Commands::GsdSetup>(some(cli.command)));
}

CASE(parse_reboot) {
  const Cli cli = unwrap(parse_command_line({"pell", "reboot", "myid"}));
  const auto& [id] = expect<Commands::Reboot>(some(cli.command), "expected Reboot, got ");
  check_eq(id, "myid");
}

CASE(parse_reboot_without_id) {
  const Cli cli = unwrap(parse_command_line({"pell", "reboot"}));
  const auto& [id] = expect<Commands::Reboot>(some(cli.command), "expected Reboot, got ");
  check_eq(id, std::nullopt);
}

CASE(parse_stash) {
  const Cli cli = unwrap(parse_command_line({"pell", "stash", "myid"}));
  const auto& [id, has_psyche] = expect<Commands::Stash>(some(cli.command), "expected Stash, got ");
  check_eq(id, "myid");
  check_eq(has_psyche, std::nullopt);
}

// The second positional is kept as text: the field holds the word itself, not a boolean meaning
// that it was present.
CASE(parse_stash_with_psyche) {
  const Cli cli = unwrap(parse_command_line({"pell", "stash", "myid", "has_psyche"}));
  const auto& [id, has_psyche] = expect<Commands::Stash>(some(cli.command), "expected Stash, got ");
  check_eq(id, "myid");
  check_eq(has_psyche, "has_psyche");
}

CASE(parse_session_resume) {
  const Cli cli = unwrap(parse_command_line({"pell", "session-resume"}));
  CHECK(matches<Commands::SessionResume>(some(cli.command)));
}

// Live commands are nested: expect_live first needs the outer command to be Commands::Live, then
// looks for the variant inside it. A failure at either level prints the whole outer command.
CASE(parse_live_start) {
  const Cli cli = unwrap(parse_command_line({"pell", "live", "start", "waffle"}));
  const auto& [id, period] =
      expect_live<LiveCommands::Start>(some(cli.command), "expected Live Start, got ");
  check_eq(id, "waffle");
  check_eq(period, std::nullopt);
}

CASE(parse_live_start_period) {
  const Cli cli =
      unwrap(parse_command_line({"pell", "live", "start", "waffle", "--period", "600"}));
  const auto& [id, period] =
      expect_live<LiveCommands::Start>(some(cli.command), "expected Live Start, got ");
  check_eq(id, "waffle");
  // The number is converted to the field's optional type before the comparison, so an absent
  // period fails here just as a wrong number does.
  check_eq(period, 600u);
}

// This Stop belongs to LiveCommands and is distinct from Commands::Stop, so a line parsed as the
// top-level stop would fail the outer test in expect_live.
CASE(parse_live_stop) {
  const Cli cli = unwrap(parse_command_line({"pell", "live", "stop", "myid"}));
  const auto& [id, all] =
      expect_live<LiveCommands::Stop>(some(cli.command), "expected Live Stop, got ");
  check_eq(id, "myid");
  CHECK(!all);
}

CASE(parse_live_stop_all) {
  const Cli cli = unwrap(parse_command_line({"pell", "live", "stop", "--all"}));
  const auto& [id, all] =
      expect_live<LiveCommands::Stop>(some(cli.command), "expected Live Stop, got ");
  check_eq(id, std::nullopt);
  CHECK(all);
}

CASE(parse_live_list) {
  const Cli cli = unwrap(parse_command_line({"pell", "live", "list"}));
  // The returned reference is dropped on purpose: the call itself is the check, as expect_live
  // ends the case unless the variant matches.
  expect_live<LiveCommands::List>(some(cli.command), "expected Live List, got ");
}

CASE(parse_live_commune) {
  const Cli cli = unwrap(parse_command_line({"pell", "live", "commune", "selfid"}));
  const auto& [self_id] =
      expect_live<LiveCommands::Commune>(some(cli.command), "expected Live Commune, got ");
  check_eq(self_id, "selfid");
}

CASE(parse_live_commune_no_id) {
  const Cli cli = unwrap(parse_command_line({"pell", "live", "commune"}));
  const auto& [self_id] =
      expect_live<LiveCommands::Commune>(some(cli.command), "expected Live Commune, got ");
  check_eq(self_id, std::nullopt);
}

// The first word after the subcommand is the id; the remaining words are gathered into one list in
// the order typed, not joined into a single string.
CASE(parse_live_amend_signoff) {
  const Cli cli = unwrap(
      parse_command_line({"pell", "live", "amend-signoff", "pebble", "extra", "work", "done"}));
  const auto& [self_id, message] = expect_live<LiveCommands::AmendSignoff>(
      some(cli.command), "expected Live AmendSignoff, got ");
  check_eq(self_id, "pebble");
  // A braced list has no type to deduce from, so this compiles only because check_eq excludes its
  // right side from deduction and builds the list as the field's type.
  check_eq(message, {"extra", "work", "done"});
}

CASE(parse_live_pulse_wait) {
  const Cli cli = unwrap(parse_command_line({"pell", "live", "pulse-wait", "120"}));
  const auto& [seconds] =
      expect_live<LiveCommands::PulseWait>(some(cli.command), "expected Live PulseWait, got ");
  // The positional is parsed into a number, so "120" is compared as 120 and not as text.
  check_eq(seconds, 120u);
}

// The name shares a prefix with list but must select a different variant, so the two cases
// together show that subcommands are told apart by their full names.
CASE(parse_live_list_psyches) {
  const Cli cli = unwrap(parse_command_line({"pell", "live", "list-psyches"}));
  expect_live<LiveCommands::ListPsyches>(some(cli.command), "expected Live ListPsyches, got ");
}

CASE(parse_live_context_save) {
  const Cli cli =
      unwrap(parse_command_line({"pell", "live", "context-save", "selfid", "summary", "text"}));
  const auto& [self_id, summary] =
      expect_live<LiveCommands::ContextSave>(some(cli.command), "expected Live ContextSave, got ");
  check_eq(self_id, "selfid");
  check_eq(summary, {"summary", "text"});
}

CASE(parse_live_psyche_download) {
  const Cli cli = unwrap(parse_command_line({"pell", "live", "psyche-download", "selfid"}));
  const auto& [self_id] = expect_live<LiveCommands::PsycheDownload>(
      some(cli.command), "expected Live PsycheDownload, got ");
  check_eq(self_id, "selfid");
}

CASE(parse_live_clear_psyche) {
  const Cli cli = unwrap(parse_command_line({"pell", "live", "clear-psyche", "selfid"}));
  const auto& [self_id] =
      expect_live<LiveCommands::ClearPsyche>(some(cli.command), "expected Live ClearPsyche, got ");
  check_eq(self_id, "selfid");
}

CASE(parse_live_revive) {
  const Cli cli = unwrap(parse_command_line({"pell", "live", "revive", "myid"}));
  const auto& [id, period] =
      expect_live<LiveCommands::Revive>(some(cli.command), "expected Live Revive, got ");
  check_eq(id, "myid");
  check_eq(period, std::nullopt);
}

// Together with parse_live_start_period this shows that both subcommands accept --period, each
// storing it in its own variant.
CASE(parse_live_revive_period) {
  const Cli cli = unwrap(parse_command_line({"pell", "live", "revive", "myid", "--period", "300"}));
  const auto& [id, period] =
      expect_live<LiveCommands::Revive>(some(cli.command), "expected Live Revive, got ");
  check_eq(id, "myid");
  check_eq(period, 300u);
}

// The one case that expects an error, so it cannot use unwrap, which would end the case on exactly
// the outcome wanted. Any ParseError passes; its text is not examined.
CASE(reject_unknown_subcommand) {
  if (std::holds_alternative<Cli>(parse_command_line({"pell", "foobar"}))) {
    pell::harness::panic("unknown subcommand 'foobar' should fail to parse");
  }
}

// ---------------------------------------------------------------------------------------
// The registry.

#ifdef _WIN32
constexpr std::string_view kSourcePath = "tests\\cli_parse.cpp";
#else
// Written out by hand and not taken from __FILE__, so it has to be changed along with the file's
// name or place.
constexpr std::string_view kSourcePath = "tests/cli_parse.cpp";
#endif
// Columns count from 1 and "CASE(" fills the first five, so the name starts at 6. This holds only
// while each CASE begins at the left margin.
constexpr std::uint32_t kNameColumn = 6;  // just past "CASE("

// Turns a case body, which returns nothing, into a function returning a TestResult. The body is a
// template argument, so each case gets its own plain function whose address fits the registry.
template <void (*Body)()>
pell::harness::TestResult run_case() {
  // A failed check ends the case inside this call, so the next line is reached only when the body
  // returns normally.
  Body();
  return pell::harness::check_termination(0);
}

// Runs at compile time, which lets kCases be a constant that the assertions below can inspect. The
// view in name must outlive the program's use of the registry; the macro below passes a string
// literal, which does.
constexpr pell::harness::TestCase make_case(std::string_view name, std::uint32_t line,
                                            pell::harness::TestResult (*fn)()) {
  pell::harness::TestDescriptor desc;
  desc.name = name;
  desc.source_path = kSourcePath;
  desc.start_line = line;
  desc.start_col = kNameColumn;
  desc.end_line = line;
  // The end is one past the last character: parse_list has 10 characters, occupies columns 6 to 15
  // and gets 16.
  desc.end_col = kNameColumn + static_cast<std::uint32_t>(name.size());
  desc.kind = pell::harness::TestKind::Integration;
  return pell::harness::TestCase{desc, fn};
}

// One name yields the text, the line constant declared by CASE and the function to run, so the
// three cannot disagree, and a misspelt name does not compile.
#define PELL_CASE_ENTRY(name) make_case(#name, name##_line, &run_case<name>)

// A CASE alone does not register its body: it also needs an entry here, in byte order and not in
// the order of definition above. For example parse_send_with_reply_to precedes
// parse_send_without_from, because '_' sorts before 'o'. The element type and length are deduced
// from the entries.
constexpr std::array kCases = {
    PELL_CASE_ENTRY(parse_ask_alias),
    PELL_CASE_ENTRY(parse_cleanup_session),
    PELL_CASE_ENTRY(parse_cleanup_session_with_id),
    PELL_CASE_ENTRY(parse_deliver_alias),
    PELL_CASE_ENTRY(parse_doctor),
    PELL_CASE_ENTRY(parse_doctor_fix),
    PELL_CASE_ENTRY(parse_gsd_setup),
    PELL_CASE_ENTRY(parse_list),
    PELL_CASE_ENTRY(parse_live_amend_signoff),
    PELL_CASE_ENTRY(parse_live_clear_psyche),
    PELL_CASE_ENTRY(parse_live_commune),
    PELL_CASE_ENTRY(parse_live_commune_no_id),
    PELL_CASE_ENTRY(parse_live_context_save),
    PELL_CASE_ENTRY(parse_live_list),
    PELL_CASE_ENTRY(parse_live_list_psyches),
    PELL_CASE_ENTRY(parse_live_psyche_download),
    PELL_CASE_ENTRY(parse_live_pulse_wait),
    PELL_CASE_ENTRY(parse_live_revive),
    PELL_CASE_ENTRY(parse_live_revive_period),
    PELL_CASE_ENTRY(parse_live_start),
    PELL_CASE_ENTRY(parse_live_start_period),
    PELL_CASE_ENTRY(parse_live_stop),
    PELL_CASE_ENTRY(parse_live_stop_all),
    PELL_CASE_ENTRY(parse_poll_all_flags),
    PELL_CASE_ENTRY(parse_poll_minimal),
    PELL_CASE_ENTRY(parse_poll_session_id),
    PELL_CASE_ENTRY(parse_reboot),
    PELL_CASE_ENTRY(parse_reboot_without_id),
    PELL_CASE_ENTRY(parse_reply_deprecated),
    PELL_CASE_ENTRY(parse_ring),
    PELL_CASE_ENTRY(parse_ring_without_from),
    PELL_CASE_ENTRY(parse_send),
    PELL_CASE_ENTRY(parse_send_deferred),
    PELL_CASE_ENTRY(parse_send_with_reply_to),
    PELL_CASE_ENTRY(parse_send_without_from),
    PELL_CASE_ENTRY(parse_session_resume),
    PELL_CASE_ENTRY(parse_setup),
    PELL_CASE_ENTRY(parse_setup_with_mode),
    PELL_CASE_ENTRY(parse_stash),
    PELL_CASE_ENTRY(parse_stash_with_psyche),
    PELL_CASE_ENTRY(parse_stop_all),
    PELL_CASE_ENTRY(parse_stop_id),
    PELL_CASE_ENTRY(reject_unknown_subcommand),
};

// The comparison is strict, so a name entered twice fails as well as one out of place. Where one
// name is a prefix of another the shorter comes first, as parse_ring does before
// parse_ring_without_from.
constexpr bool sorted_by_name() {
  for (std::size_t i = 1; i < kCases.size(); ++i) {
    if (!(kCases[i - 1].desc.name < kCases[i].desc.name)) return false;
  }
  return true;
}
// Adding or removing an entry stops the build until this count is changed to match.
static_assert(kCases.size() == 43);
static_assert(sorted_by_name(), "the registry is sorted by name in byte order");

// Gives the registry pointers to the cases and not copies. They stay valid for the whole run, and
// can be formed at compile time, because kCases has static storage.
template <std::size_t... I>
constexpr std::array<const pell::harness::TestCase*, sizeof...(I)> references(
    std::index_sequence<I...>) {
  // The pack expands to &kCases[0], &kCases[1] and so on up to &kCases[42], so the pointers keep
  // the sorted order.
  return {&kCases[I]...};
}

}  // namespace

/// The 43 cases, by name.
constexpr std::array test_registry = references(std::make_index_sequence<kCases.size()>{});

// The benchmark that runs these cases under another test framework includes this file
// without its main.
#ifndef CLI_PARSE_NO_MAIN
int main() { pell::harness::run_registered_tests(test_registry.data(), test_registry.size()); }
#endif
