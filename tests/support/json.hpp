// A strict reader of JSON texts (RFC 8259), for checking machine-readable reports: it
// refuses what lenient readers let through (trailing commas, leading zeros, raw control
// characters in strings, lone surrogates, bytes that are not UTF-8, repeated keys,
// anything after the value) and says where and why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/utf8_encode.hpp"

namespace test_support::json {

// Turns a text into a tree of values by recursive descent and answers lookups in that tree. parse
// hands the text to a Reader, whose document skips leading space, reads one value through
// parse_value and then insists on the end of the text. The reading methods share one cursor, at_,
// and one error, error_, so the position reported is where reading stopped. A failure is recorded
// by fail and travels up the recursion as nullopt.
struct Member;

// The parser fills just the field that fits kind, so find on an array or a string walks an empty
// members and returns null. Member is still incomplete here, which std::vector allows, but
// functions that look inside one must be defined after it.
struct Value {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;  ///< a string's decoded UTF-8, or a number's literal
  std::vector<Value> items;
  std::vector<Member> members;  ///< in document order

  /// The member named `key` of an object; null when absent or not an object.
  const Value* find(std::string_view key) const;
  /// The member's text when it is a string, else nullopt.
  std::optional<std::string> string_at(std::string_view key) const;
  /// The member's value when it is a non-negative integer, else nullopt.
  std::optional<std::uint64_t> count_at(std::string_view key) const;
};

struct Member {
  std::string name;
  Value value;
};

// The pointer refers into members, so it dies with this Value or when that vector changes.
inline const Value* Value::find(std::string_view key) const {
  for (const Member& member : members) {
    if (member.name == key) return &member.value;
  }
  return nullptr;
}

inline std::optional<std::string> Value::string_at(std::string_view key) const {
  const Value* value = find(key);
  if (value == nullptr || value->kind != Kind::String) return std::nullopt;
  return value->text;
}

// Works on the literal, not on its numeric value: "120" builds 1, 12, 120, while "-1", "1.0" and
// "1e3" stop at their first non-digit and give nullopt.
inline std::optional<std::uint64_t> Value::count_at(std::string_view key) const {
  const Value* value = find(key);
  if (value == nullptr || value->kind != Kind::Number || value->text.empty()) return std::nullopt;
  std::uint64_t count = 0;
  for (const char c : value->text) {
    if (c < '0' || c > '9') return std::nullopt;
    count = count * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return count;
}

namespace detail {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Writes error only on failure. For "1 x" the value ends at byte 1, the space is skipped, and
  // the result is "text after the value at byte 2".
  std::optional<Value> document(std::string& error) {
    skip_space();
    std::optional<Value> value = parse_value(0);
    if (value) {
      skip_space();
      if (at_ != text_.size()) fail("text after the value");
    }
    // Tests error_ rather than value, because text after a good value is a failure that leaves
    // value set.
    if (!error_.empty()) {
      error = error_ + " at byte " + std::to_string(at_);
      return std::nullopt;
    }
    return value;
  }

 private:
  // Bounds the recursion, and so the call stack. The outermost value has depth 0, so 65 nested
  // arrays are accepted when the innermost is empty, and a 66th is refused.
  static constexpr int kMaxDepth = 64;

  std::string_view text_;
  std::size_t at_ = 0;
  std::string error_;

  // Returns nullopt_t, which converts to whichever optional the caller returns. The first message
  // is kept.
  std::nullopt_t fail(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    return std::nullopt;
  }
  bool more() const { return at_ < text_.size(); }
  // The end of the text reads as '\0', which matches no JSON token, so callers can compare without
  // checking more(). A real NUL byte looks the same, hence the more() tests in take and
  // parse_string.
  char peek() const { return more() ? text_[at_] : '\0'; }
  bool take(char c) {
    if (peek() != c || !more()) return false;
    ++at_;
    return true;
  }
  void skip_space() {
    while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++at_;
  }
  // Compares a prefix only: "truex" yields true, and the caller then refuses the 'x'. The cursor
  // stays put on a mismatch.
  bool take_word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  std::optional<Value> parse_value(int depth) {
    if (depth > kMaxDepth) return fail("nesting too deep");
    Value value;
    switch (peek()) {
      case '{':
        return parse_object(depth);
      case '[':
        return parse_array(depth);
      case '"': {
        std::optional<std::string> text = parse_string();
        if (!text) return std::nullopt;
        value.kind = Value::Kind::String;
        value.text = std::move(*text);
        return value;
      }
      case 't':
      case 'f':
        value.kind = Value::Kind::Bool;
        value.boolean = peek() == 't';
        if (!take_word(value.boolean ? "true" : "false")) return fail("a misspelt literal");
        return value;
      case 'n':
        if (!take_word("null")) return fail("a misspelt literal");
        return value;
      default:
        // Everything else lands here, including the end of the text and a stray ']', which
        // parse_number reports as "no value".
        return parse_number();
    }
  }

  std::optional<Value> parse_object(int depth) {
    ++at_;  // '{'
    Value object;
    object.kind = Value::Kind::Object;
    skip_space();
    if (take('}')) return object;
    for (;;) {
      skip_space();
      if (peek() != '"') return fail("an object key that is not a string");
      std::optional<std::string> key = parse_string();
      if (!key) return std::nullopt;
      if (object.find(*key) != nullptr) return fail("the key \"" + *key + "\" twice");
      skip_space();
      if (!take(':')) return fail("no ':' after an object key");
      skip_space();
      std::optional<Value> member = parse_value(depth + 1);
      if (!member) return std::nullopt;
      object.members.push_back({std::move(*key), std::move(*member)});
      skip_space();
      if (take('}')) return object;
      if (!take(',')) return fail("no ',' or '}' after an object member");
    }
  }

  std::optional<Value> parse_array(int depth) {
    ++at_;  // '['
    Value array;
    array.kind = Value::Kind::Array;
    skip_space();
    if (take(']')) return array;
    // After a comma the loop demands another item, which is what refuses "[1,]".
    for (;;) {
      skip_space();
      std::optional<Value> item = parse_value(depth + 1);
      if (!item) return std::nullopt;
      array.items.push_back(std::move(*item));
      skip_space();
      if (take(']')) return array;
      if (!take(',')) return fail("no ',' or ']' after an array item");
    }
  }

  std::optional<Value> parse_number() {
    const std::size_t start = at_;
    const auto digits = [this] {
      const std::size_t first = at_;
      while (more() && peek() >= '0' && peek() <= '9') ++at_;
      return at_ > first;
    };
    take('-');
    // A leading 0 must stand alone: "0.5" goes on to the decimal point, "01" is refused.
    if (take('0')) {
      if (peek() >= '0' && peek() <= '9') return fail("a number with a leading zero");
    } else if (!digits()) {
      return fail(start == at_ ? "no value" : "a '-' without digits");
    }
    if (take('.') && !digits()) return fail("no digits after a decimal point");
    if (take('e') || take('E')) {
      if (!take('+')) take('-');
      if (!digits()) return fail("no digits in an exponent");
    }
    Value number;
    number.kind = Value::Kind::Number;
    // Keeps the literal as written, so no precision is lost to a conversion.
    number.text = std::string(text_.substr(start, at_ - start));
    return number;
  }

  // Expects the cursor just past the 'u'. For "00e9" the code grows 0, 0, 0xE, 0xE9.
  std::optional<std::uint32_t> hex4() {
    if (text_.size() - at_ < 4) return fail("a short \\u escape");
    std::uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      code <<= 4;
      if (c >= '0' && c <= '9') {
        code |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        code |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        code |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return fail("a \\u escape with a non-hex digit");
      }
    }
    return code;
  }

  // One UTF-8 sequence copied as it is: no overlong forms, surrogates or values past
  // U+10FFFF.
  bool copy_utf8(std::string& out) {
    const auto lead = static_cast<unsigned char>(text_[at_]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    std::uint32_t least = 0;
    // 0xC0 and 0xC1 could only begin overlong forms, and leads above 0xF4 only values past the
    // Unicode range.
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
      return false;
    }
    // Keeps the lead's payload bits: the mask is 0x1F for two bytes, 0x0F for three, 0x07 for
    // four.
    code = lead & (0x7Fu >> length);
    if (text_.size() - at_ < length) return false;
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(text_[at_ + i]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // The lead alone does not settle validity: E0 80 80 decodes to 0, below 0x800, and ED A0 80 to
    // the surrogate 0xD800. The cursor has not moved yet, so the error points at the sequence's
    // first byte.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    out.append(text_.substr(at_, length));
    at_ += length;
    return true;
  }

  std::optional<std::string> parse_string() {
    ++at_;  // '"'
    std::string out;
    for (;;) {
      if (!more()) return fail("an unterminated string");
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++at_;
        return out;
      }
      if (c < 0x20) return fail("a raw control character in a string");
      if (c >= 0x80) {
        if (!copy_utf8(out)) return fail("a string that is not UTF-8");
        continue;
      }
      ++at_;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      // A backslash that ends the text gives '\0' and is refused as an unknown escape.
      const char escape = more() ? text_[at_++] : '\0';
      switch (escape) {
        case '"':
        case '\\':
        case '/':
          out += escape;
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
          std::optional<std::uint32_t> code = hex4();
          if (!code) return std::nullopt;
          if (*code >= 0xDC00 && *code <= 0xDFFF) return fail("a lone low surrogate");
          // A high surrogate needs a second escape right behind it; each half supplies ten bits.
          // D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          if (*code >= 0xD800 && *code <= 0xDBFF) {
            if (!take('\\') || !take('u')) return fail("a lone high surrogate");
            std::optional<std::uint32_t> low = hex4();
            if (!low) return std::nullopt;
            if (*low < 0xDC00 || *low > 0xDFFF) return fail("a high surrogate without its low");
            *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
          }
          test_support::append_utf8(out, *code);
          break;
        }
        default:
          return fail("an unknown escape");
      }
    }
  }
};

}  // namespace detail

/// The value of `text`, which must be exactly one JSON text; nullopt, with `error` set to
/// what is wrong and where, otherwise.
inline std::optional<Value> parse(std::string_view text, std::string& error) {
  return detail::Reader(text).document(error);
}

}  // namespace test_support::json
