// The arguments of a Windows process as UTF-8, for the front end and the harness alike.
#pragma once

#include "pell/text/language.hpp"

#ifdef _WIN32

// windows.h first: shellapi.h builds on its declarations.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cwchar>
#include <string>
#include <vector>

#include "pell/text/utf8.hpp"

#if defined(_MSC_VER)
#pragma comment(lib, "shell32.lib")
#endif

namespace pell::utf8 {

/// The process's arguments, read from the wide command line: the narrow argv of Windows
/// is in the ANSI code page. Empty when the command line cannot be split.
inline std::vector<std::string> windows_args() {
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return args;
  for (int i = 0; i < count; ++i) {
    const std::u16string units(wide[i], wide[i] + std::wcslen(wide[i]));
    // Every argument reaches the parser, which refuses or shows it: an unpaired surrogate
    // becomes U+FFFD rather than losing the whole argument.
    args.push_back(*from_utf16(units, Utf16Policy::Lenient));
  }
  LocalFree(wide);
  return args;
}

}  // namespace pell::utf8

#endif
