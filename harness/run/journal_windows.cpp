// The journal's memory on Windows: not yet kept, so runs there go without rescue and a
// case that breaks the process ends the run as before.
#ifdef _WIN32

#include <windows.h>

#include "harness/run/journal.hpp"

namespace harness::detail {

bool create_journal_mapping(std::size_t, JournalMapping&) { return false; }

bool adopt_journal_mapping(std::intptr_t, JournalMapping&) { return false; }

void release_journal_mapping(JournalMapping& mapping) { mapping = {}; }

std::size_t journal_copy_in(const JournalMapping&, std::uint64_t, const void*, std::size_t) {
  return 0;
}

std::int64_t journal_process_id() { return static_cast<std::int64_t>(GetCurrentProcessId()); }

}  // namespace harness::detail

#endif  // _WIN32
