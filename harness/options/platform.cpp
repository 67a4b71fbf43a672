// The operating system's side of the settings, POSIX and Windows.
#include "harness/options/platform.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <windows.h>

#include <fstream>
#include <system_error>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "harness/options/options.hpp"
#include "pell/text/utf8.hpp"

namespace pell::harness {

#ifdef _WIN32

std::optional<std::string> process_env(std::string_view name) {
  if (!utf8::is_valid(name) || name.find('\0') != std::string_view::npos) return std::nullopt;
  const std::u16string name_units = utf8::to_utf16(name);
  const std::wstring wide_name(name_units.begin(), name_units.end());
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
      // A value that cannot be represented counts as unset, as every lookup promises
      // (EnvLookup): a setting is never read from a repaired text.
      return utf8::from_utf16(std::u16string(value.begin(), value.begin() + got),
                              utf8::Utf16Policy::Strict);
    }
    value.assign(got, L'\0');
  }
  return std::nullopt;
}

std::optional<std::string> touch_file(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (!error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    return "not a regular file";
  }
  errno = 0;
  std::ofstream file(path, std::ios::app | std::ios::binary);
  file.close();
  if (!file) return std::string(errno != 0 ? std::strerror(errno) : "unknown error");
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now(), error);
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

std::optional<std::string> touch_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return std::string(std::strerror(errno));
  struct stat info {};
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (regular) (void)::futimens(fd, nullptr);  // appending created it; a stale time is harmless
  ::close(fd);
  if (!regular) return "not a regular file";
  return std::nullopt;
}

#endif

}  // namespace pell::harness
