// A checker of well-formed XML 1.0 documents without a document type declaration, as
// reports write them: one root element, matching tags, unique attributes, only the
// predefined entities and character references, comments, CDATA sections and processing
// instructions as the grammar allows them, nothing but the XML characters, in UTF-8. It
// keeps the elements, attributes and text, so a test can look into the document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/utf8_encode.hpp"

namespace test_support::xml {

// A parsed tree owns copies of its names, values and text, so it stays usable after the source
// text is gone. Elements hold their children by value.
struct Element {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;  ///< values decoded
  std::vector<Element> children;
  // Pieces on either side of a child run together: `<a>x<b/>y</a>` gives "xy" for a, with no trace
  // of where b stood.
  std::string text;  ///< the character data directly inside, CDATA and references decoded

  // Null means the attribute is absent, while an attribute written as `a=""` gives a pointer to an
  // empty string. The pointer leads into `attributes` and holds only while that vector is
  // unchanged.
  const std::string* attribute(std::string_view key) const {
    for (const auto& [name_, value] : attributes) {
      if (name_ == key) return &value;
    }
    return nullptr;
  }
  /// Children named `child`, in order.
  std::vector<const Element*> children_named(std::string_view child) const {
    // These pointers lead into `children`, so they are valid only while this element lives and its
    // child list is not altered. Only direct children are looked at, not deeper descendants.
    std::vector<const Element*> found;
    for (const Element& element : children) {
      if (element.name == child) found.push_back(&element);
    }
    return found;
  }
};

namespace detail {

// A recursive descent parser over one cursor, `at_`. The first failure is stored in `error_`, and
// the loops and callers test it to unwind without exceptions. One Reader serves one document,
// since neither field is reset for a second run.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // `error` is written only on failure. The byte given is where the cursor stood when reading
  // stopped, which can lie past the start of the faulty construct: for a wrong end tag it is after
  // the closing name.
  std::optional<Element> document(std::string& error) {
    std::optional<Element> root;
    if (check_characters()) {
      // The space test keeps a target such as `<?xml-stylesheet` out of this branch, leaving it to
      // misc() as an ordinary processing instruction.
      if (text_.substr(0, 5) == "<?xml" && text_.size() > 5 && is_space(text_[5])) {
        declaration();
      }
      misc();
      // Tested before the root because a DOCTYPE also begins with '<' and would otherwise be
      // reported as a missing element name.
      if (error_.empty() && starts("<!DOCTYPE")) fail("a document type declaration");
      if (error_.empty() && !starts("<")) fail("no root element");
      if (error_.empty()) root = element(0);
      if (error_.empty()) misc();
      if (error_.empty() && at_ != text_.size()) fail("content after the root element");
    }
    if (!error_.empty()) {
      error = error_ + " at byte " + std::to_string(at_);
      return std::nullopt;
    }
    return root;
  }

 private:
  static constexpr int kMaxDepth = 256;

  std::string_view text_;
  std::size_t at_ = 0;
  std::string error_;

  // Keeps the first reason, so a later failure during unwinding cannot hide it. It does not stop
  // the parse: the caller has to return or test `error_`.
  void fail(std::string why) {
    if (error_.empty()) error_ = std::move(why);
  }
  bool more() const { return at_ < text_.size(); }
  // '\0' can stand for the end because check_characters() has already rejected a NUL in the text.
  char peek() const { return more() ? text_[at_] : '\0'; }
  // Near the end substr gives a shorter piece, which compares unequal. It throws if `at_` is past
  // the size, so the cursor must never move beyond the end.
  bool starts(std::string_view prefix) const { return text_.substr(at_, prefix.size()) == prefix; }
  bool take(std::string_view prefix) {
    if (!starts(prefix)) return false;
    at_ += prefix.size();
    return true;
  }
  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  bool skip_space() {
    const std::size_t start = at_;
    while (more() && is_space(peek())) ++at_;
    return at_ > start;
  }

