// The typed value of a parsed pell command line.
//
// Each variant lists its fields once, in declaration order, through `each_field`; the
// debug rendering and the value builder both walk that list, so the order of rendering
// and of taking fields cannot drift apart.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pell/argparse/error.hpp"
#include "pell/argparse/results.hpp"

namespace pell::cli {

/// A value, or the error that stopped building it.
template <class T>
using Built = std::variant<T, argparse::ParseError>;

/// The subcommands of `pell live`, one variant each.
struct LiveCommands {
  // Each variant follows this pattern: kName is what the debug rendering prints, and kCommand is
  // the spelling that command_names collects for the top-level variants.
  struct Start {
    static constexpr std::string_view kName = "Start";
    static constexpr std::string_view kCommand = "start";
    std::string id;
    // An absent period stays distinct from zero: the first renders as None, the second as Some(0).
    std::optional<std::uint64_t> period;
    // Self is deduced, so one list serves both uses: a const object hands the visitor read-only
    // fields, a mutable one hands it fields that can be assigned.
    template <class Self, class Visit>
    static void each_field(Self& self, Visit&& visit) {
      // The string is the name that gets printed. Nothing ties it to the member beside it, so
      // renaming one means changing the other by hand, and a member left out here is missing from
      // the rendering.
      visit("id", self.id);
      visit("period", self.period);
    }
  };
  // The type itself allows an id together with all, and also neither of them. Stopping everything
  // without an id renders as Stop { id: None, all: true }.
  struct Stop {
    static constexpr std::string_view kName = "Stop";
    static constexpr std::string_view kCommand = "stop";
    std::optional<std::string> id;
    bool all = false;
    template <class Self, class Visit>
    static void each_field(Self& self, Visit&& visit) {
      visit("id", self.id);
      visit("all", self.all);
    }
  };
  // Having no fields, each_field never calls the visitor, and the rendering is the bare word List.
  // Commands::List is a separate type with the same kName.
  struct List {
    static constexpr std::string_view kName = "List";
    static constexpr std::string_view kCommand = "list";
    template <class Self, class Visit>
    static void each_field(Self&, Visit&&) {}
  };
  struct Commune {
    static constexpr std::string_view kName = "Commune";
    static constexpr std::string_view kCommand = "commune";
    // None means no id is held, while an empty string is still a value and renders as Some("").
    std::optional<std::string> self_id;
    template <class Self, class Visit>
    static void each_field(Self& self, Visit&& visit) {
      visit("self_id", self.self_id);
    }
  };
  struct PulseWait {
    static constexpr std::string_view kName = "PulseWait";
    static constexpr std::string_view kCommand = "pulse-wait";
    // The initializer matters because a default-constructed variant would otherwise hold an
    // indeterminate number. A value of 30 renders as PulseWait { seconds: 30 }.
    std::uint64_t seconds = 0;
    template <class Self, class Visit>
    static void each_field(Self& self, Visit&& visit) {
      visit("seconds", self.seconds);
    }
  };
  struct ListPsyches {
    static constexpr std::string_view kName = "ListPsyches";
    static constexpr std::string_view kCommand = "list-psyches";
    template <class Self, class Visit>
    static void each_field(Self&, Visit&&) {}
  };
  struct ContextSave {
    static constexpr std::string_view kName = "ContextSave";
    static constexpr std::string_view kCommand = "context-save";
    std::string self_id;
    // The words stay separate elements and are not joined here: two of them render as summary:
    // ["a", "b"], and none as summary: [].
    std::vector<std::string> summary;
    template <class Self, class Visit>
    static void each_field(Self& self, Visit&& visit) {
      visit("self_id", self.self_id);
      visit("summary", self.summary);
    }
  };
  struct PsycheDownload {
    static constexpr std::string_view kName = "PsycheDownload";
    static constexpr std::string_view kCommand = "psyche-download";
    // Optional here, whereas ContextSave holds its self_id as a plain string that cannot express
    // absence.
    std::optional<std::string> self_id;
    template <class Self, class Visit>
    static void each_field(Self& self, Visit&& visit) {
      visit("self_id", self.self_id);
    }
  };
  struct ClearPsyche {
    static constexpr std::string_view kName = "ClearPsyche";
    static constexpr std::string_view kCommand = "clear-psyche";
    std::optional<std::string> self_id;
    template <class Self, class Visit>
    static void each_field(Self& self, Visit&& visit) {
      visit("self_id", self.self_id);
    }
  };
  // The fields match those of Start, so only the alternative held by the variant tells the two
  // apart. Code that handles one does not receive the other through get_if.
  struct Revive {
    static constexpr std::string_view kName = "Revive";
    static constexpr std::string_view kCommand = "revive";
    std::string id;
    std::optional<std::uint64_t> period;
    template <class Self, class Visit>
    static void each_field(Self& self, Visit&& visit) {
      visit("id", self.id);
      visit("period", self.period);
    }
  };
  struct BootSpine {
    static constexpr std::string_view kName = "BootSpine";
    static constexpr std::string_view kCommand = "boot-spine";
    std::string id;
    template <class Self, class Visit>
    static void each_field(Self& self, Visit&& visit) {
      visit("id", self.id);
    }
  };
  struct Signoff {
    static constexpr std::string_view kName = "Signoff";
    static constexpr std::string_view kCommand = "signoff";
    std::string id;
    // This is an optional text and not a flag, so a given value renders with quotes, as in
    // has_psyche: Some("x"), and its content is not interpreted here.
    std::optional<std::string> has_psyche;
    std::optional<std::string> message;
    template <class Self, class Visit>
    static void each_field(Self& self, Visit&& visit) {
      visit("id", self.id);
      visit("has_psyche", self.has_psyche);
      visit("message", self.message);
    }
  };
  struct AmendSignoff {
    static constexpr std::string_view kName = "AmendSignoff";
    static constexpr std::string_view kCommand = "amend-signoff";
    std::string self_id;
    // A list of strings, unlike the single optional message of Signoff: an empty one renders as []
    // and not as None.
    std::vector<std::string> message;
    template <class Self, class Visit>
    static void each_field(Self& self, Visit&& visit) {
      visit("self_id", self.self_id);
      visit("message", self.message);
    }
  };
  struct Fork {
    static constexpr std::string_view kName = "Fork";
    static constexpr std::string_view kCommand = "fork";
    std::string src;
    std::string new_id;
    std::optional<std::uint64_t> period;
    template <class Self, class Visit>
    static void each_field(Self& self, Visit&& visit) {
      // The visiting order fixes the rendering, for example Fork { src: "a", new_id: "b", period:
      // None }. Both ids are plain strings, so the compiler would not notice if they were swapped.
      visit("src", self.src);
      visit("new_id", self.new_id);
      visit("period", self.period);
    }
  };
  struct PickSpec {
    static constexpr std::string_view kName = "PickSpec";
    static constexpr std::string_view kCommand = "pick-spec";
    // Without a value the variant still prints its field, as PickSpec { resolve: None }.
    std::optional<std::string> resolve;
    template <class Self, class Visit>
    static void each_field(Self& self, Visit&& visit) {
      visit("resolve", self.resolve);
    }
  };

