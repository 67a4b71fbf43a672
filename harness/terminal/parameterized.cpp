// Expanding parameterized strings of terminal descriptions (the "%" language).
#include <cstdint>
#include <string>
#include <vector>

#include "harness/terminal/terminal.hpp"

namespace pell::harness {
namespace {

// Arithmetic wraps like the 32-bit ints of the C implementations instead of
// overflowing; strings in descriptions are untrusted.
std::int32_t wrap(std::int64_t value) {
  // Keeps the low 32 bits and reads them as signed: 2147483647 + 1 arrives as 2147483648 and
  // leaves as -2147483648.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

// What formatted() has parsed from one code. A precision of -1 means none was given, which differs
// from 0: only a given precision limits text, sets a minimum digit count or turns zero fill off.
struct Format {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  bool zero = false;
  int width = 0;
  int precision = -1;
  char conversion = 'd';
};

// Fills body up to the width and never shortens it. The first prefix_length bytes are a sign or
// "0x", and zeros must go behind them: "-5" with width 4 and prefix length 1 becomes "-005". Left
// alignment wins over zero fill.
std::string pad(std::string body, const Format& format, std::size_t prefix_length) {
  const auto width = static_cast<std::size_t>(format.width);
  if (body.size() >= width) return body;
  const std::size_t fill = width - body.size();
  if (format.left) return body + std::string(fill, ' ');
  if (format.zero) return body.insert(prefix_length, fill, '0');
  return std::string(fill, ' ') + body;
}

// printf's rules for one integer conversion of a 32-bit int.
std::string format_number(std::int32_t value, const Format& format) {
  std::string digits;
  std::string prefix;
  if (format.conversion == 'd') {
    // Widened first because -(-2147483648) does not fit in 32 bits.
    const std::int64_t wide = value;
    std::uint64_t magnitude =
        wide < 0 ? static_cast<std::uint64_t>(-wide) : static_cast<std::uint64_t>(wide);
    if (wide < 0) {
      prefix = "-";
    } else if (format.plus) {
      prefix = "+";
    } else if (format.space) {
      prefix = " ";
    }
    // The loop runs at least once, so 0 still yields the digit "0".
    do {
      digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
      magnitude /= 10;
    } while (magnitude != 0);
  } else {
    // Octal and hexadecimal print the two's complement bits, without a sign: -1 in hexadecimal is
    // "ffffffff".
    std::uint32_t bits = static_cast<std::uint32_t>(value);
    const unsigned base = format.conversion == 'o' ? 8 : 16;
    const char* alphabet = format.conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    // Noted before the loop below divides bits down to zero; a zero value gets no "0x".
    const bool nonzero = bits != 0;
    do {
      digits.insert(digits.begin(), alphabet[bits % base]);
      bits /= base;
    } while (bits != 0);
    if (format.alternate && format.conversion != 'o' && nonzero)
      prefix = format.conversion == 'X' ? "0X" : "0x";
  }
  // With precision 0 the value 0 prints no digits at all, though a sign and the width still apply.
  if (format.precision == 0 && digits == "0") digits.clear();
  // Precision is a minimum digit count: 5 with precision 3 becomes "005".
  if (format.precision > 0 && digits.size() < static_cast<std::size_t>(format.precision)) {
    digits.insert(0, static_cast<std::size_t>(format.precision) - digits.size(), '0');
  }
  // Octal's "#" promises a leading zero. One is added only if the precision has not already
  // supplied it, and it also brings back the "0" that precision 0 cleared.
  if (format.alternate && format.conversion == 'o' && (digits.empty() || digits[0] != '0'))
    digits.insert(0, "0");
  Format padding = format;
  // A given precision turns zero fill into spaces: 7 with the 0 flag, width 5 and precision 3
  // gives "  007".
  padding.zero = format.zero && format.precision < 0;
  return pad(prefix + digits, padding, prefix.size());
}

// Precision cuts the text, counted in bytes, before the width pads it: "hello" with width 6 and
// precision 3 gives "   hel". The 0 flag has no effect on text.
std::string format_text(const std::string& value, const Format& format) {
  std::string body = value;
  if (format.precision >= 0 && body.size() > static_cast<std::size_t>(format.precision)) {
    body.resize(static_cast<std::size_t>(format.precision));
  }
  Format padding = format;
  padding.zero = false;
  return pad(std::move(body), padding, 0);
}

// A small stack machine: codes push parameters, constants and variables, operators replace their
// operands by a result, and output codes pop what they print. The source text and the variables
// belong to the caller and must outlive the object. run() moves the result out, so one object
// serves one expansion.
class Expander {
 public:
  Expander(std::string_view source, std::span<const TermParam> params, TermVariables& variables)
      : source_(source), variables_(variables) {
    // Parameters past the ninth are ignored, and those not given stay the number 0. Working on
    // copies lets %i change them without touching the caller's values.
    for (std::size_t i = 0; i < params_.size() && i < params.size(); ++i) params_[i] = params[i];
    // Statics are left alone, so a value stored by one expansion can be read by the next one that
    // uses the same variables.
    for (auto& variable : variables_.dynamics) variable = std::int32_t{0};
  }

  Expansion run() {
    while (pos_ < source_.size()) {
      const char c = source_[pos_++];
      if (c != '%') {
        out_.push_back(c);
        continue;
      }
      // The first failure ends the expansion, and the output gathered so far is dropped.
      if (!step()) return {std::nullopt, std::move(error_)};
    }
    return {std::move(out_), {}};
  }

 private:
  // Returns false so that a caller can record the reason and give up in one statement.
  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  bool at_end() const { return pos_ >= source_.size(); }

  // On an empty stack the target keeps its old value.
  bool pop(TermParam& value) {
    if (stack_.empty()) return fail("stack underflow");
    value = std::move(stack_.back());
    stack_.pop_back();
    return true;
  }

  // An item of the wrong type has already left the stack when this fails, which does no harm
  // because a failure ends the expansion.
  bool pop_number(std::int32_t& value) {
    TermParam item;
    if (!pop(item)) return false;
    if (const auto* number = std::get_if<std::int32_t>(&item)) {
      value = *number;
      return true;
    }
    return fail("a string where a number is expected");
  }

  bool pop_string(std::string& value) {
    TermParam item;
    if (!pop(item)) return false;
    if (auto* text = std::get_if<std::string>(&item)) {
      value = std::move(*text);
      return true;
    }
    return fail("a number where a string is expected");
  }

  void push(std::int32_t value) { stack_.emplace_back(value); }

  // One "%" code; the "%" is already consumed.
  bool step() {
    if (at_end()) return fail("\"%\" at the end of the string");
    const char code = source_[pos_++];
    switch (code) {
      case '%':
        out_.push_back('%');
        return true;
      case 'c': {
        std::int32_t value = 0;
        if (!pop_number(value)) return false;
        // Only the low byte is sent: 321 comes out as 65, "A".
        out_.push_back(static_cast<char>(static_cast<unsigned char>(value)));
        return true;
      }
      case 'p': {
        if (at_end() || source_[pos_] < '1' || source_[pos_] > '9')
          return fail("bad parameter number after %p");
        // "1" to "9" map to indexes 0 to 8, exactly the size of params_.
        stack_.push_back(params_[static_cast<std::size_t>(source_[pos_++] - '1')]);
        return true;
      }
      case 'P':
      case 'g': {
        if (at_end()) return fail("missing variable name");
        const char name = source_[pos_++];
        TermParam* slot = nullptr;
        if (name >= 'a' && name <= 'z') {
          slot = &variables_.dynamics[static_cast<std::size_t>(name - 'a')];
        } else if (name >= 'A' && name <= 'Z') {
          slot = &variables_.statics[static_cast<std::size_t>(name - 'A')];
        } else {
          return fail("bad variable name");
        }
        // %g copies the variable and leaves it set, while %P moves the top of the stack into it,
        // number or string alike.
        if (code == 'g') {
          stack_.push_back(*slot);
          return true;
        }
        return pop(*slot);
      }
      case '\'': {
        // Both the character and its closing quote must be there. The character itself may be
        // anything, even a quote or "%", and is pushed as 0 to 255.
        if (pos_ + 1 >= source_.size() || source_[pos_ + 1] != '\'')
          return fail("bad character constant");
        push(static_cast<unsigned char>(source_[pos_]));
        pos_ += 2;
        return true;
      }
      case '{': {
        std::int64_t value = 0;
        bool any = false;
        while (!at_end() && source_[pos_] >= '0' && source_[pos_] <= '9') {
          value = value * 10 + (source_[pos_++] - '0');
          // Tested after every digit, so the 64-bit value cannot overflow however long the
          // constant is. 2147483647 passes and 2147483648 is refused; there is no form for a
          // negative constant.
          if (value > INT32_MAX) return fail("integer constant too large");
          any = true;
        }
        if (!any || at_end() || source_[pos_] != '}') return fail("bad integer constant");
        ++pos_;
        push(static_cast<std::int32_t>(value));
        return true;
      }
      case 'l': {
        std::string text;
        if (!pop_string(text)) return false;
        push(wrap(static_cast<std::int64_t>(text.size())));
        return true;
      }
      case '+':
      case '-':
      case '*':
      case '/':
      case 'm':
      case '&':
      case '|':
      case '^':
      case '=':
      case '>':
      case '<':
      case 'A':
      case 'O':
        return binary(code);
      case '!':
      case '~': {
        std::int32_t value = 0;
        if (!pop_number(value)) return false;
        // "!" is logical and "~" is bitwise: 5 becomes 0 with the first and -6 with the second.
        push(code == '!' ? (value == 0 ? 1 : 0) : ~value);
        return true;
      }
      case 'i':
        // Turns positions counted from 0 into positions counted from 1. It affects later %p codes
        // only, since values already pushed are copies, and string parameters stay as they are.
        for (std::size_t i = 0; i < 2; ++i) {
          if (auto* number = std::get_if<std::int32_t>(&params_[i]))
            *number = wrap(std::int64_t{*number} + 1);
        }
        return true;
      case '?':
      // These only mark where a conditional begins and ends, so running over them does nothing;
      // skip() is what looks for them.
      case ';':
        return true;
      case 't': {
        std::int32_t condition = 0;
        if (!pop_number(condition)) return false;
        // After a jump past %e the else-part runs like ordinary text. That is how else-if chains
        // work: the else-part computes a new condition, and its own %t may jump on to the next %e.
        if (condition == 0) skip_to_else_or_end();
        return true;
      }
      case 'e':
        // Reached by the end of a then-part: the rest of the conditional is skipped.
        skip_to_end();
        return true;
      default:
        // Steps back so that formatted() sees the whole code, and guarantees it at least one
        // character to read.
        --pos_;
        return formatted();
    }
  }

  bool binary(char op) {
    std::int32_t right = 0;
    std::int32_t left = 0;
    // The right operand was pushed last and so comes off first: "%{7}%{2}%-" computes 7 - 2.
    if (!pop_number(right) || !pop_number(left)) return false;
    // In 64 bits no operation below can overflow, not even -2147483648 / -1; wrap() then brings
    // the result back to 32 bits.
    const std::int64_t a = left;
    const std::int64_t b = right;
    std::int64_t result = 0;
    switch (op) {
      case '+':
        result = a + b;
        break;
      case '-':
        result = a - b;
        break;
      case '*':
        result = a * b;
        break;
      // Division by zero gives 0, as the curses implementations do.
      case '/':
        result = b == 0 ? 0 : a / b;
        break;
      case 'm':
        result = b == 0 ? 0 : a % b;
        break;
      case '&':
        result = a & b;
        break;
      case '|':
        result = a | b;
        break;
      case '^':
        result = a ^ b;
        break;
      case '=':
        result = a == b;
        break;
      case '>':
        result = a > b;
        break;
      case '<':
        result = a < b;
        break;
      case 'A':
        result = a != 0 && b != 0;
        break;
      // Only "O" gets here, because step() passes on no other code.
      default:
        result = a != 0 || b != 0;
        break;
    }
    push(wrap(result));
    return true;
  }

  // %[[:]flags][width[.precision]][doxXs]
  bool formatted() {
    Format format;
    // "-" and "+" right after "%" are operators, so as flags they need the colon: "%:-5d" aligns
    // left in five columns.
    bool colon = false;
    if (source_[pos_] == ':') {
      colon = true;
      ++pos_;
    }
    while (!at_end()) {
      const char flag = source_[pos_];
      if (flag == '#') {
        format.alternate = true;
      } else if (flag == ' ') {
        format.space = true;
      } else if (flag == '0') {
        format.zero = true;
      } else if (colon && flag == '-') {
        format.left = true;
      } else if (colon && flag == '+') {
        format.plus = true;
      } else {
        break;
      }
      ++pos_;
    }
    if (!read_count(format.width)) return false;
    if (!at_end() && source_[pos_] == '.') {
      ++pos_;
      // A "." without digits means precision 0, because read_count() leaves its target alone when
      // it finds none.
      format.precision = 0;
      if (!read_count(format.precision)) return false;
    }
    if (at_end()) return fail("unfinished format");
    format.conversion = source_[pos_++];
    switch (format.conversion) {
      case 'd':
      case 'o':
      case 'x':
      case 'X': {
        std::int32_t value = 0;
        if (!pop_number(value)) return false;
        out_ += format_number(value, format);
        return true;
      }
      case 's': {
        std::string text;
        if (!pop_string(text)) return false;
        out_ += format_text(text, format);
        return true;
      }
      default:
        return fail(std::string("unknown code %") + format.conversion);
    }
  }

  // Finding no digits is a success that keeps the caller's default.
  bool read_count(int& value) {
    std::int64_t count = 0;
    bool any = false;
    while (!at_end() && source_[pos_] >= '0' && source_[pos_] <= '9') {
      count = count * 10 + (source_[pos_++] - '0');
      // A width this large is no terminal's; refusing it bounds the output.
      if (count > 4096) return fail("width or precision too large");
      any = true;
    }
    if (any) value = static_cast<int>(count);
    return true;
  }

  // From after a false %t: to just past the %e or %; of the same conditional.
  void skip_to_else_or_end() { skip(true); }
  // From a %e met while running a then-part: to just past the matching %;.
  void skip_to_end() { skip(false); }

  // Scans without running anything, so skipped codes are neither checked nor allowed to touch the
  // stack. Depth counts nested %? codes, whose %e and %; must not end the outer search. If the
  // source ends first, the expansion simply ends there too.
  void skip(bool stop_at_else) {
    int depth = 0;
    while (pos_ < source_.size()) {
      if (source_[pos_++] != '%' || pos_ >= source_.size()) continue;
      // The character after "%" is consumed with it, so in "%%e" the "e" is plain text and not an
      // else.
      const char code = source_[pos_++];
      if (code == '?') {
        ++depth;
      } else if (code == ';') {
        if (depth == 0) return;
        --depth;
      } else if (code == 'e' && depth == 0 && stop_at_else) {
        return;
      } else if (code == '\'' && pos_ + 1 < source_.size()) {
        pos_ += 2;  // a quoted character might be "%" or "?"
      }
    }
  }

  std::string_view source_;
  TermVariables& variables_;
  std::array<TermParam, 9> params_{};
  std::vector<TermParam> stack_;
  std::string out_;
  // Index of the next unread byte of source_; the parsing methods all advance this one position.
  std::size_t pos_ = 0;
  std::string error_;
};

}  // namespace

Expansion expand_parameterized(std::string_view source, std::span<const TermParam> params,
                               TermVariables& variables) {
  // A new Expander for each call, so `variables` is all that carries over between expansions.
  return Expander(source, params, variables).run();
}

std::string strip_padding(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // compare() stops at the end of the text, so a final "$" is simply no match.
    if (text.compare(pos, 2, "$<") == 0) {
      // $< digits [. digit] [*] [/] >, as the delay-aware writers read it.
      std::size_t at = pos + 2;
      // Digits on both sides of the dot count together: "$<.5>" is a marker, "$<>" is not.
      std::size_t digits = 0;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at, ++digits;
      if (at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at, ++digits;
      }
      while (at < text.size() && (text[at] == '*' || text[at] == '/')) ++at;
      if (digits > 0 && at < text.size() && text[at] == '>') {
        pos = at + 1;
        continue;
      }
    }
    // Of a malformed marker only the "$" is copied before scanning goes on, so a good marker right
    // behind it is still found: "$<$<5>" leaves "$<".
    out.push_back(text[pos++]);
  }
  return out;
}

}  // namespace pell::harness
