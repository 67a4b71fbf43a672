// Where a check or a program stop happened in the source.
#pragma once

#include <cstdint>
#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace harness {

#if defined(__cpp_lib_source_location)
/// The call site of a check: file (relative to the source root), line and column.
using SourceLocation = std::source_location;
#else
// clang 14 with libstdc++ 12 has no std::source_location (it lacks the builtin the
// library needs), but it has the older per-field builtins.
/// The call site of a check: file (relative to the source root), line and column.
class SourceLocation {
 public:
  /// The location of the call that evaluates this default argument.
  static constexpr SourceLocation current(
      const char* file = __builtin_FILE(), const char* function = __builtin_FUNCTION(),
      std::uint_least32_t line = __builtin_LINE(),
      std::uint_least32_t column = __builtin_COLUMN()) noexcept {
    SourceLocation here;
    here.file_ = file;
    here.function_ = function;
    here.line_ = line;
    here.column_ = column;
    return here;
  }
  constexpr SourceLocation() noexcept = default;
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr const char* function_name() const noexcept { return function_; }
  constexpr std::uint_least32_t line() const noexcept { return line_; }
  constexpr std::uint_least32_t column() const noexcept { return column_; }

 private:
  const char* file_ = "";
  const char* function_ = "";
  std::uint_least32_t line_ = 0;
  std::uint_least32_t column_ = 0;
};
#endif

}  // namespace harness
