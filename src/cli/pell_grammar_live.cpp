// The 15 subcommands of `pell live`, a constant table of their own so that `live` itself
// can sit in the constant table of top-level subcommands.
#include "cli/grammar_args.hpp"
#include "cli/pell_grammar.hpp"

namespace pell::cli {

using namespace declare;

namespace {

// These arrays have internal linkage, so kStop and kSignoff can share their names with the
// top-level tables without clashing at link time. period is optional and has no default, which
// lets the command tell "not given" from a number such as 0.
constexpr ArgumentSpec kStart[] = {
    text("id", "ID").require(),
    number("period", "PERIOD").long_flag("period"),
};

// Matches the top-level `stop` in shape: both arguments are optional and no exclusion is declared,
// so the command must settle what none or both means.
constexpr ArgumentSpec kStop[] = {
    text("id", "ID"),
    flag("all", "all", "ALL"),
};

// Declares only whose update it is; the text itself is not an argument.
constexpr ArgumentSpec kCommune[] = {
    text("self_id", "SELF_ID"),
};

// seconds is a bare positional: `live pulse-wait 30`, with no flag name in front.
constexpr ArgumentSpec kPulseWait[] = {
    number("seconds", "SECONDS").require(),
};

// summary is a trailing list and has to come last. `live context-save a1 all done` gives self_id
// "a1" and the two items "all" and "done", so the command must join them if it wants one text.
constexpr ArgumentSpec kContextSave[] = {
    text("self_id", "SELF_ID").require(),
    texts("summary", "SUMMARY").trailing(),
};

constexpr ArgumentSpec kPsycheDownload[] = {
    text("self_id", "SELF_ID"),
};

constexpr ArgumentSpec kClearPsyche[] = {
    text("self_id", "SELF_ID"),
};

// Has the same shape as kStart, so `revive` accepts the argument forms that `start` does.
constexpr ArgumentSpec kRevive[] = {
    text("id", "ID").require(),
    number("period", "PERIOD").long_flag("period"),
};

constexpr ArgumentSpec kBootSpine[] = {
    text("id", "ID").require(),
};

// message has flag names, which keeps it out of the positional order. A bare second word goes to
// has_psyche, so `live signoff a1 bye` does not set a message, but `live signoff a1 -m bye` does.
constexpr ArgumentSpec kSignoff[] = {
    text("id", "ID").require(),
    text("has_psyche", "HAS_PSYCHE"),
    text("message", "MESSAGE")
        .long_flag("message")
        .short_flag('m')
        .help_text("Optional final commune message bundled with signoff"),
};

// In contrast to kSignoff, the message here is positional and may run over several words, so it
// needs no flag but must stay last.
constexpr ArgumentSpec kAmendSignoff[] = {
    text("self_id", "SELF_ID").require(),
    texts("message", "MESSAGE").trailing(),
};

// Source first, new id second; both are required strings, so reversing them still parses. The
// conditions in the help texts are not tested by the grammar, which only insists that both are
// present.
constexpr ArgumentSpec kFork[] = {
    text("src", "SRC")
        .require()
        .help_text("Source agent ID \u2014 must have an existing context file in psyches/tracked/"),
    text("new_id", "NEW_ID")
        .require()
        .help_text("New agent ID \u2014 must not already have an pellery perch"),
    number("period", "PERIOD").long_flag("period"),
};

// resolve expects a name after it, as in `live pick-spec --resolve bob`; without the option the
// value is unset and the command takes its other path.
constexpr ArgumentSpec kPickSpec[] = {
    text("resolve", "RESOLVE")
        .long_flag("resolve")
        .help_text("Resolve a user-typed agent name against project + pellery state. When set, "
                   "output kind is \"resolve\" instead of auto/pick/prompt-new"),
};

}  // namespace

// This definition must stay outside the unnamed namespace and after the include of the header that
// declares it extern. A constexpr variable would otherwise have internal linkage, and the
// top-level table could not link to it. The length 15 is also written in that header, so both
// change together; a sixteenth entry alone does not compile. Being constant, the array is ready
// before any dynamic initialisation runs. The entries' order is the help order.
constexpr std::array<CommandSpec, 15> kLiveSubcommands = {
    CommandSpec("start").arguments(kStart).group_of_arguments("Start").about("Start a live agent"),

    CommandSpec("stop").arguments(kStop).group_of_arguments("Stop").about(
        "Stop a live agent or all live agents"),

    CommandSpec("list").about("List live agents"),

    CommandSpec("commune").arguments(kCommune).group_of_arguments("Commune").about(
        "Send a communal update (reads message body from stdin)"),

    CommandSpec("pulse-wait")
        .arguments(kPulseWait)
        .group_of_arguments("PulseWait")
        .about("Wait for a pulse"),

    CommandSpec("list-psyches").about("List psyche processes"),

    CommandSpec("context-save")
        .arguments(kContextSave)
        .group_of_arguments("ContextSave")
        .about("Save context for a live agent"),

    CommandSpec("psyche-download")
        .arguments(kPsycheDownload)
        .group_of_arguments("PsycheDownload")
        .about("Download psyche state"),

    CommandSpec("clear-psyche")
        .arguments(kClearPsyche)
        .group_of_arguments("ClearPsyche")
        .about("Clear psyche state"),

    CommandSpec("revive").arguments(kRevive).group_of_arguments("Revive").about(
        "Revive a live agent"),

    CommandSpec("boot-spine")
        .arguments(kBootSpine)
        .group_of_arguments("BootSpine")
        .about("Start the Spine supervisor"),

    CommandSpec("signoff").arguments(kSignoff).group_of_arguments("Signoff").about(
        "Graceful signoff with INIT_SIGNOFF"),

    CommandSpec("amend-signoff")
        .arguments(kAmendSignoff)
        .group_of_arguments("AmendSignoff")
        .about("Amend Psyche context after signoff with additional notes"),

    CommandSpec("fork").arguments(kFork).group_of_arguments("Fork").about(
        "Fork an existing live agent's psyche state to a new ID and start it. Copies {src}.md and "
        "{src}-memformat.xml from psyche_dir, then runs `live start <new_id>`. Both ids are "
        "validated against id_validate regex"),

    CommandSpec("pick-spec")
        .arguments(kPickSpec)
        .group_of_arguments("PickSpec")
        .about("Build an AskUserQuestion-ready JSON spec for /vantle:live no-arg picker. Without "
               "--resolve, emits an `auto`/`pick`/`prompt-new` spec based on project-local repo "
               "history. With --resolve <name>, emits a `resolve` spec describing cross-repo "
               "collision "
               "state for that name"),
};

}  // namespace pell::cli
