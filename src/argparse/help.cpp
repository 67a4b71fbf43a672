// Usage, help and version texts, laid out from the commands of a chain, with the
// generated help and version entries listed beside the declared ones.
#include "pell/argparse/help.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace pell::argparse {
namespace {

// Builds its texts by appending to one string, reading each command's declaration afresh on every
// call. render_usage and render_help describe the last command of the chain, which must therefore
// hold at least one command; the earlier ones only supply the path in the usage line. render_help
// embeds render_usage, then collects left and right cells in one reused row list that
// append_section aligns and prints. display_argument gives the short form of a single argument
// that the matcher quotes in its errors.
bool has_options(const CommandSpec& cmd) {
  return std::any_of(cmd.arguments().begin(), cmd.arguments().end(),
                     [](const ArgumentSpec& arg) { return !arg.is_positional(); });
}

bool is_multiple(const ArgumentSpec& arg) { return arg.max_values > 1; }

void append_value_name(std::string& out, const ArgumentSpec& arg, bool required) {
  out += required ? '<' : '[';
  out += arg.value_name;
  out += required ? '>' : ']';
  if (is_multiple(arg)) out += "...";
}

// Starts at index 1 because bin_name stands in for the root's declared name: a chain of root and
// `live` run as `tool` gives "tool live".
std::string command_path(CommandChain chain, std::string_view bin_name) {
  std::string path(bin_name);
  for (std::size_t i = 1; i < chain.size(); ++i) {
    path += ' ';
    path += chain[i]->name();
  }
  return path;
}

// One aligned section: "  left  right" rows, padded to the widest left column.
void append_section(std::string& out, std::string_view title,
                    const std::vector<std::pair<std::string, std::string>>& rows) {
  if (rows.empty()) return;
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  out += '\n';
  out += title;
  out += ":\n";
  for (const auto& [left, right] : rows) {
    out += "  ";
    out += left;
    if (!right.empty()) {
      // Cannot underflow, since width is the maximum over these same rows. With a widest cell of
      // 10, a cell of 4 gets 10 - 4 + 2 = 8 spaces, so the right column starts two past the
      // widest. Rows with no right cell skip this and end without trailing blanks.
      out.append(width - left.size() + 2, ' ');
      out += right;
    }
    out += '\n';
  }
}

// Joins help and default with one space, or gives just "[default: 5]" when there is no help text.
// The result may be empty.
std::string describe(const ArgumentSpec& arg) {
  std::string text(arg.help.value_or(""));
  if (arg.default_value) {
    if (!text.empty()) text += ' ';
    text += "[default: ";
    text += *arg.default_value;
    text += ']';
  }
  return text;
}

}  // namespace

// The long name wins over the short one, and a positional is shown in angle brackets even when it
// is optional, unlike in the usage line.
std::string display_argument(const ArgumentSpec& arg) {
  std::string out;
  if (arg.is_positional()) {
    append_value_name(out, arg, true);
    return out;
  }
  if (!arg.long_name.empty()) {
    out += "--";
    out += arg.long_name;
  } else {
    out += '-';
    out += arg.short_name;
  }
  if (arg.takes_value()) {
    out += ' ';
    append_value_name(out, arg, true);
  }
  return out;
}

std::string render_usage(CommandChain chain, std::string_view bin_name) {
  const CommandSpec& cmd = *chain.back();
  std::string out = "Usage: " + command_path(chain, bin_name);
  // Counts declared options only; the generated help and version entries do not bring up this
  // marker.
  if (has_options(cmd)) out += " [OPTIONS]";
  for (const ArgumentSpec& arg : cmd.arguments()) {
    if (!arg.is_positional()) continue;
    out += ' ';
    append_value_name(out, arg, arg.required);
  }
  if (!cmd.subcommands().empty()) out += cmd.is_subcommand_required() ? " <COMMAND>" : " [COMMAND]";
  return out;
}

std::string render_help(CommandChain chain, std::string_view bin_name) {
  const CommandSpec& cmd = *chain.back();
  std::string out;
  const std::string_view about = cmd.long_about().value_or(cmd.about());
  if (!about.empty()) {
    out += about;
    out += "\n\n";
  }
  out += render_usage(chain, bin_name);
  out += '\n';

  std::vector<std::pair<std::string, std::string>> rows;
  if (!cmd.subcommands().empty()) {
    for (const CommandSpec& sub : cmd.subcommands()) {
      if (sub.is_hidden()) continue;
      std::string about(sub.about());
      std::string visible;
      for (const Alias& alias : sub.aliases()) {
        if (!alias.visible) continue;
        visible += visible.empty() ? "" : ", ";
        visible += alias.name;
      }
      // An about of "Run" with visible aliases r and x becomes "Run [aliases: r, x]"; the leading
      // space is dropped when the about text is empty.
      if (!visible.empty()) about += (about.empty() ? "[aliases: " : " [aliases: ") + visible + "]";
      rows.emplace_back(std::string(sub.name()), std::move(about));
    }
    // Added after the declared commands, so the section is printed even if all of those are
    // hidden.
    rows.emplace_back("help", std::string(kHelpCommandAbout));
    append_section(out, "Commands", rows);
  }

  // The list is shared by the three sections; without clearing, the command rows would be printed
  // again under Arguments.
  rows.clear();
  for (const ArgumentSpec& arg : cmd.arguments()) {
    if (!arg.is_positional()) continue;
    std::string left;
    append_value_name(left, arg, arg.required);
    rows.emplace_back(std::move(left), describe(arg));
  }
  append_section(out, "Arguments", rows);

  rows.clear();
  for (const ArgumentSpec& arg : cmd.arguments()) {
    if (arg.is_positional()) continue;
    std::string left;
    if (arg.short_name != 0) {
      left += '-';
      left += arg.short_name;
      if (!arg.long_name.empty()) left += ", ";
    } else {
      // Four blanks match the width of "-o, ", so long names line up whether or not a short one
      // precedes them.
      left += "    ";
    }
    if (!arg.long_name.empty()) {
      left += "--";
      left += arg.long_name;
    }
    if (arg.takes_value()) {
      left += ' ';
      append_value_name(left, arg, true);
    }
    rows.emplace_back(std::move(left), describe(arg));
  }
  // Unconditional, so the Options section appears even for a command that declares no options.
  rows.emplace_back("-h, --help", std::string(kHelpFlagAbout));
  if (cmd.version()) rows.emplace_back("-V, --version", std::string(kVersionFlagAbout));
  append_section(out, "Options", rows);
  return out;
}

// The matcher passes the front of its chain, so a version request inside a subcommand still prints
// the root's name and version.
std::string render_version(const CommandSpec& root) {
  std::string out(root.name());
  out += ' ';
  out += root.version().value_or("");
  out += '\n';
  return out;
}

}  // namespace pell::argparse
