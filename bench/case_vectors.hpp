// The argument vectors of the 43 cases of cli_parse, for measuring parse_command_line.
#pragma once

#include <array>
#include <string_view>
#include <vector>

namespace bench {

// The table is a local static of an inline function, so every source file that includes this
// header shares one copy, built on the first call. The views point at string literals, which live
// as long as the program, so a caller may keep them.
inline const std::vector<std::vector<std::string_view>>& case_vectors() {
  // Each row begins with the program name, as argv does. The benchmarks take the row count from
  // size() and report averages over all rows, so adding or removing a row shifts their figures
  // even when the parser is unchanged.
  static const std::vector<std::vector<std::string_view>> vectors = {
      {"pell", "ask", "target", "from"},
      {"pell", "cleanup-session"},
      {"pell", "cleanup-session", "sess123"},
      {"pell", "deliver", "target", "from"},
      {"pell", "doctor"},
      {"pell", "doctor", "--fix"},
      {"pell", "gsd-setup"},
      {"pell", "list"},
      {"pell", "live", "amend-signoff", "pebble", "extra", "work", "done"},
      {"pell", "live", "clear-psyche", "selfid"},
      {"pell", "live", "commune", "selfid"},
      {"pell", "live", "commune"},
      {"pell", "live", "context-save", "selfid", "summary", "text"},
      {"pell", "live", "list"},
      {"pell", "live", "list-psyches"},
      {"pell", "live", "psyche-download", "selfid"},
      {"pell", "live", "pulse-wait", "120"},
      {"pell", "live", "revive", "myid"},
      {"pell", "live", "revive", "myid", "--period", "300"},
      {"pell", "live", "start", "waffle"},
      {"pell", "live", "start", "waffle", "--period", "600"},
      {"pell", "live", "stop", "myid"},
      {"pell", "live", "stop", "--all"},
      {"pell", "poll", "myid", "listen", "--setup", "--live", "--psyche"},
      {"pell", "poll", "myid"},
      {"pell", "poll", "myid", "--session-id", "abc-123-uuid"},
      {"pell", "reboot", "myid"},
      {"pell", "reboot"},
      {"pell", "reply", "sender", "myid"},
      {"pell", "ring", "target", "from"},
      {"pell", "ring", "target"},
      {"pell", "send", "target", "from"},
      {"pell", "send", "target", "from", "--deferred"},
      {"pell", "send", "target", "--reply-to", "myid"},
      {"pell", "send", "target"},
      {"pell", "session-resume"},
      {"pell", "setup", "testid"},
      {"pell", "setup", "testid", "wait"},
      {"pell", "stash", "myid"},
      {"pell", "stash", "myid", "has_psyche"},
      {"pell", "stop", "--all"},
      {"pell", "stop", "myid"},
      {"pell", "foobar"},
  };
  // Returned by reference, so callers copy nothing. parse_rounds fetches it before its first
  // reading of the allocation counter, which keeps the building of the table out of the count.
  return vectors;
}

}  // namespace bench
