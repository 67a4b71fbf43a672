// The one-line debug rendering of values and of the texts inside them.
#include <gtest/gtest.h>

#include "cli/values.hpp"

namespace {

using pell::cli::Commands;
using pell::cli::LiveCommands;

TEST(DebugRendering, StringEscapes) {
  struct Case {
    // A std::string and not a char pointer, so that a row can hold a NUL byte. That row passes the
    // length 5, without which the text would end after "nul".
    std::string text;
    const char* rendering;
  } cases[] = {
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"line\nbreak\r\ttab", R"("line\nbreak\r\ttab")"},
      {std::string("nul\0x", 5), R"("nul\0x")"},
      {"esc\x1b[0m bell\x07 del\x7f", R"("esc\u{1b}[0m bell\u{7} del\u{7f}")"},
      {"it's", R"("it's")"},
      {"caf\xc3\xa9 \xe2\x80\x94 \xe6\x97\xa5\xe6\x9c\xac",
       "\"caf\xc3\xa9 \xe2\x80\x94 \xe6\x97\xa5\xe6\x9c\xac\""},
      {"e\xcc\x81", R"("e\u{301}")"},                       // combining acute accent
      {"zero\xe2\x80\x8bwidth", R"("zero\u{200b}width")"},  // a format character
      {"c1\xc2\x85", R"("c1\u{85}")"},
      {"bad\xff", "\"bad\xef\xbf\xbd\""},
  };
  for (const Case& c : cases) EXPECT_EQ(pell::cli::debug(c.text), c.rendering) << c.rendering;
}

// The values are built directly, so a failure here points to the rendering and not to the parser.
TEST(DebugRendering, Variants) {
  EXPECT_EQ(pell::cli::debug(Commands{Commands::Whoami{}}), "Whoami");
  EXPECT_EQ(pell::cli::debug(Commands{Commands::Live{LiveCommands{LiveCommands::List{}}}}),
            "Live { command: List }");
  EXPECT_EQ(pell::cli::debug(Commands{Commands::Stop{std::string("myid"), false}}),
            R"(Stop { id: Some("myid"), all: false })");
  EXPECT_EQ(pell::cli::debug(Commands{
                Commands::Live{LiveCommands{LiveCommands::Stop{std::string("myid"), false}}}}),
            R"(Live { command: Stop { id: Some("myid"), all: false } })");
  EXPECT_EQ(pell::cli::debug(Commands{Commands::NewAlarm{"me", "5m", std::nullopt, {}}}),
            R"(NewAlarm { self_id: "me", time_spec: "5m", message_file: None, message: [] })");
  // A path is quoted and escaped like any other text, as its embedded quote shows.
  EXPECT_EQ(
      pell::cli::debug(
          Commands{Commands::NewAlarm{"me", "5m", std::filesystem::path("a\"b.txt"), {"x", "y"}}}),
      R"(NewAlarm { self_id: "me", time_spec: "5m", message_file: Some("a\"b.txt"), message: ["x", "y"] })");
  EXPECT_EQ(pell::cli::debug(Commands{Commands::PsycheWrapper{"s", 60, 4294967295u, "n"}}),
            R"(PsycheWrapper { self_id: "s", period: 60, gen: 4294967295, session_name: "n" })");
  // The plain 7 converts to the optional period and so is rendered as Some(7).
  EXPECT_EQ(
      pell::cli::debug(Commands{Commands::Live{LiveCommands{LiveCommands::Fork{"a", "b", 7}}}}),
      R"(Live { command: Fork { src: "a", new_id: "b", period: Some(7) } })");
}

TEST(DebugRendering, FieldValues) {
  EXPECT_EQ(pell::cli::debug(std::optional<std::string>()), "None");
  EXPECT_EQ(pell::cli::debug(std::optional<std::uint64_t>(600)), "Some(600)");
  EXPECT_EQ(pell::cli::debug(std::vector<std::string>{"extra", "work", "done"}),
            R"(["extra", "work", "done"])");
  // A literal must be rendered as text. With only std::string and bool overloads it would pick
  // bool, because the pointer conversion is preferred, and print true.
  EXPECT_EQ(pell::cli::debug("text"), R"("text")");
  EXPECT_EQ(pell::cli::debug(true), "true");
}

}  // namespace
