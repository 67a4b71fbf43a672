/*
 * Fills a mutable CommandSpec for `pell` step by step. build_program_command creates the root,
 * sends it by value through add_top_level_subcommands, then sets the program-wide about text,
 * version and help behaviour on the spec that comes back. The middle step declares its commands in
 * place, through references into the root's own list, except `live`, which is put together as a
 * separate spec by add_live_subcommands and then moved in. These are declarations only: whether an
 * id exists, or whether two options make sense together, is not checked here.
 */
#include "cli/grammar.hpp"

#include "cli/grammar_args.hpp"

namespace pell::cli {

using argparse::CommandSpec;
using argparse::ValueKind;
using namespace declare;

CommandSpec build_program_command() {
  CommandSpec program("pell");
  program.group_of_arguments("Cli");
  // The spec travels by value: it is moved in, extended and handed back, and the group name set
  // above makes the trip with it. The assignment is what gives `program` its subcommands; without
  // it the variable would stay in its moved-from state.
  program = add_top_level_subcommands(std::move(program));
  // The root is not marked subcommand_required, as `live` is below; a bare `pell` is covered by
  // help_when_no_arguments.
  program.about("Carrier pell messaging for Claude Code")
      .long_about(std::nullopt)
      .version("1.10.6")
      .help_when_no_arguments();
  return program;
}

// The reserved count has to match the commands added below, with `live` counting as one whatever
// it contains; for the empty root from build_program_command that is 0 + 28 slots. Raise it when
// adding a command. Each chain finishes with its reference before the next command is added.
CommandSpec add_top_level_subcommands(CommandSpec program) {
  // Declared in place, in help order; reserving keeps the references valid.
  program.reserve_subcommands(program.subcommands().size() + 28);

  // An argument declared without a long or short flag is positional, so the order of such
  // arguments is the order in which users type them. `pell setup a1` gives id "a1" and leaves mode
  // at "listen".
  program.subcommand("setup")
      .arg(text("id", "ID").require())
      .arg(text("mode", "MODE").default_to("listen"))
      .group_of_arguments("Setup")
      .about("Register a perch (listener inbox)");

  // Only id and mode are positional here, so the options between and after them can move without
  // changing how a call is typed. The timeout default is written as text, like a typed value.
  // pulse_interval has no default, so leaving it out differs from passing a number.
  program.subcommand("poll")
      .arg(text("id", "ID").require())
      .arg(text("mode", "MODE").default_to("listen"))
      .arg(flag("setup", "setup", "SETUP"))
      .arg(flag("live", "live", "LIVE"))
      .arg(flag("psyche", "psyche", "PSYCHE"))
      .arg(number("timeout", "TIMEOUT")
               .long_flag("timeout")
               .default_to("500")
               .help_text("TCP accept timeout in milliseconds (default: 500)"))
      .arg(text("session_id", "SESSION_ID")
               .long_flag("session-id")
               .help_text("Use this session ID instead of generating one (accepts Claude Code UUID)"))
      .arg(number("pulse_interval", "PULSE_INTERVAL")
               .long_flag("pulse-interval")
               .help_text("Pulse interval in seconds. Emit PULSE_TRIGGER and exit after this many "
                          "seconds with no message"))
      .arg(flag("once", "once", "ONCE")
               .help_text("Exit after delivering one event (legacy one-shot mode for Bash fallback "
                          "callers). Default behavior is stream mode (long-running, one <EVENT> line per "
                          "delivery)"))
      .group_of_arguments("Poll")
      .about("Poll for incoming messages");

  // No argument carries the message text; the positionals are just the two ends. `pell send bob
  // alice` sets target "bob" and from "alice", so swapping these declarations would silently
  // reverse existing calls.
  program.subcommand("send")
      .arg(text("target", "TARGET").require())
      .arg(text("from", "FROM"))
      .arg(text("reply_to", "REPLY_TO")
               .long_flag("reply-to")
               .help_text("Reply to a sender (formerly standalone reply command)"))
      .arg(flag("deferred", "deferred", "DEFERRED")
               .help_text("Deferred delivery: spool only, no TCP wake. Hooks deliver on natural cadence"))
      .group_of_arguments("Send")
      .about("Send a message to a target perch (fire-and-forget)")
      .alias("deliver", false);

  program.subcommand("ring")
      .arg(text("target", "TARGET").require())
      .arg(text("from", "FROM"))
      .group_of_arguments("Ring")
      .about("Send a message and wait for reply (alias: ask)")
      .alias("ask", false);

  program.subcommand("list")
      .arg(flag("online", "online", "ONLINE").help_text("Show only online perches"))
      .group_of_arguments("List")
      .about("List active perches");

  program.subcommand("whoami").about("Identify which active perch belongs to this session");

  // Both arguments are optional and no conflict between them is declared, so neither, either or
  // both can be given, and the code that runs the command has to tell these cases apart.
  program.subcommand("stop")
      .arg(text("id", "ID"))
      .arg(flag("all", "all", "ALL"))
      .group_of_arguments("Stop")
      .about("Stop a perch or all perches");

  program.subcommand("cleanup-session")
      .arg(text("session_id", "SESSION_ID"))
      .group_of_arguments("CleanupSession")
      .about("Clean up a session");

  program.subcommand("gsd-setup").about("Set up GSD workflow");

  program.subcommand("reboot")
      .arg(text("id", "ID"))
      .group_of_arguments("Reboot")
      .about("Reboot an agent");

  // has_psyche is a text value in second position, not a switch, so it is passed as a bare word
  // after the id.
  program.subcommand("signoff")
      .arg(text("id", "ID").require())
      .arg(text("has_psyche", "HAS_PSYCHE"))
      .group_of_arguments("Signoff")
      .about("Deprecated: use `live signoff` instead")
      .hidden();

  program.subcommand("stash")
      .arg(text("id", "ID").require())
      .arg(text("has_psyche", "HAS_PSYCHE"))
      .group_of_arguments("Stash")
      .about("Deprecated: use signoff instead")
      .hidden();

  program.subcommand("reply")
      .arg(text("sender", "SENDER").require())
      .arg(text("my_id", "MY_ID"))
      .group_of_arguments("Reply")
      .about("Deprecated: use `send --reply-to` instead")
      .hidden();

  program.subcommand("session-resume").about("Resume a session");

  program.subcommand("plugin-session-start")
      .about("Plugin SessionStart hook handler (env var injection + session-resume)");

  // `live` is a local spec because add_live_subcommands takes and returns a spec by value. It must
  // be complete before the move below, since the local is not usable as the command afterwards.
  // The move also fixes its place in help order, between plugin-session-start and new-alarm.
  CommandSpec live("live");
  live.group_of_arguments("Live");
  live = add_live_subcommands(std::move(live));
  live.subcommand_required().help_when_no_arguments().about("Live agent subcommands");
  program.add_subcommand(std::move(live));

  // message is a trailing list and must stay the last positional, because it takes the words that
  // remain: after self_id and time_spec, `buy milk` arrives as two items. time_spec is plain text,
  // so its format is not checked here. message_file uses ArgumentSpec::value directly because the
  // shorthands cover only strings and U64 numbers.
  program.subcommand("new-alarm")
      .arg(text("self_id", "SELF_ID").require())
      .arg(text("time_spec", "TIME_SPEC").require())
      .arg(ArgumentSpec::value("message_file", "MESSAGE_FILE", ValueKind::Path)
               .long_flag("message-file")
               .help_text("Optional path to a file whose contents are used as the alarm body. Takes "
                          "precedence over stdin when set. Positional message args still win over both "
                          "(MSYS-safe transports, D-14)"))
      .arg(texts("message", "MESSAGE").trailing())
      .group_of_arguments("NewAlarm")
      .about("Schedule a one-shot timed reminder (formerly the live-scoped timed-pulse subcommand; "
             "relocated under $PELL because the Self listener owns firing. See Phase 18.7)");

  program.subcommand("hook-subagent-start")
      .about("Hidden: SubagentStart hook handler (reads stdin JSON)")
      .hidden();

  program.subcommand("hook-subagent-stop")
      .about("Hidden: SubagentStop hook handler (reads stdin JSON)")
      .hidden();

  program.subcommand("list-working")
      .arg(text("self_id", "SELF_ID"))
      .group_of_arguments("ListWorking")
      .about("List active working perches");

  // All four values are required and positional, so whatever starts this command has to pass them
  // in exactly this order. gen is narrower than period: 4294967296 fits a U64 but not a U32.
  program.subcommand("_psyche-wrapper")
      .arg(text("self_id", "SELF_ID").require())
      .arg(number("period", "PERIOD").require())
      .arg(ArgumentSpec::value("gen", "GEN", ValueKind::U32).require())
      .arg(text("session_name", "SESSION_NAME").require())
      .group_of_arguments("PsycheWrapper")
      .about("Hidden: Psyche wrapper loop (spawned by live start)")
      .hidden();

  program.subcommand("_spine-wrapper")
      .arg(text("spine_id", "SPINE_ID").require())
      .arg(text("touch_id", "TOUCH_ID").require())
      .group_of_arguments("SpineWrapper")
      .about("Hidden: Spine wrapper loop (spawned by boot-spine)")
      .hidden();

  program.subcommand("_touch-wrapper")
      .arg(text("spine_id", "SPINE_ID").require())
      .arg(text("touch_id", "TOUCH_ID").require())
      .group_of_arguments("TouchWrapper")
      .about("Hidden: Touch health-check loop (spawned by Spine wrapper)")
      .hidden();

  program.subcommand("hook-check").about("Hidden: PreToolUse hook handler (reads stdin JSON)").hidden();

  program.subcommand("hook-idle")
      .about("Hidden: Notification|idle_prompt hook handler (reads stdin JSON)")
      .hidden();

  program.subcommand("hook-prompt")
      .about("Hidden: UserPromptSubmit hook handler (reads stdin JSON)")
      .hidden();

  program.subcommand("doctor")
      .arg(flag("fix", "fix", "FIX").help_text("Auto-fix issues (clean stale perches, registry entries)"))
      .group_of_arguments("Doctor")
      .about("Run diagnostic checks on pell/vantle health");

  // The three required values are all strings, so the grammar cannot notice two of them being
  // swapped; callers must keep the order session, self, psyche. The two switches have long names
  // and do not take part in that order.
  program.subcommand("_echo-commune")
      .arg(flag("force", "force", "FORCE")
               .help_text("Phase 29 D12: bypass cadence + sentinel gates (wrapper-side check). PRESERVES "
                          "the `PELL_ECHO_COMMUNE` recursion guard and the `--no-session-persistence` "
                          "invariant unconditionally. Defaults to false so the existing Stop-hook and "
                          "cadence callers stay backward compatible"))
      .arg(flag("forward_to_self", "forward-to-self", "FORWARD_TO_SELF")
               .help_text("Phase 29 D8: when true, the subprocess dual-dispatches the `<EVENT "
                          "type=\"echo_commune\" ...>` envelope to Self's inbox in addition to the "
                          "existing Psyche-bundle delivery. Defaults to false so cadence + Stop-hook fires "
                          "stay Psyche-only"))
      .arg(text("session_uuid", "SESSION_UUID").require())
      .arg(text("self_id", "SELF_ID").require())
      .arg(text("psyche_id", "PSYCHE_ID").require())
      .group_of_arguments("EchoCommune")
      .about("Hidden: Echo commune handler (spawned by wrapper sentinel or Phase 29 trigger paths)")
      .hidden();

  return program;
}

}  // namespace pell::cli