  using Variant =
      std::variant<Start, Stop, List, Commune, PulseWait, ListPsyches, ContextSave, PsycheDownload,
                   ClearPsyche, Revive, BootSpine, Signoff, AmendSignoff, Fork, PickSpec>;

  // A default-constructed LiveCommands holds the first alternative, Start, with an empty id and no
  // period. Reordering the alternatives would change that default.
  Variant value;

  /// The variant as T, or null when it holds another.
  template <class T>
  const T* get_if() const {
    // The pointer leads into this object, so it lasts no longer than the object and must not be
    // used after value has been given another alternative.
    return std::get_if<T>(&value);
  }
  template <class T>
  bool holds() const {
    return std::holds_alternative<T>(value);
  }

  /// Takes the chosen subcommand out of the results of `live` and builds its variant.
  static Built<LiveCommands> from_parse_results(argparse::ParseResults& results);
};

/// The top-level subcommands of pell, one variant each.
struct Commands {
  struct Setup {
    static constexpr std::string_view kName = "Setup";
    static constexpr std::string_view kCommand = "setup";
    // Both fields are plain strings, so the type cannot tell one that was never filled from an
    // empty one.
    std::string id;
    std::string mode;
    template <class Self, class Visit>
    static void each_field(Self& self, Visit&& visit) {
      visit("id", self.id);
      visit("mode", self.mode);
    }
  };
  // Flags, plain numbers and optionals are mixed here, and all nine fields must appear in
  // each_field. A tenth member would compile without being listed there, but the rendering would
  // leave it out.
  struct Poll {
    static constexpr std::string_view kName = "Poll";
    static constexpr std::string_view kCommand = "poll";
    std::string id;
    std::string mode;
    bool setup = false;
    bool live = false;
    bool psyche = false;
    // A plain number, so absence cannot be expressed after the variant is built. The
    // pulse_interval below keeps that difference, with None for not given.
    std::uint64_t timeout = 0;
    std::optional<std::string> session_id;
    std::optional<std::uint64_t> pulse_interval;
    bool once = false;
    template <class Self, class Visit>
    static void each_field(Self& self, Visit&& visit) {
      visit("id", self.id);
      visit("mode", self.mode);
      visit("setup", self.setup);
      visit("live", self.live);
      visit("psyche", self.psyche);
      visit("timeout", self.timeout);
      visit("session_id", self.session_id);
      visit("pulse_interval", self.pulse_interval);
      visit("once", self.once);
    }
  };
  struct Send {
    static constexpr std::string_view kName = "Send";
    static constexpr std::string_view kCommand = "send";
    std::string target;
    std::optional<std::string> from;
    std::optional<std::string> reply_to;
    bool deferred = false;
    // Only target is a plain string. With target "b" and the rest left at their defaults the
    // rendering is Send { target: "b", from: None, reply_to: None, deferred: false }.
    template <class Self, class Visit>
    static void each_field(Self& self, Visit&& visit) {
      visit("target", self.target);
      visit("from", self.from);
      visit("reply_to", self.reply_to);
      visit("deferred", self.deferred);
    }
  };
  // Holds the first two fields of Send and renders them the same way, but is an unrelated type: a
  // change to one does not reach the other.
  struct Ring {
    static constexpr std::string_view kName = "Ring";
    static constexpr std::string_view kCommand = "ring";
    std::string target;
    std::optional<std::string> from;
    template <class Self, class Visit>
    static void each_field(Self& self, Visit&& visit) {
      visit("target", self.target);
      visit("from", self.from);
    }
  };
  // Unlike LiveCommands::List this one has a field, so it renders with braces, as List { online:
  // false }.
  struct List {
    static constexpr std::string_view kName = "List";
    static constexpr std::string_view kCommand = "list";
    bool online = false;
    template <class Self, class Visit>
    static void each_field(Self& self, Visit&& visit) {
      visit("online", self.online);
    }
  };
  struct Whoami {
    static constexpr std::string_view kName = "Whoami";
    static constexpr std::string_view kCommand = "whoami";
    template <class Self, class Visit>
    static void each_field(Self&, Visit&&) {}
  };
  // The same shape and kName as LiveCommands::Stop, yet a distinct type. In a rendering the two
  // differ by the Live { command: ... } that encloses the other one.
  struct Stop {
    static constexpr std::string_view kName = "Stop";
    static constexpr std::string_view kCommand = "stop";
    std::optional<std::string> id;
    bool all = false;
    template <class Self, class Visit>
    static void each_field(Self& self, Visit&& visit) {
      visit("id", self.id);
      visit("all", self.all);
    }
  };
  struct CleanupSession {
    static constexpr std::string_view kName = "CleanupSession";
    static constexpr std::string_view kCommand = "cleanup-session";
    std::optional<std::string> session_id;
    template <class Self, class Visit>
    static void each_field(Self& self, Visit&& visit) {
      visit("session_id", self.session_id);
    }
  };
  struct GsdSetup {
    static constexpr std::string_view kName = "GsdSetup";
    static constexpr std::string_view kCommand = "gsd-setup";
    template <class Self, class Visit>
    static void each_field(Self&, Visit&&) {}
  };
  struct Reboot {
    static constexpr std::string_view kName = "Reboot";
    static constexpr std::string_view kCommand = "reboot";
    std::optional<std::string> id;
    template <class Self, class Visit>
    static void each_field(Self& self, Visit&& visit) {
      visit("id", self.id);
    }
  };
  // Carries no message, unlike LiveCommands::Signoff, so the two cannot stand in for each other.
  struct Signoff {
    static constexpr std::string_view kName = "Signoff";
    static constexpr std::string_view kCommand = "signoff";
    std::string id;
    std::optional<std::string> has_psyche;
    template <class Self, class Visit>
    static void each_field(Self& self, Visit&& visit) {
      visit("id", self.id);
      visit("has_psyche", self.has_psyche);
    }
  };
  // The same fields as Signoff, kept as its own type so that the alternative itself records which
  // subcommand was chosen.
  struct Stash {
    static constexpr std::string_view kName = "Stash";
    static constexpr std::string_view kCommand = "stash";
    std::string id;
    std::optional<std::string> has_psyche;
    template <class Self, class Visit>
    static void each_field(Self& self, Visit&& visit) {
      visit("id", self.id);
      visit("has_psyche", self.has_psyche);
    }
  };
  struct Reply {
    static constexpr std::string_view kName = "Reply";
    static constexpr std::string_view kCommand = "reply";
    std::string sender;
    // The sender is a plain string while this id may be absent, which renders as my_id: None.
    std::optional<std::string> my_id;
    template <class Self, class Visit>
    static void each_field(Self& self, Visit&& visit) {
      visit("sender", self.sender);
      visit("my_id", self.my_id);
    }
  };
  struct SessionResume {
    static constexpr std::string_view kName = "SessionResume";
    static constexpr std::string_view kCommand = "session-resume";
    template <class Self, class Visit>
    static void each_field(Self&, Visit&&) {}
  };
  struct PluginSessionStart {
    static constexpr std::string_view kName = "PluginSessionStart";
    static constexpr std::string_view kCommand = "plugin-session-start";
    template <class Self, class Visit>
    static void each_field(Self&, Visit&&) {}
  };
  struct Live {
    static constexpr std::string_view kName = "Live";
    static constexpr std::string_view kCommand = "live";
    // The one field that is itself a variant, so rendering recurses: a held List gives Live {
    // command: List }. It is not optional, and by default it holds LiveCommands::Start.
    LiveCommands command;
    template <class Self, class Visit>
    static void each_field(Self& self, Visit&& visit) {
      visit("command", self.command);
    }
  };
  struct NewAlarm {
    static constexpr std::string_view kName = "NewAlarm";
    static constexpr std::string_view kCommand = "new-alarm";
    std::string self_id;
    // Kept as the text it was given as. Nothing in this type parses it or checks its form.
    std::string time_spec;
    // A path and not a string, which selects the overload that converts to UTF-8 before quoting.
    // The struct does not rule out a file and message words being held together.
    std::optional<std::filesystem::path> message_file;
    std::vector<std::string> message;
    template <class Self, class Visit>
    static void each_field(Self& self, Visit&& visit) {
      visit("self_id", self.self_id);
      visit("time_spec", self.time_spec);
      visit("message_file", self.message_file);
      visit("message", self.message);
    }
  };
  struct HookSubagentStart {
    static constexpr std::string_view kName = "HookSubagentStart";
    static constexpr std::string_view kCommand = "hook-subagent-start";
    template <class Self, class Visit>
    static void each_field(Self&, Visit&&) {}
  };
  struct HookSubagentStop {
    static constexpr std::string_view kName = "HookSubagentStop";
    static constexpr std::string_view kCommand = "hook-subagent-stop";
    template <class Self, class Visit>
    static void each_field(Self&, Visit&&) {}
  };
  struct ListWorking {
    static constexpr std::string_view kName = "ListWorking";
    static constexpr std::string_view kCommand = "list-working";
    std::optional<std::string> self_id;
    template <class Self, class Visit>
    static void each_field(Self& self, Visit&& visit) {
      visit("self_id", self.self_id);
    }
  };
  struct PsycheWrapper {
    static constexpr std::string_view kName = "PsycheWrapper";
    // The leading underscore is part of the name: knows_subcommand accepts "_psyche-wrapper" and
    // rejects "psyche-wrapper".
    static constexpr std::string_view kCommand = "_psyche-wrapper";
    std::string self_id;
    std::uint64_t period = 0;
    // The one 32-bit field among the variants, and the reason append has an overload for that
    // width.
    std::uint32_t gen = 0;
    std::string session_name;
    template <class Self, class Visit>
    static void each_field(Self& self, Visit&& visit) {
      visit("self_id", self.self_id);
      visit("period", self.period);
      visit("gen", self.gen);
      visit("session_name", self.session_name);
    }
  };
  struct SpineWrapper {
    static constexpr std::string_view kName = "SpineWrapper";
    static constexpr std::string_view kCommand = "_spine-wrapper";
    std::string spine_id;
    std::string touch_id;
    template <class Self, class Visit>
    static void each_field(Self& self, Visit&& visit) {
      visit("spine_id", self.spine_id);
      visit("touch_id", self.touch_id);
    }
  };
  // The fields repeat those of SpineWrapper, so a change to the ids of one has to be considered
  // for the other as well.
  struct TouchWrapper {
    static constexpr std::string_view kName = "TouchWrapper";
    static constexpr std::string_view kCommand = "_touch-wrapper";
    std::string spine_id;
    std::string touch_id;
    template <class Self, class Visit>
    static void each_field(Self& self, Visit&& visit) {
      visit("spine_id", self.spine_id);
      visit("touch_id", self.touch_id);
    }
  };
  struct HookCheck {
    static constexpr std::string_view kName = "HookCheck";
    static constexpr std::string_view kCommand = "hook-check";
    template <class Self, class Visit>
    static void each_field(Self&, Visit&&) {}
  };
  struct HookIdle {
    static constexpr std::string_view kName = "HookIdle";
    static constexpr std::string_view kCommand = "hook-idle";
    template <class Self, class Visit>
    static void each_field(Self&, Visit&&) {}
  };
  struct HookPrompt {
    static constexpr std::string_view kName = "HookPrompt";
    static constexpr std::string_view kCommand = "hook-prompt";
    template <class Self, class Visit>
    static void each_field(Self&, Visit&&) {}
  };
  struct Doctor {
    static constexpr std::string_view kName = "Doctor";
    static constexpr std::string_view kCommand = "doctor";
    // Defaults to false, so a Doctor built without further input renders as Doctor { fix: false }.
    bool fix = false;
    template <class Self, class Visit>
    static void each_field(Self& self, Visit&& visit) {
      visit("fix", self.fix);
    }
  };
  struct EchoCommune {
    static constexpr std::string_view kName = "EchoCommune";
    static constexpr std::string_view kCommand = "_echo-commune";
    bool force = false;
    bool forward_to_self = false;
    std::string session_uuid;
    std::string self_id;
    std::string psyche_id;
    // The two flags are visited before the three ids. All three ids are plain strings, so a
    // mistaken order or name in this list would still compile.
    template <class Self, class Visit>
    static void each_field(Self& self, Visit&& visit) {
      visit("force", self.force);
      visit("forward_to_self", self.forward_to_self);
      visit("session_uuid", self.session_uuid);
      visit("self_id", self.self_id);
      visit("psyche_id", self.psyche_id);
    }
  };

