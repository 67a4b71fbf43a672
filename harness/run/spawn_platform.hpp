// The spawner of case threads that each platform file (spawn_posix.cpp, spawn_windows.cpp)
// defines.
#pragma once

#include <string_view>

namespace pell::harness {
class ThreadSpawner;
}

namespace pell::harness::detail {

/// A new spawner of the platform's threads; os_thread_spawner() makes the one the
/// process uses. Each platform file defines it.
ThreadSpawner* new_os_spawner();

}  // namespace pell::harness::detail
