// The grammar against the value model: every field is declared with the kind it is read
// as, every declared argument is read by a field, and the grammar meets the engine's rules.
#include "cli/pell_grammar.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/build.hpp"

namespace {

using pell::argparse::ArgumentSpec;
using pell::argparse::CommandSpec;
using pell::argparse::ValueKind;
using pell::cli::Commands;
using pell::cli::LiveCommands;

// What the value builder asks of each field type: its kind, and whether the grammar
// must require it (plain values without default).
struct Expectation {
  std::string id;
  ValueKind kind;
  // True for types that can't express absence: strings and the two integer types. Flags, lists and
  // optionals have a natural empty value, so the grammar need not require them.
  bool plain;
};

// Maps a field's C++ type to its expectation at compile time. The order of branches matters,
// because the last one takes whatever is left to be an optional and looks at its value_type. A
// std::string has a value_type too, namely char, so it must be caught earlier.
template <class T>
std::optional<Expectation> expect(std::string_view id) {
  using pell::argparse::kind_of;
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::uint64_t> ||
                std::is_same_v<T, std::uint32_t>) {
    return Expectation{std::string(id), kind_of<T>(), true};
  } else if constexpr (std::is_same_v<T, bool>) {
    return Expectation{std::string(id), ValueKind::Boolean, false};
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    return Expectation{std::string(id), ValueKind::String, false};
  } else if constexpr (std::is_same_v<T, LiveCommands>) {
    return std::nullopt;  // the nested subcommand reads no argument
  } else {
    // An optional is read with the kind of the value it holds, so an optional integer expects the
    // integer's kind.
    return Expectation{std::string(id), kind_of<typename T::value_type>(), false};
  }
}

template <class Alternative>
std::vector<Expectation> fields_of() {
  // The default-constructed value only gives each_field something to visit; its contents are never
  // read.
  std::vector<Expectation> out;
  Alternative value{};
  Alternative::each_field(value, [&](std::string_view id, auto& field) {
    // The decay removes the reference, without which none of the is_same_v tests in expect() would
    // match. A nested subcommand returns nullopt and is left out.
    if (auto e = expect<std::decay_t<decltype(field)>>(id)) out.push_back(*e);
  });
  return out;
}

template <class Variant, std::size_t... I>
void check_level(const CommandSpec& parent, std::index_sequence<I...>) {
  ASSERT_EQ(parent.subcommands().size(), sizeof...(I)) << parent.name();
  (
      [&] {
        using Alternative = std::variant_alternative_t<I, Variant>;
        const CommandSpec& cmd = parent.subcommands()[I];
        SCOPED_TRACE(std::string(cmd.name()));
        EXPECT_EQ(cmd.name(), Alternative::kCommand) << "variant order follows declaration order";
        const std::vector<Expectation> fields = fields_of<Alternative>();
        ASSERT_EQ(cmd.arguments().size(), fields.size());
        for (std::size_t k = 0; k < fields.size(); ++k) {
          const ArgumentSpec& arg = cmd.arguments()[k];
          EXPECT_EQ(arg.id, fields[k].id);
          EXPECT_EQ(arg.kind, fields[k].kind) << arg.id;
          // An argument is required exactly when its field is plain, it has no default and it
          // takes a value. The timeout of poll is a plain integer but defaults to 500, so it must
          // not be required, whereas poll's id must be.
          EXPECT_EQ(arg.required, fields[k].plain && !arg.default_value && arg.takes_value())
              << arg.id;
          std::string upper(arg.id);
          // The cast to unsigned char is needed because toupper is undefined for negative values,
          // which a plain char may hold.
          for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
          EXPECT_EQ(arg.value_name, upper);
          // A positional has no long name and is skipped. For an option the field name is
          // hyphenated, so session_id must appear as "session-id".
          if (!arg.long_name.empty()) {
            std::string hyphened(arg.id);
            for (char& c : hyphened) c = c == '_' ? '-' : c;
            EXPECT_EQ(arg.long_name, hyphened);
          }
        }
        // A group exactly for variants with fields, named after the variant, over all arguments.
        std::size_t field_count = 0;
        Alternative sample{};
        // This counts through each_field and not through the list above, because Live's nested
        // command is a field without an argument. Live must therefore have a group, but one with
        // no members.
        Alternative::each_field(sample, [&](std::string_view, auto&) { ++field_count; });
        const bool has_fields = field_count > 0;
        ASSERT_EQ(cmd.group().has_value(), has_fields);
        if (has_fields) {
          EXPECT_EQ(cmd.group()->id, Alternative::kName);
          ASSERT_EQ(cmd.group()->members.size(), cmd.arguments().size());
          for (std::size_t k = 0; k < cmd.arguments().size(); ++k) {
            EXPECT_EQ(cmd.group()->members[k], cmd.arguments()[k].id);
          }
        }
      }(),
      ...);
}

TEST(Grammar, EveryFieldIsDeclaredWithTheKindItIsReadAs) {
  CommandSpec program = pell::cli::build_program_command();
  check_level<Commands::Variant>(
      program, std::make_index_sequence<std::variant_size_v<Commands::Variant>>{});
  const CommandSpec* live = program.find_subcommand("live");
  ASSERT_NE(live, nullptr);
  check_level<LiveCommands::Variant>(
      *live, std::make_index_sequence<std::variant_size_v<LiveCommands::Variant>>{});
}

TEST(Grammar, MeetsTheEnginesConsistencyRules) {
  const CommandSpec program = pell::cli::build_program_command();
  // The rule check returns its complaints as text, so comparing with an empty list prints each of
  // them on failure.
  EXPECT_EQ(pell::argparse::check_grammar(program), std::vector<std::string>{});
}

TEST(Grammar, ProgramCommandSettings) {
  CommandSpec program = pell::cli::build_program_command();
  EXPECT_EQ(program.name(), "pell");
  EXPECT_EQ(program.version(), std::optional<std::string_view>("1.10.6"));
  EXPECT_TRUE(program.is_help_when_no_arguments());
  EXPECT_FALSE(program.is_subcommand_required());
  ASSERT_TRUE(program.group().has_value());
  EXPECT_EQ(program.group()->id, "Cli");
  // Only the program's direct subcommands are counted, not those below live. Hiding or showing a
  // command at this level changes the total.
  std::size_t hidden = 0;
  for (const CommandSpec& sub : program.subcommands()) {
    hidden += sub.is_hidden() ? 1 : 0;
    EXPECT_FALSE(sub.long_about().has_value());
    EXPECT_FALSE(sub.version().has_value()) << "the version is not passed down";
  }
  EXPECT_EQ(hidden, 12u);
  const CommandSpec* live = program.find_subcommand("live");
  EXPECT_TRUE(live->is_subcommand_required());
  EXPECT_TRUE(live->is_help_when_no_arguments());
  // Comparing addresses shows that an alias finds the very same command object and not a second
  // declaration that could drift apart.
  EXPECT_EQ(program.find_subcommand("deliver"), program.find_subcommand("send"));
  EXPECT_EQ(program.find_subcommand("ask"), program.find_subcommand("ring"));
}

}  // namespace
