// Finding the options of the command line in the argument vector.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "harness/options/command_line.hpp"
#include "pell/text/utf8.hpp"

namespace pell::harness::options_detail {

namespace {

// Walks the argument vector once from index 1 and sorts each argument into an option occurrence or
// a free argument. Names are looked up in option_table, and each occurrence appends a value to the
// list at its option's id in found.given, an empty string for an option that takes nothing. An
// unknown name or a missing value ends the walk at once. Repeats are checked only after it, so an
// unknown option is reported ahead of an earlier duplicate.
const OptionSpec* find_long(std::string_view name) {
  for (const OptionSpec& spec : option_table) {
    if (!spec.long_name.empty() && spec.long_name == name) return &spec;
  }
  return nullptr;
}

const OptionSpec* find_short(std::string_view letter) {
  // The size is in bytes, so a multi-byte character matches no short name.
  if (letter.size() != 1) return nullptr;
  for (const OptionSpec& spec : option_table) {
    if (spec.short_name != '\0' && spec.short_name == letter.front()) return &spec;
  }
  return nullptr;
}

// Length of the character starting at `pos`; the text is already known to be UTF-8.
std::size_t char_length(std::string_view text, std::size_t pos) {
  std::uint32_t cp;
  const std::size_t length = utf8::decode(text, pos, cp);
  return length != 0 ? length : 1;
}

OptionsError unrecognized(std::string_view name) {
  return {"Unrecognized option: '" + std::string(name) + "'"};
}

OptionsError missing_argument(const OptionSpec& spec) {
  return {"Argument to option '" + display_name(spec) + "' missing"};
}

}  // namespace

std::string display_name(const OptionSpec& spec) {
  return spec.long_name.empty() ? std::string(1, spec.short_name) : std::string(spec.long_name);
}

ScanResult scan(std::span<const std::string> args) {
  Scan found;
  bool options_ended = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_ended) {
      found.free.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    // The empty argument and a lone "-" are free arguments; testing the size first keeps front()
    // off an empty string.
    if (arg.size() < 2 || arg.front() != '-') {
      found.free.push_back(arg);
      continue;
    }
    if (arg.starts_with("--")) {
      std::string_view body = std::string_view(arg).substr(2);
      std::size_t equals = body.find('=');
      // Without '=' the count is npos and the whole body is the name. Only the first '=' splits:
      // "--a=b=c" gives "a" and "b=c".
      std::string_view name = body.substr(0, equals);
      const OptionSpec* spec = find_long(name);
      if (spec == nullptr) return unrecognized(name);
      std::string value;
      if (spec->takes == Takes::Nothing) {
        if (equals != std::string_view::npos) {
          return OptionsError{"Option '" + std::string(name) + "' does not take an argument"};
        }
      } else if (equals != std::string_view::npos) {
        value = std::string(body.substr(equals + 1));
      } else if (i + 1 < args.size()) {
        // The next argument is taken whatever it looks like, even "--" or "-x", and the increment
        // keeps the outer loop from scanning it again.
        value = args[++i];
      } else {
        return missing_argument(*spec);
      }
      found.given[static_cast<std::size_t>(spec->id)].push_back(std::move(value));
      continue;
    }
    std::string_view cluster = std::string_view(arg).substr(1);
    for (std::size_t pos = 0; pos < cluster.size();) {
      std::string_view letter = cluster.substr(pos, char_length(cluster, pos));
      const OptionSpec* spec = find_short(letter);
      if (spec == nullptr) return unrecognized(letter);
      pos += letter.size();
      std::string value;
      if (spec->takes != Takes::Nothing) {
        // The rest of the cluster is the value, '=' included: if only b takes one, "-abfoo"
        // records a, then b with "foo".
        if (pos < cluster.size()) {
          value = std::string(cluster.substr(pos));
          pos = cluster.size();
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          return missing_argument(*spec);
        }
      }
      found.given[static_cast<std::size_t>(spec->id)].push_back(std::move(value));
    }
  }
  for (const OptionSpec& spec : option_table) {
    if (spec.takes != Takes::RepeatedValue && found.values(spec.id).size() > 1) {
      return OptionsError{"Option '" + display_name(spec) + "' given more than once"};
    }
  }
  return found;
}

}  // namespace pell::harness::options_detail
