// Reading the process environment, and the settings a run takes from it: threads, stack
// size, shards (with the status-file protocol), color, terminal and report copies.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#ifdef _WIN32
#include <windows.h>

#include <fstream>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "harness/options/options.hpp"
#include "text/utf8.hpp"

namespace pell::harness {

#ifdef _WIN32

namespace {

// `text` is known to be UTF-8.
std::wstring utf8_to_wide(std::string_view text) {
  std::wstring out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::uint32_t code = 0;
    const std::size_t length = utf8::decode(text, pos, code);
    pos += length != 0 ? length : 1;
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(code));
    }
  }
  return out;
}

// Strict conversion: an unpaired surrogate has no UTF-8 form, so the value is unusable.
std::optional<std::string> wide_to_utf8(const std::wstring& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t code = static_cast<char16_t>(text[i]);
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (i + 1 >= text.size()) return std::nullopt;
      char32_t low = static_cast<char16_t>(text[i + 1]);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
      return std::nullopt;
    }
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> process_env(std::string_view name) {
  if (!utf8::is_valid(name) || name.find('\0') != std::string_view::npos) return std::nullopt;
  std::wstring wide_name = utf8_to_wide(name);
  std::wstring value(256, L'\0');
  // The value may grow between the sizing call and the reading call; try again then.
  for (int attempt = 0; attempt < 8; ++attempt) {
    SetLastError(ERROR_SUCCESS);
    DWORD got =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (got == 0) {
      // Zero is both "unset" and "set to the empty text"; the error code tells them apart.
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string{};
    }
    if (got < value.size()) {
      value.resize(got);
      return wide_to_utf8(value);
    }
    value.assign(got, L'\0');
  }
  return std::nullopt;
}

#else

std::optional<std::string> process_env(std::string_view name) {
  // A name with a NUL cannot be passed on, and would otherwise silently read a prefix.
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || !utf8::is_valid(value)) return std::nullopt;
  return std::string(value);
}

#endif

std::optional<std::size_t> thread_count_from_env(const EnvLookup& env) {
  if (!env) return std::nullopt;
  std::optional<std::string> value = env(env_var::kThreads);
  if (!value) return std::nullopt;
  auto parsed = parse_unsigned(*value, std::numeric_limits<std::size_t>::max());
  const auto* count = std::get_if<std::uint64_t>(&parsed);
  if (count == nullptr || *count == 0) {
    throw ProgramStop{std::string(env_var::kThreads) + " is `" + *value +
                      "`, should be a positive integer."};
  }
  return static_cast<std::size_t>(*count);
}

RescueSetting rescue_from_env(const EnvLookup& env) {
  RescueSetting setting;
  if (!env) return setting;
  const std::optional<std::string> value = env(env_var::kRescue);
  setting.enabled = !value || *value != "0";
  setting.journal = env(env_var::kRescueJournal);
  return setting;
}

bool no_color_from_env(const EnvLookup& env) {
  if (!env) return false;
  const std::optional<std::string> value = env(env_var::kNoColor);
  return value && !value->empty();
}

std::optional<std::uint64_t> timeout_from_env(const EnvLookup& env) {
  if (!env) return std::nullopt;
  const std::optional<std::string> value = env(env_var::kTimeout);
  if (!value) return std::nullopt;
  const auto parsed = parse_unsigned(*value);
  const auto* seconds = std::get_if<std::uint64_t>(&parsed);
  if (seconds == nullptr || *seconds == 0) {
    throw ProgramStop{std::string(env_var::kTimeout) + " is `" + *value +
                      "`, should be a positive integer."};
  }
  return *seconds;
}

std::optional<std::filesystem::path> premature_exit_file_from_env(const EnvLookup& env) {
  if (!env) return std::nullopt;
  const std::optional<std::string> value = env(env_var::kPrematureExitFile);
  if (!value || value->empty()) return std::nullopt;
  return std::filesystem::path(std::u8string(value->begin(), value->end()));
}

