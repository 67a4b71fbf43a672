// UTF-8 checks and repairs, and the debug quoting of texts, shared by the parser engine,
// the value model and the harness.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pell/text/language.hpp"

namespace pell::utf8 {

/// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past
/// U+10FFFF).
bool is_valid(std::string_view bytes);

/// Decodes the sequence starting at `text[pos]` (pos < text.size()) into `cp`; returns
/// its length in bytes, or 0 when the bytes there do not start a well-formed sequence.
std::size_t decode(std::string_view text, std::size_t pos, std::uint32_t& cp);

/// `bytes` with every ill-formed sequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);

/// What becomes of an unpaired surrogate, which has no UTF-8 form, when UTF-16 is converted.
enum class Utf16Policy {
  Strict,   ///< the text cannot be converted at all: nullopt
  Lenient,  ///< each unpaired surrogate becomes U+FFFD; the text always converts
};

/// `text`, UTF-16 code units, as UTF-8.
std::optional<std::string> from_utf16(std::u16string_view text, Utf16Policy policy);

/// `text` as UTF-16 code units; each ill-formed sequence becomes U+FFFD, as in `lossy`.
std::u16string to_utf16(std::string_view text);

/// Appends `text` between double quotes with debug escapes: backslash and double quote
/// get a backslash, \n \r \t \0 for those four characters, \u{hex} for other controls,
/// format characters, separators, unassigned code points and combining marks; all other
/// characters unchanged. Ill-formed UTF-8 is rendered as U+FFFD first.
void append_debug_quoted(std::string& out, std::string_view text);

/// `text` quoted as append_debug_quoted quotes it, as a new string.
inline std::string debug_quoted(std::string_view text) {
  std::string out;
  append_debug_quoted(out, text);
  return out;
}

}  // namespace pell::utf8
