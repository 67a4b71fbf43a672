// The text encoders of the reports on arbitrary bytes: a JSON string literal, XML
// element content (CDATA sections and line-break references) and an XML attribute value
// each parse back, by the rules of their format, to the input as the reports show it:
// ill-formed UTF-8 replaced by U+FFFD and, for XML, characters XML forbids too.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "harness/options/options.hpp"
#include "harness/reports/pieces.hpp"
#include "harness/reports/writers.hpp"
#include "pell/text/utf8.hpp"

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Writes the shortest form for the range cp falls in: U+20AC takes three bytes, 0xE0 | 2, 0x80 |
// 0x02 and 0x80 | 0x2C, which is E2 82 AC. Surrogates and values above U+10FFFF are not checked
// here; parse_json_string refuses lone surrogates and its pairs reach U+10FFFF at most.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Reads the first four characters and ignores what follows, so a caller can pass the whole rest of
// its text: "004aZ" gives 0x4A. Fewer than four characters, or a sign or space among them, give
// nullopt.
std::optional<std::uint32_t> hex4(std::string_view text) {
  if (text.size() < 4) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text.substr(0, 4)) {
    value <<= 4;
    if (c >= '0' && c <= '9')
      value |= static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      value |= static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      value |= static_cast<std::uint32_t>(c - 'A' + 10);
    else
      return std::nullopt;
  }
  return value;
}