  // The whole text must be UTF-8 and hold only XML characters.
  bool check_characters() {
    while (at_ < text_.size()) {
      const auto lead = static_cast<unsigned char>(text_[at_]);
      std::size_t length = 1;
      std::uint32_t code = lead;
      std::uint32_t least = 0;
      if (lead >= 0x80) {
        // 0x80 to 0xBF are continuation bytes, 0xC0 and 0xC1 could start only overlong forms, and
        // leads from 0xF5 would pass U+10FFFF, so all of these fall through to the error.
        if (lead >= 0xC2 && lead <= 0xDF) {
          length = 2;
          least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
          length = 3;
          least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
          length = 4;
          least = 0x10000;
        } else {
          fail("a byte that is not UTF-8");
          return false;
        }
        if (text_.size() - at_ < length) {
          fail("a cut UTF-8 sequence");
          return false;
        }
        // The mask leaves the payload bits of the lead: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
        // For E2 82 AC, the code goes 0x2, 0x82, 0x20AC.
        code = lead & (0x7Fu >> length);
        for (std::size_t i = 1; i < length; ++i) {
          const auto next = static_cast<unsigned char>(text_[at_ + i]);
          if ((next & 0xC0) != 0x80) {
            fail("a byte that is not UTF-8");
            return false;
          }
          code = (code << 6) | (next & 0x3F);
        }
        // E0 80 AF decodes to 0x2F, which is below 0x800 and so must not take three bytes.
        if (code < least) {
          fail("an overlong UTF-8 sequence");
          return false;
        }
      }
      // Also catches what the lead ranges let through: surrogates, such as ED A0 80 for U+D800,
      // and F4 90 80 80, which is U+110000.
      if (!is_char(code)) {
        fail("a character XML does not allow");
        return false;
      }
      at_ += length;
    }
    // Rewinds for the real parse. On failure the cursor is left at the offending sequence so that
    // the error can report it.
    at_ = 0;
    return true;
  }

  static bool is_char(std::uint32_t code) {
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
  }
  // ASCII by the grammar; anything beyond ASCII is taken as a name character.
  static bool is_name_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
           static_cast<unsigned char>(c) >= 0x80;
  }
  static bool is_name_char(char c) {
    return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
  }

  // Returns an empty string only together with an error. Multibyte characters are never split,
  // since every byte from 0x80 up counts as a name character.
  std::string name() {
    const std::size_t start = at_;
    if (!is_name_start(peek())) {
      fail("a name expected");
      return {};
    }
    while (more() && is_name_char(peek())) ++at_;
    return std::string(text_.substr(start, at_ - start));
  }

  // `<?xml version="1.0" ...?>`: version first, then encoding and standalone if present.
  void declaration() {
    at_ = 5;
    std::vector<std::string> seen;
    while (error_.empty()) {
      // Space is optional before the closing `?>` but required before each item, so its presence
      // is remembered until it is known which of the two follows.
      const bool spaced = skip_space();
      if (take("?>")) break;
      if (!spaced) return fail("no space between declaration items");
      const std::string key = name();
      if (!error_.empty()) return;
      std::string value;
      if (!equals_and_value(value)) return;
      // Only the names are checked afterwards; the values are parsed for their syntax and dropped.
      seen.push_back(key);
    }
    if (seen.empty() || seen.front() != "version") return fail("a declaration without a version");
    for (std::size_t i = 1; i < seen.size(); ++i) {
      if (seen[i] != "encoding" && seen[i] != "standalone") return fail("a bad declaration item");
    }
  }

  bool equals_and_value(std::string& value) {
    skip_space();
    if (!take("=")) {
      fail("no '=' after an attribute name");
      return false;
    }
    skip_space();
    const char quote = peek();
    if (quote != '"' && quote != '\'') {
      fail("an unquoted attribute value");
      return false;
    }
    ++at_;
    for (;;) {
      if (!more()) {
        fail("an unterminated attribute value");
        return false;
      }
      const char c = peek();
      // Only the opening kind of quote ends the value, so `"it's"` keeps its apostrophe.
      if (c == quote) {
        ++at_;
        return true;
      }
      if (c == '<') {
        fail("'<' in an attribute value");
        return false;
      }
      if (c == '&') {
        // reference() moves the cursor past the ';' itself, hence no step here. A '<' written as
        // `&lt;` is appended decoded and never meets the check above.
        if (!reference(value)) return false;
        continue;
      }
      value += c;
      ++at_;
    }
  }

  bool reference(std::string& out) {
    ++at_;  // '&'
    if (take("#")) {
      // Only a lowercase x marks hexadecimal; `&#X41;` fails at the X as a bad digit.
      const bool hex = take("x");
      std::uint32_t code = 0;
      std::size_t digits = 0;
      for (; more() && peek() != ';'; ++at_, ++digits) {
        const char c = peek();
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
          digit = static_cast<std::uint32_t>(c - '0');
        } else if (hex && c >= 'a' && c <= 'f') {
          digit = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (hex && c >= 'A' && c <= 'F') {
          digit = static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
          fail("a bad digit in a character reference");
          return false;
        }
        code = code * (hex ? 16 : 10) + digit;
        // Checking after each digit keeps the next step within 32 bits: at most 0x10FFFF * 16 +
        // 15. For `&#x41;` the code goes 4, then 65, which is 'A'.
        if (code > 0x10FFFF) {
          fail("a character reference past U+10FFFF");
          return false;
        }
      }
      // Rejects `&#;`, a reference cut off by the end of the text, and codes such as `&#0;` that
      // XML forbids even when escaped.
      if (digits == 0 || !take(";") || !is_char(code)) {
        fail("a bad character reference");
        return false;
      }
      test_support::append_utf8(out, code);
      return true;
    }
    // The ';' is part of each entry, so `&lt` without it matches nothing.
    static const std::pair<std::string_view, char> predefined[] = {
        {"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"quot;", '"'}, {"apos;", '\''}};
    for (const auto& [entity, c] : predefined) {
      if (take(entity)) {
        out += c;
        return true;
      }
    }
    fail("an undeclared entity or a bare '&'");
    return false;
  }

