// The one spawner of case threads the process has. The threads themselves:
// spawn_posix.cpp, spawn_windows.cpp.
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
