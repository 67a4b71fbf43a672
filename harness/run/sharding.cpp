/*
 * Reads this process's share of a sharded run from the environment and cuts the selection down to
 * it. shard_from_env touches the status file first, then checks the two numbers, and turns each
 * bad value into a ProgramStop. Its check that index is below total is what keep_shard relies on,
 * since it divides by total without looking. The shards cover every case exactly once only if each
 * process selects the same cases in the same order.
 */
#include "harness/run/sharding.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <string>

namespace harness::detail {
namespace {

constexpr const char* kTotal = "TEST_TOTAL_SHARDS";
constexpr const char* kIndex = "TEST_SHARD_INDEX";
constexpr const char* kStatusFile = "TEST_SHARD_STATUS_FILE";

// Zero passes here; the caller decides whether it is allowed. `expected` completes the sentence of
// the error.
std::size_t read_count(const std::string& name, const std::string& value, std::string_view expected) {
  auto parsed = parse_unsigned(value, SIZE_MAX);
  const auto* number = std::get_if<std::uint64_t>(&parsed);
  if (number == nullptr) {
    throw ProgramStop{name + " is `" + value + "`, should be " + std::string(expected) + "."};
  }
  return static_cast<std::size_t>(*number);
}

[[noreturn]] void cannot_touch(const std::string& name, const char* reason) {
  throw ProgramStop{std::string(kStatusFile) + " is `" + name + "`, which cannot be written: " + reason};
}

// Creates the file, or updates its time, without changing its contents. Only a regular
// file will do: opening a FIFO for writing would wait for a reader forever.
void touch(const std::string& name) {
#ifdef _WIN32
  // Going through u8string makes the path read the bytes as UTF-8 instead of in the process's code
  // page.
  const std::filesystem::path path(std::u8string(name.begin(), name.end()));
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  // A missing file passes, as the open below creates it.
  if (!error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    cannot_touch(name, "not a regular file");
  }
  // Cleared so that a value left by an earlier call is not reported as the reason.
  errno = 0;
  std::ofstream file(path, std::ios::app | std::ios::binary);
  file.close();
  if (!file) cannot_touch(name, errno != 0 ? std::strerror(errno) : "unknown error");
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now(), error);
#else
  // With O_NONBLOCK, opening a FIFO that has no reader fails at once instead of waiting; one that
  // has a reader opens and is turned away by the S_ISREG check.
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) cannot_touch(name, std::strerror(errno));
  struct stat info {};
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (regular) (void)::futimens(fd, nullptr);  // appending created it; a stale time is harmless
  ::close(fd);
  // Thrown only after the close, since cannot_touch does not return and the descriptor would leak.
  if (!regular) cannot_touch(name, "not a regular file");
#endif
}

}  // namespace

std::optional<Shard> shard_from_env(const EnvLookup& env) {
  if (!env) return std::nullopt;
  // Done before the numbers are read, so the file is touched even when they are unset or bad.
  if (const std::optional<std::string> status = env(kStatusFile); status && !status->empty()) touch(*status);
  const std::optional<std::string> total = env(kTotal);
  const std::optional<std::string> index = env(kIndex);
  if (!total && !index) return std::nullopt;
  if (!total || !index) {
    // With only TEST_SHARD_INDEX set, this reads "TEST_TOTAL_SHARDS is not set, but
    // TEST_SHARD_INDEX is".
    throw ProgramStop{std::string(total ? kIndex : kTotal) + " is not set, but " + (total ? kTotal : kIndex) +
                      " is; sharding needs both"};
  }
  Shard shard;
  shard.total = read_count(kTotal, *total, "a positive integer");
  if (shard.total == 0) throw ProgramStop{std::string(kTotal) + " is `" + *total + "`, should be a positive integer."};
  shard.index = read_count(kIndex, *index, "a number below " + std::string(kTotal) + " (" + *total + ")");
  if (shard.index >= shard.total) {
    throw ProgramStop{std::string(kIndex) + " is `" + *index + "`, should be a number below " + kTotal + " (" +
                      *total + ")."};
  }
  return shard;
}

void keep_shard(std::vector<TestCase>& selected, const Shard& shard) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < selected.size(); ++i) {
    // Shard 1 of 3 keeps positions 1, 4 and 7. `kept` never passes i, so no case is overwritten
    // before it has been looked at. With fewer cases than shards, some shards end up empty.
    if (i % shard.total == shard.index) selected[kept++] = selected[i];
  }
  selected.resize(kept);
}

}  // namespace harness::detail