// A JSON string literal by the grammar of RFC 8259; nullopt when it is not one.
std::optional<std::string> parse_json_string(std::string_view text) {
  // The size test also refuses a lone quote, which would otherwise count as both the opening and
  // the closing one.
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::nullopt;
  text = text.substr(1, text.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because where char is signed the bytes of multi-byte characters would be negative
    // and pass for control characters below 0x20.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '"' || byte < 0x20) return std::nullopt;
    if (byte != '\\') {
      out += text[i];
      continue;
    }
    // A backslash at the end of the body means that the final quote was escaped, so the literal
    // never closed.
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        std::optional<std::uint32_t> cp = hex4(text.substr(i + 1));
        // A low surrogate is valid only as the second half of a pair, which is consumed below, so
        // one met here stands alone.
        if (!cp || (*cp >= 0xDC00 && *cp <= 0xDFFF)) return std::nullopt;
        // Leaves i on the last hex digit; the loop's own increment then steps past it.
        i += 4;
        if (*cp >= 0xD800 && *cp <= 0xDBFF) {
          if (text.substr(i + 1, 2) != "\\u") return std::nullopt;
          const std::optional<std::uint32_t> low = hex4(text.substr(i + 3));
          if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
          // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
          // 0x1F600.
          cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
          i += 6;
        }
        append_utf8(out, *cp);
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

// Element content made only of CDATA sections and the references of the two line
// breaks; nullopt for anything else.
std::optional<std::string> parse_cdata_content(std::string_view text) {
  constexpr std::string_view kOpen = "<![CDATA[";
  std::string out;
  while (!text.empty()) {
    if (text.starts_with(kOpen)) {
      // A section ends at the first "]]>", so text holding that sequence has to be split over two
      // sections: "<![CDATA[a]]]]><![CDATA[>b]]>" yields "a]]" and then ">b". References inside a
      // section are kept as literal text, as XML does not expand them there.
      const std::size_t close = text.find("]]>", kOpen.size());
      if (close == std::string_view::npos) return std::nullopt;
      out += text.substr(kOpen.size(), close - kOpen.size());
      text.remove_prefix(close + 3);
    } else if (text.starts_with("&#xA;")) {
      out += '\n';
      text.remove_prefix(5);
    } else if (text.starts_with("&#xD;")) {
      out += '\r';
      text.remove_prefix(5);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// A double-quoted attribute value (without its quotes) that keeps every character:
// markup and white-space other than the space only as references.
std::optional<std::string> parse_attribute(std::string_view text) {
  // The text is decoded in one pass and a decoded character is never looked at again, so
  // "&amp;lt;" gives "&lt;" and not "<".
  static constexpr std::pair<std::string_view, char> references[] = {
      {"&amp;", '&'},  {"&lt;", '<'},   {"&gt;", '>'},  {"&quot;", '"'},
      {"&#xA;", '\n'}, {"&#xD;", '\r'}, {"&#x9;", '\t'}};
  std::string out;
  while (!text.empty()) {
    const char c = text.front();
    // An XML parser turns a raw tab or line break in an attribute value into a space, so the
    // original character would be lost. A raw '>' is legal and passes through.
    if (c == '<' || c == '"' || c == '\n' || c == '\r' || c == '\t') return std::nullopt;
    if (c != '&') {
      out += c;
      text.remove_prefix(1);
      continue;
    }
    bool known = false;
    for (const auto& [reference, character] : references) {
      if (text.starts_with(reference)) {
        out += character;
        text.remove_prefix(reference.size());
        known = true;
        break;
      }
    }
    // An ampersand that starts none of the listed references is refused, even where XML would
    // allow another spelling such as a decimal reference.
    if (!known) return std::nullopt;
  }
  return out;
}

// Valid UTF-8 with the characters XML 1.0 forbids (controls other than tab, line feed
// and carriage return; U+FFFE; U+FFFF) replaced by U+FFFD.
std::string xml_text(std::string_view valid) {
  // Going byte by byte is enough because the input is valid UTF-8: 0xEF can only start a
  // character, so the three-byte comparisons cannot match across two characters. The result can
  // grow, since one control byte becomes the three bytes of U+FFFD.
  std::string out;
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto byte = static_cast<unsigned char>(valid[i]);
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
      out += kReplacement;
    } else if (valid.substr(i, 3) == "\xEF\xBF\xBE" || valid.substr(i, 3) == "\xEF\xBF\xBF") {
      out += kReplacement;
      // Skips the two continuation bytes; the loop's increment covers the first byte.
      i += 2;
    } else {
      out += valid[i];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string shown = pell::utf8::lossy(input);
  fuzz::require(pell::utf8::is_valid(shown), "a repair yields UTF-8");
  // Checks both directions: well-formed input comes back unchanged, even if it already contains
  // U+FFFD, and ill-formed input must come back different.
  fuzz::require(pell::utf8::is_valid(input) == (shown == input),
                "only ill-formed input is repaired");

  const std::string json = pell::harness::reports::json_string(input);
  const std::optional<std::string> from_json = parse_json_string(json);
  fuzz::require(from_json.has_value(), "the JSON encoder writes a JSON string", json);
  // Dereferencing is fine here because the check above aborts the run when there is no value; the
  // same order is kept for both XML forms.
  fuzz::require(*from_json == shown, "a JSON string reads back as the input", json);

  // The UTF-8 repair has to come first, since xml_text relies on valid input. Both XML encoders
  // are held to this one expected text.
  const std::string expected_xml = xml_text(shown);
  const std::string cdata = pell::harness::reports::xml_cdata(input);
  // Needs its own check because parse_cdata_content accepts raw line breaks inside a section. A
  // real XML parser would read a raw carriage return as a line feed, so the round trip would not
  // be exact.
  fuzz::require(cdata.find_first_of("\r\n") == std::string::npos,
                "element content stays on one line", cdata);
  const std::optional<std::string> from_cdata = parse_cdata_content(cdata);
  fuzz::require(from_cdata.has_value(), "the CDATA encoder writes CDATA sections and references",
                cdata);
  fuzz::require(*from_cdata == expected_xml, "element content reads back as the input", cdata);

  const std::string attribute = pell::harness::reports::xml_attribute(input);
  const std::optional<std::string> from_attribute = parse_attribute(attribute);
  fuzz::require(from_attribute.has_value(), "the attribute encoder writes an attribute value",
                attribute);
  fuzz::require(*from_attribute == expected_xml, "an attribute value reads back as the input",
                attribute);
  return 0;
}
