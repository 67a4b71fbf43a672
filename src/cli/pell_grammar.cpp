// pell's program command and its 28 top-level subcommands, as constant tables; the
// subcommands of `live` are in grammar_live.cpp.
#include "cli/pell_grammar.hpp"

#include "cli/grammar_args.hpp"

namespace pell::cli {

using namespace declare;

namespace {

// Each command's arguments are a named array at namespace scope, so they have static storage and
// can be used in the constant table kTopLevel below. An entry without a long or short flag is
// positional, and positionals are filled in array order: `pell setup a1 listen` sets id, then
// mode.
constexpr ArgumentSpec kSetup[] = {
    text("id", "ID").require(),
    text("mode", "MODE").default_to("listen"),
};

// Two positionals, id and mode, followed by named options. Moving an option is harmless to
// callers, but exchanging id and mode is not. timeout always has a value, "500" when not given,
// whereas session_id and pulse_interval stay unset, so the code that reads them must handle their
// absence.
constexpr ArgumentSpec kPoll[] = {
    text("id", "ID").require(),
    text("mode", "MODE").default_to("listen"),
    flag("setup", "setup", "SETUP"),
    flag("live", "live", "LIVE"),
    flag("psyche", "psyche", "PSYCHE"),
    number("timeout", "TIMEOUT")
        .long_flag("timeout")
        .default_to("500")
        .help_text("TCP accept timeout in milliseconds (default: 500)"),
    text("session_id", "SESSION_ID")
        .long_flag("session-id")
        .help_text("Use this session ID instead of generating one (accepts Claude Code UUID)"),
    number("pulse_interval", "PULSE_INTERVAL")
        .long_flag("pulse-interval")
        .help_text("Pulse interval in seconds. Emit PULSE_TRIGGER and exit after this many "
                   "seconds with no message"),
    flag("once", "once", "ONCE")
        .help_text("Exit after delivering one event (legacy one-shot mode for Bash fallback "
                   "callers). Default behavior is stream mode (long-running, one <EVENT> line per "
                   "delivery)"),
};

// The two positionals name the receiver and then the sender, and only the receiver is required.
// The message body is not among the arguments, so it has to reach the command by another route.
constexpr ArgumentSpec kSend[] = {
    text("target", "TARGET").require(),
    text("from", "FROM"),
    text("reply_to", "REPLY_TO")
        .long_flag("reply-to")
        .help_text("Reply to a sender (formerly standalone reply command)"),
    flag("deferred", "deferred", "DEFERRED")
        .help_text("Deferred delivery: spool only, no TCP wake. Hooks deliver on natural cadence"),
};
// The alias stands for the whole command: `pell deliver bob` is read with the arguments of `send`.
constexpr Alias kSendAliases[] = {{"deliver", false}};

// Same two positionals in the same order as kSend, so a call can switch between the two commands
// by changing only the command word, provided it uses no options.
constexpr ArgumentSpec kRing[] = {
    text("target", "TARGET").require(),
    text("from", "FROM"),
};
// The about text of `ring` mentions this name in words, so the two have to be changed together.
constexpr Alias kRingAliases[] = {{"ask", false}};

constexpr ArgumentSpec kList[] = {
    flag("online", "online", "ONLINE").help_text("Show only online perches"),
};

// Nothing here ties id to --all. `pell stop`, `pell stop a1` and `pell stop a1 --all` all fit the
// declaration, and choosing what each means is up to the command.
constexpr ArgumentSpec kStop[] = {
    text("id", "ID"),
    flag("all", "all", "ALL"),
};

constexpr ArgumentSpec kCleanupSession[] = {
    text("session_id", "SESSION_ID"),
};

constexpr ArgumentSpec kReboot[] = {
    text("id", "ID"),
};

// has_psyche is an optional word after the id, not a switch, and its text is not restricted to
// particular values here.
constexpr ArgumentSpec kSignoff[] = {
    text("id", "ID").require(),
    text("has_psyche", "HAS_PSYCHE"),
};

constexpr ArgumentSpec kStash[] = {
    text("id", "ID").require(),
    text("has_psyche", "HAS_PSYCHE"),
};

// The sender being answered comes first and the caller's own id second, the latter optional.
constexpr ArgumentSpec kReply[] = {
    text("sender", "SENDER").require(),
    text("my_id", "MY_ID"),
};

// Order matters for the three positionals: self_id, time_spec, then message, which takes the words
// left over and so must remain last. With `buy milk` after the first two, message holds two items,
// not one string. message_file is named, so its place in the array does not affect them. Its Path
// kind has no shorthand, hence the direct call to ArgumentSpec::value.
constexpr ArgumentSpec kNewAlarm[] = {
    text("self_id", "SELF_ID").require(),
    text("time_spec", "TIME_SPEC").require(),
    ArgumentSpec::value("message_file", "MESSAGE_FILE", ValueKind::Path)
        .long_flag("message-file")
        .help_text("Optional path to a file whose contents are used as the alarm body. Takes "
                   "precedence over stdin when set. Positional message args still win over both "
                   "(MSYS-safe transports, D-14)"),
    texts("message", "MESSAGE").trailing(),
};

constexpr ArgumentSpec kListWorking[] = {
    text("self_id", "SELF_ID"),
};

// Four required positionals that the starting process must supply in this order. The kinds differ
// on purpose of range: period may use all 64 bits, while gen stops at 4294967295.
constexpr ArgumentSpec kPsycheWrapper[] = {
    text("self_id", "SELF_ID").require(),
    number("period", "PERIOD").require(),
    ArgumentSpec::value("gen", "GEN", ValueKind::U32).require(),
    text("session_name", "SESSION_NAME").require(),
};

// Both ids are strings, so an exchanged pair would still parse; the spine id goes first.
constexpr ArgumentSpec kSpineWrapper[] = {
    text("spine_id", "SPINE_ID").require(),
    text("touch_id", "TOUCH_ID").require(),
};

// Keeps the same pair and order as kSpineWrapper, so the two ids can be passed on from one loop to
// the other unchanged.
constexpr ArgumentSpec kTouchWrapper[] = {
    text("spine_id", "SPINE_ID").require(),
    text("touch_id", "TOUCH_ID").require(),
};

constexpr ArgumentSpec kDoctor[] = {
    flag("fix", "fix", "FIX").help_text("Auto-fix issues (clean stale perches, registry entries)"),
};

// The switches default to off and can be left out, but the three ids cannot. As they are all plain
// text, the parser cannot detect a wrong order, and a change to the order here must be made in
// every place that starts the command.
constexpr ArgumentSpec kEchoCommune[] = {
    flag("force", "force", "FORCE")
        .help_text("Phase 29 D12: bypass cadence + sentinel gates (wrapper-side check). PRESERVES "
                   "the `PELL_ECHO_COMMUNE` recursion guard and the `--no-session-persistence` "
                   "invariant unconditionally. Defaults to false so the existing Stop-hook and "
                   "cadence callers stay backward compatible"),
    flag("forward_to_self", "forward-to-self", "FORWARD_TO_SELF")
        .help_text(
            "Phase 29 D8: when true, the subprocess dual-dispatches the `<EVENT "
            "type=\"echo_commune\" ...>` envelope to Self's inbox in addition to the "
            "existing Psyche-bundle delivery. Defaults to false so cadence + Stop-hook fires "
            "stay Psyche-only"),
    text("session_uuid", "SESSION_UUID").require(),
    text("self_id", "SELF_ID").require(),
    text("psyche_id", "PSYCHE_ID").require(),
};

// In help order.
constexpr CommandSpec kTopLevel[] = {
    CommandSpec("setup").arguments(kSetup).group_of_arguments("Setup").about(
        "Register a perch (listener inbox)"),

    CommandSpec("poll").arguments(kPoll).group_of_arguments("Poll").about(
        "Poll for incoming messages"),

    CommandSpec("send")
        .arguments(kSend)
        .group_of_arguments("Send")
        .about("Send a message to a target perch (fire-and-forget)")
        .aliases(kSendAliases),

    CommandSpec("ring")
        .arguments(kRing)
        .group_of_arguments("Ring")
        .about("Send a message and wait for reply (alias: ask)")
        .aliases(kRingAliases),

    CommandSpec("list").arguments(kList).group_of_arguments("List").about("List active perches"),

    CommandSpec("whoami").about("Identify which active perch belongs to this session"),

    CommandSpec("stop").arguments(kStop).group_of_arguments("Stop").about(
        "Stop a perch or all perches"),

    CommandSpec("cleanup-session")
        .arguments(kCleanupSession)
        .group_of_arguments("CleanupSession")
        .about("Clean up a session"),

    CommandSpec("gsd-setup").about("Set up GSD workflow"),

    CommandSpec("reboot").arguments(kReboot).group_of_arguments("Reboot").about("Reboot an agent"),

    CommandSpec("signoff")
        .arguments(kSignoff)
        .group_of_arguments("Signoff")
        .about("Deprecated: use `live signoff` instead")
        .hidden(),

    CommandSpec("stash")
        .arguments(kStash)
        .group_of_arguments("Stash")
        .about("Deprecated: use signoff instead")
        .hidden(),

    CommandSpec("reply")
        .arguments(kReply)
        .group_of_arguments("Reply")
        .about("Deprecated: use `send --reply-to` instead")
        .hidden(),

    CommandSpec("session-resume").about("Resume a session"),

    CommandSpec("plugin-session-start")
        .about("Plugin SessionStart hook handler (env var injection + session-resume)"),

    add_live_subcommands(CommandSpec("live").group_of_arguments("Live"))
        .subcommand_required()
        .help_when_no_arguments()
        .about("Live agent subcommands"),

    CommandSpec("new-alarm")
        .arguments(kNewAlarm)
        .group_of_arguments("NewAlarm")
        .about(
            "Schedule a one-shot timed reminder (formerly the live-scoped timed-pulse subcommand; "
            "relocated under $PELL because the Self listener owns firing. See Phase 18.7)"),

    CommandSpec("hook-subagent-start")
        .about("Hidden: SubagentStart hook handler (reads stdin JSON)")
        .hidden(),

    CommandSpec("hook-subagent-stop")
        .about("Hidden: SubagentStop hook handler (reads stdin JSON)")
        .hidden(),

    CommandSpec("list-working")
        .arguments(kListWorking)
        .group_of_arguments("ListWorking")
        .about("List active working perches"),

    CommandSpec("_psyche-wrapper")
        .arguments(kPsycheWrapper)
        .group_of_arguments("PsycheWrapper")
        .about("Hidden: Psyche wrapper loop (spawned by live start)")
        .hidden(),

    CommandSpec("_spine-wrapper")
        .arguments(kSpineWrapper)
        .group_of_arguments("SpineWrapper")
        .about("Hidden: Spine wrapper loop (spawned by boot-spine)")
        .hidden(),

    CommandSpec("_touch-wrapper")
        .arguments(kTouchWrapper)
        .group_of_arguments("TouchWrapper")
        .about("Hidden: Touch health-check loop (spawned by Spine wrapper)")
        .hidden(),

    CommandSpec("hook-check").about("Hidden: PreToolUse hook handler (reads stdin JSON)").hidden(),

    CommandSpec("hook-idle")
        .about("Hidden: Notification|idle_prompt hook handler (reads stdin JSON)")
        .hidden(),

    CommandSpec("hook-prompt")
        .about("Hidden: UserPromptSubmit hook handler (reads stdin JSON)")
        .hidden(),

    CommandSpec("doctor").arguments(kDoctor).group_of_arguments("Doctor").about(
        "Run diagnostic checks on pell/vantle health"),

    CommandSpec("_echo-commune")
        .arguments(kEchoCommune)
        .group_of_arguments("EchoCommune")
        .about(
            "Hidden: Echo commune handler (spawned by wrapper sentinel or Phase 29 trigger paths)")
        .hidden(),
};
// The array takes its length from its initialiser, so this check is what catches an entry dropped
// or added by mistake, at compile time. `live` counts as one; its own 15 commands sit in
// kLiveSubcommands. That array is defined in another source file, so the constant initialiser
// above cannot read its elements and can only refer to it.
static_assert(std::size(kTopLevel) == 28);

}  // namespace

// Only the root is put together at run time; everything beneath it comes from tables fixed at
// compile time.
CommandSpec build_program_command() {
  CommandSpec program("pell");
  program.group_of_arguments("Cli");
  // `program` is passed as a copy, which already carries the group name, and the returned spec
  // replaces it. Ignoring the result would leave the root without subcommands.
  program = add_top_level_subcommands(program);
  program.about("Carrier pell messaging for Claude Code")
      .long_about(std::nullopt)
      .version("1.10.6")
      .help_when_no_arguments();
  return program;
}

// Hands over the complete table in one call, so there is nothing to reserve and no reference into
// a growing list. The parameter is this function's own copy, and the caller sees the subcommands
// only in the returned spec.
CommandSpec add_top_level_subcommands(CommandSpec program) {
  return program.subcommands(kTopLevel);
}

}  // namespace pell::cli
