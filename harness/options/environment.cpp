// Reading the process environment, and the settings the driver reads from it itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#ifdef _WIN32
#include <windows.h>
#endif

#include "text/utf8.hpp"
#include "harness/options.hpp"

namespace harness {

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
    DWORD got = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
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
  std::optional<std::string> value = env(env_var::threads);
  if (!value) return std::nullopt;
  auto parsed = parse_unsigned(*value, std::numeric_limits<std::size_t>::max());
  const auto* count = std::get_if<std::uint64_t>(&parsed);
  if (count == nullptr || *count == 0) {
    throw ProgramStop{std::string(env_var::threads) + " is `" + *value + "`, should be a positive integer."};
  }
  return static_cast<std::size_t>(*count);
}

bool no_color_from_env(const EnvLookup& env) {
  if (!env) return false;
  const std::optional<std::string> value = env(env_var::no_color);
  return value && !value->empty();
}

std::optional<std::filesystem::path> xml_output_file_from_env(const EnvLookup& env) {
  if (!env) return std::nullopt;
  const std::optional<std::string> value = env(env_var::xml_output_file);
  if (!value || value->empty()) return std::nullopt;
  // The value is UTF-8; a path built from char would read it in the ANSI code page on Windows.
  return std::filesystem::path(std::u8string(value->begin(), value->end()));
}

bool backtrace_from_env(const EnvLookup& env) {
  if (!env) return false;
  const std::optional<std::string> value = env(env_var::backtrace);
  return value && *value != "0";
}

}  // namespace harness
