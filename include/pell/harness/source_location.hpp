// Where a check or a program stop happened in the source.
#pragma once

#include <cstdint>
#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

#include "pell/text/language.hpp"

namespace pell::harness {

/// The call site of a check: file (as the compiler names it; relative to the source root
/// in this project's builds, which use -ffile-prefix-map), function, line and column.
/// One type, with one layout, whichever compiler builds the caller, so a library built
/// by one compiler links with code built by the other: g++ fills it from
/// std::source_location, clang++ 14 (whose libstdc++ offers no std::source_location to
/// it) from its per-field builtins; both give the same line and column.
class SourceLocation {
 public:
#if defined(__cpp_lib_source_location)
  /// The location of the call that evaluates this default argument.
  static constexpr SourceLocation current(
      std::source_location here = std::source_location::current()) noexcept {
    return SourceLocation(here.file_name(), here.function_name(), here.line(), here.column());
  }
#else
  /// The location of the call that evaluates this default argument.
  static constexpr SourceLocation current(
      const char* file = __builtin_FILE(), const char* function = __builtin_FUNCTION(),
      std::uint_least32_t line = __builtin_LINE(),
      std::uint_least32_t column = __builtin_COLUMN()) noexcept {
    return SourceLocation(file, function, line, column);
  }
#endif
  /// An unknown location: empty file and function names, line and column 0.
  constexpr SourceLocation() noexcept = default;
  /// The source file as the caller's compiler names it; never null.
  constexpr const char* file_name() const noexcept { return file_; }
  /// The enclosing function as the caller's compiler spells it; never null.
  constexpr const char* function_name() const noexcept { return function_; }
  /// The line, counted from 1; 0 when unknown.
  constexpr std::uint_least32_t line() const noexcept { return line_; }
  /// The column, counted from 1; 0 when unknown.
  constexpr std::uint_least32_t column() const noexcept { return column_; }

 private:
  constexpr SourceLocation(const char* file, const char* function, std::uint_least32_t line,
                           std::uint_least32_t column) noexcept
      : file_(file), function_(function), line_(line), column_(column) {}

  const char* file_ = "";
  const char* function_ = "";
  std::uint_least32_t line_ = 0;
  std::uint_least32_t column_ = 0;
};

}  // namespace pell::harness
