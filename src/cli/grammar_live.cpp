/*
 * Adds the commands under `pell live` to a spec that the caller owns and gets back by value. Each
 * block appends one command and completes it through the returned reference, so the blocks' order
 * is the help order. Commands without arguments carry only a name and an about text, while the
 * others also name an argument group.
 */
#include "cli/grammar.hpp"
#include "cli/grammar_args.hpp"

namespace pell::cli {

using argparse::CommandSpec;
using namespace declare;

// Marking `live` as requiring a subcommand is left to the caller, which does it on the returned
// spec.
CommandSpec add_live_subcommands(CommandSpec live) {
  // Growing the list could move its elements, so room for all 15 is made first; a command added
  // below needs this number raised too.
  live.reserve_subcommands(live.subcommands().size() + 15);

  // period has a long flag and no default: `live start a1` leaves it unset, while `live start a1
  // --period 60` gives 60. No lower bound is declared, so 0 is accepted as a number.
  live.subcommand("start")
      .arg(text("id", "ID").require())
      .arg(number("period", "PERIOD").long_flag("period"))
      .group_of_arguments("Start")
      .about("Start a live agent");

  live.subcommand("stop")
      .arg(text("id", "ID"))
      .arg(flag("all", "all", "ALL"))
      .group_of_arguments("Stop")
      .about("Stop a live agent or all live agents");

  live.subcommand("list").about("List live agents");

  live.subcommand("commune")
      .arg(text("self_id", "SELF_ID"))
      .group_of_arguments("Commune")
      .about("Send a communal update (reads message body from stdin)");

  // Unlike period elsewhere in this list, seconds has no flag name and is typed bare, as in `live
  // pulse-wait 30`.
  live.subcommand("pulse-wait")
      .arg(number("seconds", "SECONDS").require())
      .group_of_arguments("PulseWait")
      .about("Wait for a pulse");

  live.subcommand("list-psyches").about("List psyche processes");

  // summary gathers the remaining words, so no positional can be declared after it.
  live.subcommand("context-save")
      .arg(text("self_id", "SELF_ID").require())
      .arg(texts("summary", "SUMMARY").trailing())
      .group_of_arguments("ContextSave")
      .about("Save context for a live agent");

  live.subcommand("psyche-download")
      .arg(text("self_id", "SELF_ID"))
      .group_of_arguments("PsycheDownload")
      .about("Download psyche state");

  live.subcommand("clear-psyche")
      .arg(text("self_id", "SELF_ID"))
      .group_of_arguments("ClearPsyche")
      .about("Clear psyche state");

  live.subcommand("revive")
      .arg(text("id", "ID").require())
      .arg(number("period", "PERIOD").long_flag("period"))
      .group_of_arguments("Revive")
      .about("Revive a live agent");

  live.subcommand("boot-spine")
      .arg(text("id", "ID").require())
      .group_of_arguments("BootSpine")
      .about("Start the Spine supervisor");

  // message is reachable only through --message or -m. `live signoff a1 -m done` sets it, whereas
  // `live signoff a1 done` puts "done" into has_psyche, the second positional.
  live.subcommand("signoff")
      .arg(text("id", "ID").require())
      .arg(text("has_psyche", "HAS_PSYCHE"))
      .arg(text("message", "MESSAGE")
               .long_flag("message")
               .short_flag('m')
               .help_text("Optional final commune message bundled with signoff"))
      .group_of_arguments("Signoff")
      .about("Graceful signoff with INIT_SIGNOFF");

  live.subcommand("amend-signoff")
      .arg(text("self_id", "SELF_ID").require())
      .arg(texts("message", "MESSAGE").trailing())
      .group_of_arguments("AmendSignoff")
      .about("Amend Psyche context after signoff with additional notes");

  // Only the presence of the two ids is enforced here; the conditions in their help texts need the
  // file system and are left to the command itself. The source comes first: `live fork a1 b1`
  // copies from a1 to b1.
  live.subcommand("fork")
      .arg(text("src", "SRC")
               .require()
               .help_text("Source agent ID \u2014 must have an existing context file in psyches/tracked/"))
      .arg(text("new_id", "NEW_ID")
               .require()
               .help_text("New agent ID \u2014 must not already have an pellery perch"))
      .arg(number("period", "PERIOD").long_flag("period"))
      .group_of_arguments("Fork")
      .about("Fork an existing live agent's psyche state to a new ID and start it. Copies {src}.md and "
             "{src}-memformat.xml from psyche_dir, then runs `live start <new_id>`. Both ids are "
             "validated against id_validate regex");

  // resolve takes a value rather than acting as a switch, and it is optional because its absence
  // selects the other kinds of output.
  live.subcommand("pick-spec")
      .arg(text("resolve", "RESOLVE")
               .long_flag("resolve")
               .help_text("Resolve a user-typed agent name against project + pellery state. When set, "
                          "output kind is \"resolve\" instead of auto/pick/prompt-new"))
      .group_of_arguments("PickSpec")
      .about("Build an AskUserQuestion-ready JSON spec for /vantle:live no-arg picker. Without "
             "--resolve, emits an `auto`/`pick`/`prompt-new` spec based on project-local repo "
             "history. With --resolve <name>, emits a `resolve` spec describing cross-repo collision "
             "state for that name");

  return live;
}

}  // namespace pell::cli