TerminalSettings terminal_settings_from_env(const EnvLookup& env) {
  TerminalSettings settings;
  if (!env) return settings;
  settings.term = env("TERM");
  settings.terminfo = env("TERMINFO");
  settings.terminfo_dirs = env("TERMINFO_DIRS");
  settings.home = env("HOME");
  settings.userprofile = env("USERPROFILE");
  settings.msyscon = env("MSYSCON");
  return settings;
}

std::optional<std::filesystem::path> xml_output_file_from_env(const EnvLookup& env) {
  if (!env) return std::nullopt;
  const std::optional<std::string> value = env(env_var::kXmlOutputFile);
  if (!value || value->empty()) return std::nullopt;
  // The value is UTF-8; a path built from char would read it in the ANSI code page on Windows.
  return std::filesystem::path(std::u8string(value->begin(), value->end()));
}

namespace {

std::size_t read_count(const std::string& name, const std::string& value,
                       std::string_view expected) {
  auto parsed = parse_unsigned(value, SIZE_MAX);
  const auto* number = std::get_if<std::uint64_t>(&parsed);
  if (number == nullptr) {
    throw ProgramStop{name + " is `" + value + "`, should be " + std::string(expected) + "."};
  }
  return static_cast<std::size_t>(*number);
}

[[noreturn]] void cannot_touch(const std::string& name, const char* reason) {
  throw ProgramStop{std::string(env_var::kShardStatusFile) + " is `" + name +
                    "`, which cannot be written: " + reason};
}

// Creates the file, or updates its time, without changing its contents. Only a regular
// file will do: opening a FIFO for writing would wait for a reader forever.
void touch(const std::string& name) {
#ifdef _WIN32
  const std::filesystem::path path(std::u8string(name.begin(), name.end()));
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (!error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    cannot_touch(name, "not a regular file");
  }
  errno = 0;
  std::ofstream file(path, std::ios::app | std::ios::binary);
  file.close();
  if (!file) cannot_touch(name, errno != 0 ? std::strerror(errno) : "unknown error");
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now(), error);
#else
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) cannot_touch(name, std::strerror(errno));
  struct stat info {};
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (regular) (void)::futimens(fd, nullptr);  // appending created it; a stale time is harmless
  ::close(fd);
  if (!regular) cannot_touch(name, "not a regular file");
#endif
}

}  // namespace

std::optional<Shard> shard_from_env(const EnvLookup& env) {
  if (!env) return std::nullopt;
  const std::optional<std::string> status = env(env_var::kShardStatusFile);
  if (status && !status->empty()) touch(*status);
  const std::string total_name(env_var::kTotalShards);
  const std::string index_name(env_var::kShardIndex);
  const std::optional<std::string> total = env(total_name);
  const std::optional<std::string> index = env(index_name);
  if (!total && !index) return std::nullopt;
  if (!total || !index) {
    throw ProgramStop{(total ? index_name : total_name) + " is not set, but " +
                      (total ? total_name : index_name) + " is; sharding needs both"};
  }
  Shard shard;
  shard.total = read_count(total_name, *total, "a positive integer");
  if (shard.total == 0)
    throw ProgramStop{total_name + " is `" + *total + "`, should be a positive integer."};
  shard.index =
      read_count(index_name, *index, "a number below " + total_name + " (" + *total + ")");
  if (shard.index >= shard.total) {
    throw ProgramStop{index_name + " is `" + *index + "`, should be a number below " + total_name +
                      " (" + *total + ")."};
  }
  return shard;
}

std::size_t stack_size_from_env(const EnvLookup& env) {
  if (!env) return kDefaultStackSize;  // no lookup: no environment, as for the options
  const std::optional<std::string> value = env(env_var::kMinStack);
  if (!value) return kDefaultStackSize;
  const auto parsed = parse_unsigned(*value, SIZE_MAX);
  if (const auto* bytes = std::get_if<std::uint64_t>(&parsed))
    return static_cast<std::size_t>(*bytes);
  throw ProgramStop{std::string(env_var::kMinStack) + " is `" + *value + "`, should be a number."};
}

bool backtrace_from_env(const EnvLookup& env) {
  if (!env) return false;
  const std::optional<std::string> value = env(env_var::kBacktrace);
  return value && *value != "0";
}

}  // namespace pell::harness