  using Variant =
      std::variant<Setup, Poll, Send, Ring, List, Whoami, Stop, CleanupSession, GsdSetup, Reboot,
                   Signoff, Stash, Reply, SessionResume, PluginSessionStart, Live, NewAlarm,
                   HookSubagentStart, HookSubagentStop, ListWorking, PsycheWrapper, SpineWrapper,
                   TouchWrapper, HookCheck, HookIdle, HookPrompt, Doctor, EchoCommune>;

  // By default this holds Setup, the first alternative, with empty strings. It can therefore not
  // express that no subcommand was given, which is why Cli wraps it in an optional.
  Variant value;

  template <class T>
  const T* get_if() const {
    // Gives null for a different alternative, so the result must be tested before use. The pointer
    // refers into this object and shares its lifetime.
    return std::get_if<T>(&value);
  }
  template <class T>
  bool holds() const {
    return std::holds_alternative<T>(value);
  }

  /// True exactly for the 28 declared subcommand names (not aliases), case-sensitive.
  static bool knows_subcommand(std::string_view name);

  /// Takes the chosen top-level subcommand out of `results` and builds its variant.
  static Built<Commands> from_parse_results(argparse::ParseResults& results);
};

/// A parsed command line: the subcommand given, if any.
struct Cli {
  // Empty when no known subcommand was found. Test it before dereferencing.
  std::optional<Commands> command;

  /// The value of program-level results; no subcommand, or a name that is not one of the
  /// 28, gives a Cli without command.
  static Built<Cli> from_parse_results(argparse::ParseResults& results);
};

/// @name Debug rendering: one line of text, as failure messages show values.
///@{
std::string debug(const Commands& value);
std::string debug(const LiveCommands& value);
std::string debug(const Cli& value);
std::string debug(const std::string& value);
// Without this overload a string literal would become a bool, since a pointer converts to bool by
// a standard conversion, which beats the user-defined one to std::string. The pointer must not be
// null, because a string view is a usual target for it and measures the text.
std::string debug(const char* value);
std::string debug(const std::filesystem::path& value);
std::string debug(bool value);
std::string debug(std::uint64_t value);
// A plain int converts equally well to bool and to either unsigned width, so such a call is
// ambiguous. Callers must pass one of the exact types.
std::string debug(std::uint32_t value);
std::string debug(const std::vector<std::string>& value);
// Placed after the overloads above on purpose: for a T from std or a built-in type, only functions
// declared before this template are found for the inner call.
template <class T>
std::string debug(const std::optional<T>& value) {
  return value ? "Some(" + debug(*value) + ")" : "None";
}
///@}

}  // namespace pell::cli
