// What the fuzz targets share: how a broken property ends the run, and splitting the
// input into words.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

/// Ends the run as a crash, so libFuzzer keeps the input that broke `property`.
[[noreturn]] inline void broken(std::string_view property, std::string_view detail = {}) {
  std::fprintf(stderr, "property broken: %.*s\n%.*s\n", static_cast<int>(property.size()),
               property.data(), static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline void require(bool holds, std::string_view property, std::string_view detail = {}) {
  if (!holds) broken(property, detail);
}

/// The input cut at every NUL byte, as an argument vector arrives in /proc/self/cmdline:
/// "a\0b" is {"a", "b"}, "a\0" is {"a", ""}, the empty input is no word at all.
inline std::vector<std::string> split_words(std::string_view data) {
  std::vector<std::string> words;
  if (data.empty()) return words;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = data.find('\0', start);
    words.emplace_back(
        data.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return words;
}

}  // namespace fuzz
