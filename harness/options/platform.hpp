// What the settings need of the operating system: the process environment (process_env,
// declared in options.hpp) and the shard status file's touch.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace pell::harness {

/// Creates the file at `path`, or updates its time, without changing its contents. Only a
/// regular file will do: opening a FIFO for writing would wait for a reader forever.
/// Returns why it could not be done, in the system's words; nothing when it was done.
std::optional<std::string> touch_file(const std::filesystem::path& path);

}  // namespace pell::harness
