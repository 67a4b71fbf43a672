// What both platforms' case threads share: the one spawner of the process, the cut of a
// name to the OS limit and the report of a stack overflow. The threads themselves:
// spawn_posix.cpp, spawn_windows.cpp.
#include <cstddef>
#include <string_view>

#include "harness/faults/stops.hpp"
#include "harness/platform/system.hpp"
#include "harness/run/spawn_platform.hpp"
#include "harness/run/start_config.hpp"

namespace pell::harness {

ThreadSpawner& os_thread_spawner() {
  // Never destroyed: a case thread, even an abandoned one, may still run on its stack or
  // call into the spawner while the process exits.
  static ThreadSpawner& spawner = *detail::new_os_spawner();
  return spawner;
}

}  // namespace pell::harness

namespace pell::harness::detail {

std::string_view os_thread_name(std::string_view name, std::size_t limit) {
  if (name.size() <= limit) return name;
  std::size_t cut = limit;
  // Back up over UTF-8 continuation bytes so no character is split.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

void report_stack_overflow(std::string_view name) {
  write_stderr_unbuffered("\nthread '");
  write_stderr_unbuffered(name);
  write_stderr_unbuffered(stack_overflow_tail());
  write_stderr_unbuffered("\n");
}

}  // namespace pell::harness::detail