  // Comments, processing instructions and spaces, as allowed around the root.
  void misc() {
    // Stops without an error at the first thing it does not know, leaving document() to judge
    // whether that is allowed there.
    while (error_.empty()) {
      skip_space();
      if (starts("<!--")) {
        comment();
      } else if (starts("<?")) {
        processing_instruction();
      } else {
        return;
      }
    }
  }

  void comment() {
    at_ += 4;
    // The first "--" has to be the start of the terminator, so `<!-- a -- b -->` fails at the
    // inner one.
    const std::size_t end = text_.find("--", at_);
    if (end == std::string_view::npos) return fail("an unterminated comment");
    at_ = end;
    if (!take("-->")) fail("'--' inside a comment");
  }

  void processing_instruction() {
    at_ += 2;
    const std::string target = name();
    if (!error_.empty()) return;
    // Setting bit 0x20 folds ASCII case, so "XML" and "Xml" are refused too. The length test
    // leaves longer targets beginning with xml alone.
    if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' &&
        (target[2] | 0x20) == 'l') {
      return fail("an XML declaration that is not at the start");
    }
    if (!skip_space() && !starts("?>")) return fail("a bad processing instruction target");
    const std::size_t end = text_.find("?>", at_);
    if (end == std::string_view::npos) return fail("an unterminated processing instruction");
    at_ = end + 2;
  }

  Element element(int depth) {
    Element parsed;
    // element() and content() call each other once per nesting level; the limit bounds the stack
    // use. The root is depth 0, so depth 256 still parses and 257 fails.
    if (depth > kMaxDepth) {
      fail("elements nested too deep");
      return parsed;
    }
    ++at_;  // '<'
    parsed.name = name();
    for (;;) {
      if (!error_.empty()) return parsed;
      const bool spaced = skip_space();
      if (take("/>")) return parsed;
      if (take(">")) break;
      // Refuses `<a b="1"c="2">`, while `<a b="1">` and `<a/>` need no space because the tag ends
      // were tried first.
      if (!spaced) {
        fail("no space before an attribute");
        return parsed;
      }
      std::string key = name();
      if (!error_.empty()) return parsed;
      // Names are compared as written, prefix included, with no namespace lookup.
      if (parsed.attribute(key) != nullptr) {
        fail("the attribute " + key + " twice");
        return parsed;
      }
      std::string value;
      if (!equals_and_value(value)) return parsed;
      parsed.attributes.emplace_back(std::move(key), std::move(value));
    }
    // On an error the partly filled element is still returned; document() discards it because
    // `error_` is set.
    content(parsed, depth);
    return parsed;
  }

  // Reads up to and including the parent's end tag. The specific openings are tested before the
  // plain "<", which would otherwise take them for a child element.
  void content(Element& parent, int depth) {
    while (error_.empty()) {
      if (!more()) return fail("no end tag for <" + parent.name + ">");
      if (take("</")) {
        const std::string closing = name();
        skip_space();
        if (!error_.empty()) return;
        if (closing != parent.name) return fail("</" + closing + "> closes <" + parent.name + ">");
        if (!take(">")) fail("a bad end tag");
        return;
      }
      if (take("<![CDATA[")) {
        const std::size_t end = text_.find("]]>", at_);
        if (end == std::string_view::npos) return fail("an unterminated CDATA section");
        // Copied raw: `&amp;` inside CDATA stays five characters.
        parent.text.append(text_.substr(at_, end - at_));
        at_ = end + 3;
      } else if (starts("<!--")) {
        comment();
      } else if (starts("<?")) {
        processing_instruction();
      } else if (starts("<")) {
        parent.children.push_back(element(depth + 1));
      } else if (peek() == '&') {
        // The result can be ignored, as a failure sets `error_` and ends the loop.
        reference(parent.text);
      } else {
        if (starts("]]>")) return fail("']]>' in character data");
        parent.text += peek();
        ++at_;
      }
    }
  }
};

}  // namespace detail

/// The root element of `text`, which must be a well-formed document; nullopt, with
/// `error` set to what is wrong and where, otherwise.
inline std::optional<Element> parse(std::string_view text, std::string& error) {
  return detail::Reader(text).document(error);
}

}  // namespace test_support::xml
