// UTF-8 checks and repairs, conversion from and to UTF-16, and the debug quoting of texts
// that every report and message of the project uses.
#include "pell/text/utf8.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace pell::utf8 {
namespace {

// Both ends are inclusive, so a single code point has first equal to last.
struct Range {
  std::uint32_t first;
  std::uint32_t last;
};

// must_escape searches this by halves, so the ranges have to be in ascending order and must not
// overlap.
constexpr Range kEscaped[] = {
#include "text/escape_table.inc"
};

// ASCII, by far the most common, answered from a table built from the ranges above.
constexpr auto kAsciiEscaped = [] {
  std::array<bool, 0x80> escaped{};
  for (const Range& r : kEscaped) {
    // The second bound keeps a range that reaches past ASCII from writing outside the array.
    for (std::uint32_t cp = r.first; cp <= r.last && cp < escaped.size(); ++cp) escaped[cp] = true;
  }
  return escaped;
}();

bool must_escape(std::uint32_t cp) {
  if (cp < kAsciiEscaped.size()) return kAsciiEscaped[cp];
  // Finds the first range that starts after cp, so only the one before it can contain cp. With
  // ranges 10-12 and 20-25, the value 13 lands on the second, and the check against 12 fails.
  const Range* it =
      std::upper_bound(std::begin(kEscaped), std::end(kEscaped), cp,
                       [](std::uint32_t value, const Range& r) { return value < r.first; });
  return it != std::begin(kEscaped) && cp <= std::prev(it)->last;
}

// Length of the ill-formed bytes at `text[i]` that one U+FFFD replaces: the longest
// start of a well-formed sequence there, at least one byte. This is the Unicode
// standard's practice, and the harness repairs text the same way.
std::size_t invalid_run(std::string_view text, std::size_t i) {
  // Reads the byte unchecked, so i must be inside the text. Callers come here after decode has
  // returned 0.
  const unsigned char b0 = static_cast<unsigned char>(text[i]);
  std::size_t length = 0;
  // These limits narrow the second byte alone; later bytes may be anything from 0x80 to 0xBF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;   // no overlong forms
    if (b0 == 0xED) high = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 1;
  }
  std::size_t k = 1;
  // E2 82 41 gives 2, since 41 cannot continue the sequence and is kept for the next step. ED A0
  // 80 gives 1, as A0 exceeds the lowered limit.
  for (; k < length && i + k < text.size(); ++k) {
    const unsigned char b = static_cast<unsigned char>(text[i + k]);
    if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) break;
  }
  return k;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

// Returns the sequence length, or 0 for ill-formed or truncated bytes, in which case cp must not
// be used. The index must be inside the text. E2 82 AC starts with 2, becomes 0x82, then 0x20AC.
std::size_t decode(std::string_view text, std::size_t i, std::uint32_t& cp) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t length;
  std::uint32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, min = 0x80, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, min = 0x800, cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, min = 0x10000, cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // The lead byte does not exclude everything: E0 80 80 decodes to 0, below the minimum of 0x800,
  // and ED A0 80 to the surrogate D800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

bool is_valid(std::string_view bytes) {
  std::uint32_t cp;
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = decode(bytes, i, cp);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string lossy(std::string_view bytes) {
  if (is_valid(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::uint32_t cp;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = decode(bytes, i, cp);
    if (length == 0) {
      out += kReplacement;
      // The run is at least one byte long, so the loop always advances.
      i += invalid_run(bytes, i);
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  return out;
}

namespace {

// Does not check cp, so callers must pass neither a surrogate nor a value above 0x10FFFF. 0x20AC
// becomes E2 82 AC.
void append_encoded(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_high_surrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::optional<std::string> from_utf16(std::u16string_view text, Utf16Policy policy) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t cp = text[i];
    if (is_high_surrogate(cp) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra increment then skips the low
      // half.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (is_high_surrogate(cp) || is_low_surrogate(cp)) {
      // Strict gives up on the first unpaired surrogate and drops what was converted so far;
      // otherwise U+FFFD takes its place.
      if (policy == Utf16Policy::Strict) return std::nullopt;
      cp = 0xFFFD;
    }
    append_encoded(out, cp);
  }
  return out;
}

std::u16string to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::uint32_t cp = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = decode(text, i, cp);
    if (length == 0) {
      cp = 0xFFFD;
      i += invalid_run(text, i);
    } else {
      i += length;
    }
    if (cp >= 0x10000) {
      // The reverse of the pairing in from_utf16: 0x1F600 leaves 0xF600, whose upper ten bits give
      // D83D and lower ten DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

void append_debug_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::uint32_t cp;
  for (std::size_t i = 0; i < text.size();) {
    // Runs of plain ASCII, most of any text, go over in one piece.
    std::size_t plain = i;
    while (plain < text.size()) {
      const auto byte = static_cast<unsigned char>(text[plain]);
      if (byte >= 0x80 || kAsciiEscaped[byte] || byte == '"' || byte == '\\') break;
      ++plain;
    }
    if (plain > i) {
      out.append(text.substr(i, plain - i));
      i = plain;
      // Going back to the loop head repeats the bounds check, which decode needs when the plain
      // run ended the text.
      continue;
    }
    std::size_t length = decode(text, i, cp);
    if (length == 0) {
      out += kReplacement;
      i += invalid_run(text, i);
      continue;
    }
    switch (cp) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (must_escape(cp)) {
          out += "\\u{";
          // Six hex digits cover every code point. Leading zeros are skipped but the last digit
          // stays, so 0x1B would be written as 1b.
          int shift = 20;
          while (shift > 0 && ((cp >> shift) & 0xF) == 0) shift -= 4;
          for (; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
          out += '}';
        } else {
          out.append(text.substr(i, length));
        }
    }
    i += length;
  }
  out += '"';
}

}  // namespace pell::utf8
