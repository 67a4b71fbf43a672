// The arguments of a Windows process as UTF-8, for the front end and the harness alike.
#pragma once

#include "text/language.hpp"

#ifdef _WIN32

// windows.h first: shellapi.h builds on its declarations.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#if defined(_MSC_VER)
#pragma comment(lib, "shell32.lib")
#endif

namespace pell::utf8 {

/// The process's arguments, read from the wide command line: the narrow argv of Windows
/// is in the ANSI code page. Empty when the command line cannot be split; an argument
/// that cannot be converted reads as empty.
inline std::vector<std::string> windows_args() {
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return args;
  for (int i = 0; i < count; ++i) {
    // The length counts the terminator the conversion writes; 0 means it failed.
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 1, '\0');
    if (length > 0)
      WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), length, nullptr, nullptr);
    text.pop_back();
    args.push_back(std::move(text));
  }
  LocalFree(wide);
  return args;
}

}  // namespace pell::utf8

#endif
