// The one-line debug rendering of pell command values, and the names of the top-level
// subcommands taken from the variants.
#include "cli/values.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "pell/text/utf8.hpp"

namespace pell::cli {
namespace {

// The field's static type picks among these overloads. Those for standard types must be declared
// before the templates that call them, because argument-dependent lookup would search only std.
void append(std::string& out, const std::string& value) { utf8::append_debug_quoted(out, value); }
// u8string gives UTF-8 on every platform but in char8_t, so the bytes are viewed as char for the
// quoting.
void append(std::string& out, const std::filesystem::path& value) {
  const std::u8string text = value.u8string();
  utf8::append_debug_quoted(
      out, std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}
void append(std::string& out, bool value) { out += value ? "true" : "false"; }
void append_number(std::string& out, std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so to_chars cannot run out of room here. It writes no
  // terminator, so the end pointer bounds the copy.
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}
void append(std::string& out, std::uint64_t value) { append_number(out, value); }
void append(std::string& out, std::uint32_t value) { append_number(out, value); }
void append(std::string& out, const std::vector<std::string>& values) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out += ", ";
    append(out, values[i]);
  }
  out += ']';
}
// An empty optional gives None and a held 5 gives Some(5), which keeps an absent value apart from
// a zero or an empty string.
template <class T>
void append(std::string& out, const std::optional<T>& value) {
  if (!value) {
    out += "None";
    return;
  }
  out += "Some(";
  append(out, *value);
  out += ')';
}
// Declared ahead because append_variant must see it to render the field of Commands::Live, while
// its definition calls append_variant in turn.
void append(std::string& out, const LiveCommands& value);

// A variant renders as its name, then " { field: value, ... }" when it has fields.
template <class Variant>
void append_variant(std::string& out, const Variant& variant) {
  std::visit(
      [&out](const auto& alternative) {
        using Alternative = std::decay_t<decltype(alternative)>;
        out += Alternative::kName;
        bool first = true;
        // Start with id "a" and no period comes out as Start { id: "a", period: None }.
        Alternative::each_field(alternative, [&](std::string_view name, const auto& field) {
          out += first ? " { " : ", ";
          first = false;
          out += name;
          out += ": ";
          append(out, field);
        });
        // With no field visited, first is still true and the opening brace was never written, so
        // the bare name stands alone.
        if (!first) out += " }";
      },
      variant);
}

void append(std::string& out, const LiveCommands& value) { append_variant(out, value.value); }

// Expands the index pack into one kCommand per alternative, in variant order, so a new alternative
// joins the table without another edit.
template <class Variant, std::size_t... I>
constexpr auto command_names(std::index_sequence<I...>) {
  return std::array<std::string_view, sizeof...(I)>{
      std::variant_alternative_t<I, Variant>::kCommand...};
}

}  // namespace

bool Commands::knows_subcommand(std::string_view name) {
  static constexpr auto kNames =
      command_names<Variant>(std::make_index_sequence<std::variant_size_v<Variant>>{});
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

std::string debug(const Commands& value) {
  std::string out;
  append_variant(out, value.value);
  return out;
}

std::string debug(const LiveCommands& value) {
  std::string out;
  append_variant(out, value.value);
  return out;
}

std::string debug(const Cli& value) {
  // With no subcommand this yields Cli { command: None }.
  std::string out = "Cli { command: ";
  if (value.command) {
    out += "Some(";
    out += debug(*value.command);
    out += ')';
  } else {
    out += "None";
  }
  out += " }";
  return out;
}

std::string debug(const std::string& value) { return utf8::debug_quoted(value); }
std::string debug(const char* value) { return utf8::debug_quoted(value); }
std::string debug(const std::filesystem::path& value) {
  std::string out;
  append(out, value);
  return out;
}
std::string debug(bool value) { return value ? "true" : "false"; }
std::string debug(std::uint64_t value) {
  std::string out;
  append_number(out, value);
  return out;
}
std::string debug(std::uint32_t value) { return debug(static_cast<std::uint64_t>(value)); }
std::string debug(const std::vector<std::string>& value) {
  std::string out;
  append(out, value);
  return out;
}

}  // namespace pell::cli
