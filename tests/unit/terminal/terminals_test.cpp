// The color-capable outputs: described terminals from tic fixtures, the console through
// a recording layer and through a real pseudo-terminal, and the choice between them.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "harness/io/io.hpp"
#include "harness/options/options.hpp"
#include "harness/terminal/terminal.hpp"
#include "terminal_fixtures.hpp"
#include "tests/support/files.hpp"
#include "tests/support/redirect.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using pell::harness::ConsoleTerminal;
using pell::harness::DescribedTerminal;
using terminal_test::compile_description;
using terminal_test::fake_env;
using terminal_test::FileSink;
#ifndef _WIN32
using terminal_test::PseudoTerminal;
#endif
using terminal_test::visible;
using test_support::TempDir;
using test_support::write_file;

// Calls one output operation; a test step.
using Step = std::function<std::error_code(pell::harness::ReportOutput&)>;
// Drives the color outputs through the common ReportOutput interface and checks the bytes or
// attribute calls they produce. A test builds a list of steps, runs them against a terminal that
// writes to a temporary file or pseudo-terminal, and compares what arrived there. Described
// terminals turn colors into sequences from a terminfo description, while console terminals call a
// console layer, replaced here by a recording one or by the system's own. The later tests check
// how environment settings choose between the two and when color is used at all.
Step fg(int color) {
  return [color](pell::harness::ReportOutput& out) { return out.set_foreground(color); };
}
// The lambda keeps its own copy of the bytes, since steps are stored in case tables and run long
// after the argument is gone.
Step text(std::string bytes) {
  return [bytes](pell::harness::ReportOutput& out) { return out.write(bytes); };
}
const Step reset = [](pell::harness::ReportOutput& out) { return out.reset(); };

// A step returns an error code that converts to true on failure, so EXPECT_FALSE means success; a
// failed step is reported and the rest still run. The result is the whole content of the sink
// since it was opened, not just what these steps added, so exact comparisons need a sink nothing
// has written to yet.
std::string run_steps(pell::harness::ReportOutput& out, const FileSink& sink,
                      const std::vector<Step>& steps) {
  for (const auto& step : steps) EXPECT_FALSE(step(out));
  return sink.text();
}

// ---------------------------------------------------------------------------------------
// DescribedTerminal

struct DescribedCase {
  // Used twice: as the descriptive name in the generated terminfo source and as the label in
  // failure messages.
  const char* what;
  // The doubled backslashes leave \E and \017 in the source for tic to translate into ESC and byte
  // 0x0f.
  const char* capabilities;  // terminfo source after the name line
  // The count the terminal should report, which can differ from the colors#N in the source: it is
  // 0 when setab is missing, even with colors#8.
  int colors;
  std::vector<Step> steps;
  const char* expected;
};

// With eight colors a bright color loses its brightness: 10 - 8 = 2, so the output is \e[32m. With
// sixteen, 10 reaches setaf unchanged and its else branch prints 9 and 10 - 8, giving \e[92m. For
// reset, the rows show sgr0 used when present, sgr with zero parameters or op when it is not, and
// no output without any of them.
TEST(DescribedTerminal, ColorsAndResetsAsTheDescriptionSays) {
  if (!terminal_test::have_ncurses_tools()) GTEST_SKIP() << "tic is not available here";
  const std::vector<DescribedCase> cases = {
      {"eight colors: bright green falls back to green",
       "colors#8, setaf=\\E[3%p1%dm, setab=\\E[4%p1%dm, sgr0=\\E[0m,",
       8,
       {fg(10), text("ok"), reset, fg(2), fg(7), fg(9)},
       "\x1b[32mok\x1b[0m\x1b[32m\x1b[37m\x1b[31m"},
      {"sixteen colors keep the bright ones",
       "colors#16, setaf=\\E[%?%p1%{8}%<%t3%p1%d%e9%p1%{8}%-%d%;m, setab=\\E[4%p1%dm, sgr0=\\E[m,",
       16,
       {fg(10), fg(1), reset},
       "\x1b[92m\x1b[31m\x1b[m"},
      {"no setab: no colors, reset still works",
       "colors#8, setaf=\\E[3%p1%dm, sgr0=\\E[0m,",
       0,
       {fg(2), text("ok"), reset},
       "ok\x1b[0m"},
      {"no colors number: no colors",
       "setaf=\\E[3%p1%dm, setab=\\E[4%p1%dm,",
       0,
       {fg(2), reset},
       ""},
      {"no sgr0: reset from sgr without parameters",
       "colors#8, setaf=\\E[3%p1%dm, setab=\\E[4%p1%dm, sgr=\\E[0%?%p1%t;7%;%?%p6%t;1%;m,",
       8,
       {fg(2), reset},
       "\x1b[32m\x1b[0m"},
      {"only op resets",
       "colors#8, setaf=\\E[3%p1%dm, setab=\\E[4%p1%dm, op=\\E[39;49m,",
       8,
       {fg(3), reset},
       "\x1b[33m\x1b[39;49m"},
      {"nothing to reset with",
       "colors#8, setaf=\\E[3%p1%dm, setab=\\E[4%p1%dm,",
       8,
       {fg(6), reset},
       "\x1b[36m"},
      {"padding is not sent",
       "colors#8, setaf=\\E[3%p1%dm$<1>, setab=\\E[4%p1%dm, sgr0=\\E[m\\017$<2>,",
       8,
       {fg(1), reset},
       "\x1b[31m\x1b[m\x0f"},
  };
  TempDir db;
  std::string source;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Entries are named t0, t1 and so on and joined into one source, so tic runs once for the
    // whole table. The shared first letter puts the compiled files into the directory "t", where
    // the second loop looks for them.
    source +=
        "t" + std::to_string(i) + "|" + cases[i].what + ",\n\t" + cases[i].capabilities + "\n";
  }
  ASSERT_TRUE(compile_description(db.path(), source));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    auto description =
        pell::harness::read_terminfo_file(db.path() / "t" / ("t" + std::to_string(i)));
    ASSERT_TRUE(description) << c.what;
    // A sink per case, because run_steps returns everything the sink has received.
    FileSink sink;
    DescribedTerminal terminal(std::move(*description), sink.fd());
    EXPECT_EQ(terminal.color_count(), c.colors) << c.what;
    EXPECT_EQ(visible(run_steps(terminal, sink, c.steps)), visible(c.expected)) << c.what;
  }
}

// Needs no tic, since the description is built into the harness. It has eight colors, so fg(10)
// and fg(9) come out as plain green 32 and red 31.
TEST(DescribedTerminal, BuiltInCygwinDescriptionHasEightAnsiColors) {
  FileSink sink;
  DescribedTerminal terminal(pell::harness::builtin_cygwin_description(), sink.fd());
  EXPECT_EQ(terminal.description().names, std::vector<std::string>{"cygwin"});
  EXPECT_EQ(terminal.color_count(), 8);
  EXPECT_EQ(
      visible(run_steps(terminal, sink, {fg(2), text("ok"), reset, fg(10), fg(9), fg(3), fg(6)})),
      visible("\x1b[32mok\x1b[0m\x1b[32m\x1b[31m\x1b[33m\x1b[36m"));
  // The steps never send bold, so it is read straight from the description.
  EXPECT_EQ(*terminal.description().string("bold"), "\x1b[1m");
}

TEST(DescribedTerminal, ExpansionFailuresAreInvalidDataAndWriteNothing) {
  pell::harness::TermInfo broken;
  broken.numbers.emplace("colors", 8);
  broken.strings.emplace("setaf", "\x1b[3%dm");  // pops an empty stack
  // A valid setab is needed to reach the failure: without one the terminal has no colors, and
  // set_foreground would succeed without expanding setaf at all.
  broken.strings.emplace("setab", "\x1b[4%p1%dm");
  // An unknown code, so reset fails for a different reason than setaf's empty stack.
  broken.strings.emplace("sgr0", "%z");
  FileSink sink;
  DescribedTerminal terminal(broken, sink.fd());
  EXPECT_EQ(terminal.set_foreground(2), pell::harness::HarnessErrc::InvalidData);
  EXPECT_EQ(terminal.reset(), pell::harness::HarnessErrc::InvalidData);
  EXPECT_EQ(sink.text(), "");
}

// Descriptor -1 makes writing fail, and EXPECT_TRUE here means an error code was returned. Colors
// and resets are bytes on the same descriptor for this kind of terminal, so they fail just as text
// does.
TEST(DescribedTerminal, WriteErrorsReachTheCaller) {
  DescribedTerminal terminal(pell::harness::builtin_cygwin_description(), -1);
  EXPECT_TRUE(terminal.write("ok"));
  EXPECT_TRUE(terminal.set_foreground(2));
  EXPECT_TRUE(terminal.reset());
}

// ---------------------------------------------------------------------------------------
// ConsoleTerminal through a recording console layer

class RecordingConsole : public pell::harness::ConsoleLayer {
 public:
  // The sink is borrowed, not owned, and is read on each attribute change, so it must outlive the
  // console.
  explicit RecordingConsole(const FileSink* sink) : sink_(sink) {}

  // What the console reports as its current colors; nullopt plays a console that cannot be asked.
  std::optional<std::uint16_t> attributes;
  // The answer given to attribute changes. False plays a console that refuses them, though the
  // calls are still recorded.
  bool accept = true;
  std::vector<std::uint16_t> set_calls;
  // Grows together with set_calls: entry i is the output as it stood when set_calls[i] was made.
  std::vector<std::string> text_at_set;  // what had reached the output at each call

  // The object's own address serves as the handle, so the other overrides can check that they are
  // given the handle handed out here.
  Handle std_output_handle() override { return this; }
  std::optional<std::uint16_t> screen_buffer_attributes(Handle handle) override {
    EXPECT_EQ(handle, this);
    return attributes;
  }
  bool set_text_attribute(Handle handle, std::uint16_t value) override {
    EXPECT_EQ(handle, this);
    set_calls.push_back(value);
    // Reading the file at this moment is what lets a test prove that earlier text was already
    // written and not still held in a buffer.
    text_at_set.push_back(sink_->text());
    return accept;
  }

 private:
  const FileSink* sink_;
};

// Console bits count blue as 1 and red as 4, while color numbers have red as 1 and blue as 4, so
// the two are swapped in translation. For 0x4F the low half gives 15 and the high half 4 is red,
// color 1. For 0x9E the high half is 8 + 1, bright blue, color 4 + 8 = 12.
TEST(ConsoleTerminal, DefaultsComeFromTheConsoleOrAreWhiteOnBlack) {
  struct Case {
    std::optional<std::uint16_t> attributes;
    int foreground;
    int background;
  };
  // 0x1E: yellow bits (6) with intensity on blue bits (1); 0x9E adds background intensity.
  const std::vector<Case> cases = {
      {std::nullopt, 7, 0}, {0x07, 7, 0}, {0x1E, 11, 4}, {0x9E, 11, 12}, {0x4F, 15, 1}};
  for (const auto& c : cases) {
    FileSink sink;
    auto console = std::make_shared<RecordingConsole>(&sink);
    // Set before the terminal is built, because its defaults come from these attributes.
    console->attributes = c.attributes;
    ConsoleTerminal terminal(console, sink.fd());
    EXPECT_EQ(terminal.default_foreground(), c.foreground);
    EXPECT_EQ(terminal.default_background(), c.background);
    EXPECT_EQ(terminal.foreground(), c.foreground);
    EXPECT_TRUE(console->set_calls.empty()) << "creation changes no attribute";
  }
}

TEST(ConsoleTerminal, EveryColorMapsThroughTheAttributeTable) {
  FileSink sink;
  auto console = std::make_shared<RecordingConsole>(&sink);
  ConsoleTerminal terminal(console, sink.fd());
  for (int color = 0; color < 16; ++color) EXPECT_FALSE(terminal.set_foreground(color));
  // The position is the color and the value its attribute: red 1 gives 4, yellow 3 gives 6, blue 4
  // gives 1, cyan 6 gives 3, and the bright half repeats this with 8 added. The console reports no
  // attributes here, so the background is black and adds no bits.
  EXPECT_EQ(console->set_calls,
            (std::vector<std::uint16_t>{0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15}));
  for (int foreground = 0; foreground < 16; ++foreground) {
    for (int background = 0; background < 16; ++background) {
      const auto bits = pell::harness::console_attributes(foreground, background);
      // The background bits are still present above the low four, so this also proves that
      // console_color ignores them. For foreground 11 on background 4 the bits are 0x1E: the low
      // half gives 11 and, shifted down, 1 gives 4.
      EXPECT_EQ(pell::harness::console_color(bits), foreground);
      EXPECT_EQ(pell::harness::console_color(bits >> 4u), background);
    }
  }
}

// Reset must return to the colors the console started with, not to white on black. The start value
// 0x9E is yellow on bright blue, so a reset to fixed defaults would show up as 0x07.
TEST(ConsoleTerminal, ResetRestoresTheDefaultsAndKeepsTheBackground) {
  FileSink sink;
  auto console = std::make_shared<RecordingConsole>(&sink);
  console->attributes = 0x9E;
  ConsoleTerminal terminal(console, sink.fd());
  EXPECT_FALSE(terminal.set_foreground(2));
  EXPECT_FALSE(terminal.reset());
  // green (2) on bright blue (bits 1 * 16 + 128), then the defaults again
  EXPECT_EQ(console->set_calls, (std::vector<std::uint16_t>{0x92, 0x9E}));
  EXPECT_EQ(terminal.foreground(), 11);
}

// A console attribute applies to text written after the change, so bytes still buffered at that
// moment would appear in the wrong color. The snapshots show the text ahead of both changes; the
// final newline is in neither, as no change follows it.
TEST(ConsoleTerminal, TextWrittenBeforeAChangeHasReachedTheOutput) {
  FileSink sink;
  auto console = std::make_shared<RecordingConsole>(&sink);
  ConsoleTerminal terminal(console, sink.fd());
  run_steps(terminal, sink, {text("test a ... "), fg(2), text("ok"), reset, text("\n")});
  EXPECT_EQ(console->text_at_set, (std::vector<std::string>{"test a ... ", "test a ... ok"}));
  EXPECT_EQ(sink.text(), "test a ... ok\n");
}

// Color is optional, so a refused change returns no error and the report goes on, but lost text
// must be reported.
TEST(ConsoleTerminal, FailedAttributeChangesAreIgnoredButWriteErrorsAreNot) {
  FileSink sink;
  auto console = std::make_shared<RecordingConsole>(&sink);
  console->accept = false;
  ConsoleTerminal terminal(console, -1);
  EXPECT_FALSE(terminal.set_foreground(1));
  EXPECT_FALSE(terminal.reset());
  // Both changes were still attempted: a first refusal does not stop later calls.
  EXPECT_EQ(console->set_calls.size(), 2u);
  EXPECT_TRUE(terminal.write("ok"));
}

TEST(UseColor, FollowsTheChoiceAndForAutoCaptureTerminalAndNoColor) {
  using pell::harness::ColorChoice;
  for (bool no_capture : {false, true}) {
    for (bool terminal : {false, true}) {
      for (bool no_color : {false, true}) {
        EXPECT_TRUE(pell::harness::use_color(ColorChoice::Always, no_capture, terminal, no_color));
        EXPECT_FALSE(pell::harness::use_color(ColorChoice::Never, no_capture, terminal, no_color));
        // Of the eight combinations only one turns color on for Auto: output captured, a terminal
        // present and no request against color.
        EXPECT_EQ(pell::harness::use_color(ColorChoice::Auto, no_capture, terminal, no_color),
                  !no_capture && terminal && !no_color)
            << "no_capture " << no_capture << ", terminal " << terminal << ", no_color "
            << no_color;
      }
    }
  }
}

TEST(NoColorFromEnv, OnlyANonEmptyValueCounts) {
  const auto env = [](std::optional<std::string> value) -> pell::harness::EnvLookup {
    return [value](std::string_view name) { return name == "NO_COLOR" ? value : std::nullopt; };
  };
  EXPECT_FALSE(pell::harness::no_color_from_env(env(std::nullopt)));
  EXPECT_FALSE(pell::harness::no_color_from_env(env("")));
  EXPECT_TRUE(pell::harness::no_color_from_env(env("1")));
  EXPECT_TRUE(pell::harness::no_color_from_env(env("0"))) << "any value, even 0, asks for no color";
  // A lookup that was never given a function counts as an unset variable instead of being called.
  EXPECT_FALSE(pell::harness::no_color_from_env(pell::harness::EnvLookup{}));
}

// ---------------------------------------------------------------------------------------
// Choosing the output from the environment

class OutputChoice : public ::testing::Test {
 protected:
  // An environment whose descriptions come from `db_` only.
  pell::harness::EnvLookup env(std::initializer_list<std::pair<const char*, std::string>> vars) {
    // Copied into a vector because the list's storage ends with the caller's expression, while the
    // returned lookup is used later.
    std::vector<std::pair<const char*, std::string>> all(vars);
    // Added last, and the first match wins, so a test that passed its own TERMINFO_DIRS would
    // override the temporary directory.
    all.emplace_back("TERMINFO_DIRS", db_.path().string());
    return [all](std::string_view name) -> std::optional<std::string> {
      for (const auto& [key, value] : all) {
        if (key == name) return value;
      }
      // Other names are unset, so variables such as TERMINFO or HOME on the machine running the
      // tests cannot lead the search to other descriptions.
      return std::nullopt;
    };
  }

  // Each call gets a new recording console but writes to the fixture's one sink, so output from
  // several choices in a test would pile up there.
  std::unique_ptr<pell::harness::ReportOutput> choose(const pell::harness::EnvLookup& lookup) {
    console_ = std::make_shared<RecordingConsole>(&sink_);
    return pell::harness::make_report_output(pell::harness::terminal_settings_from_env(lookup),
                                             console_, sink_.fd());
  }

  TempDir db_;
  // Declared before console_, which keeps a pointer to it: members are destroyed in reverse order,
  // so the sink outlasts the fixture's hold on the console.
  FileSink sink_;
  std::shared_ptr<RecordingConsole> console_;
};

// A description that can be read wins even when MSYSCON names mintty. The capabilities are
// deliberately not ANSI, so "<2>ok<0>" can only come from this entry and not from the built-in
// description.
TEST_F(OutputChoice, TermWithADescriptionGivesADescribedTerminal) {
  if (!terminal_test::have_ncurses_tools()) GTEST_SKIP() << "tic is not available here";
  ASSERT_TRUE(compile_description(
      db_.path(),
      "found|a found description,\n\tcolors#8, setaf=<%p1%d>, setab=[%p1%d], sgr0=<0>,\n"));
  auto out = choose(env({{"TERM", "found"}, {"MSYSCON", "mintty.exe"}}));
  ASSERT_NE(dynamic_cast<DescribedTerminal*>(out.get()), nullptr);
  EXPECT_EQ(run_steps(*out, sink_, {fg(2), text("ok"), reset}), "<2>ok<0>");
}

TEST_F(OutputChoice, MissingDescriptionUnderMinttyUsesTheBuiltInOne) {
  // Placed where the first-letter layout looks for TERM=broken, so that file exists but cannot be
  // read as a description. It must end the same way as a missing one.
  write_file(db_.path() / "b" / "broken", "not a description");
  for (const char* term : {"no-such-terminal", "broken", ""}) {
    auto out = choose(env({{"TERM", term}, {"MSYSCON", "mintty.exe"}}));
    auto* described = dynamic_cast<DescribedTerminal*>(out.get());
    ASSERT_NE(described, nullptr) << "TERM=" << term;
    EXPECT_EQ(described->description().names, std::vector<std::string>{"cygwin"});
  }
  FileSink& sink = sink_;
  // The chosen output is a temporary, but it lives until the end of this full expression, so the
  // reference stays valid while run_steps uses it.
  EXPECT_EQ(visible(run_steps(*choose(env({{"TERM", "nope"}, {"MSYSCON", "mintty.exe"}})), sink,
                              {fg(2), text("ok"), reset})),
            visible("\x1b[32mok\x1b[0m"));
}

// The built-in description needs both a TERM that is set and an MSYSCON naming mintty; the rows
// break one or both conditions. Unset TERM differs from the empty TERM in the previous test, which
// still gets the built-in description.
TEST_F(OutputChoice, OtherwiseTheConsole) {
  struct Case {
    const char* what;
    pell::harness::EnvLookup lookup;
  };
  const std::vector<Case> cases = {
      {"TERM unset, MSYSCON set", env({{"MSYSCON", "mintty.exe"}})},
      {"TERM unknown, no MSYSCON", env({{"TERM", "no-such-terminal"}})},
      {"TERM unknown, another console", env({{"TERM", "no-such-terminal"}, {"MSYSCON", "sh.exe"}})},
      {"nothing set", env({})},
  };
  for (const auto& c : cases) {
    auto out = choose(c.lookup);
    EXPECT_NE(dynamic_cast<ConsoleTerminal*>(out.get()), nullptr) << c.what;
  }
}

// ---------------------------------------------------------------------------------------
// The terminal that stands in for the console off Windows

#ifndef _WIN32

TEST(TerminalConsole, OnATerminalChangesBecomeAnsiSequences) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  // A terminal cannot be asked for its current colors the way a console can, so the defaults are
  // white on black.
  ConsoleTerminal terminal(pell::harness::system_console(pty.slave()), pty.slave());
  EXPECT_EQ(terminal.default_foreground(), 7);
  EXPECT_EQ(terminal.default_background(), 0);
  // Proves that building the console and terminal sends nothing, and leaves the pseudo-terminal
  // drained for the next comparison.
  EXPECT_EQ(pty.take(), "");
  ASSERT_FALSE(terminal.set_foreground(2));
  ASSERT_FALSE(terminal.write("ok"));
  ASSERT_FALSE(terminal.reset());
  // A change starts with 0 to clear earlier attributes and then names what differs from the
  // defaults: 32 for green. Reset returns to white on black, where nothing differs, so only \e[0m
  // is sent.
  EXPECT_EQ(visible(pty.take()), visible("\x1b[0;32mok\x1b[0m"));
  ASSERT_FALSE(terminal.set_foreground(9));
  ASSERT_FALSE(terminal.set_foreground(0));
  EXPECT_EQ(visible(pty.take()), visible("\x1b[0;91m\x1b[0;30m"));

  auto console = pell::harness::system_console(pty.slave());
  // Calls the layer directly because the terminal above keeps its black default background.
  // Foreground 11 becomes 90 + 3 and background 4 becomes 40 + 4.
  console->set_text_attribute(console->std_output_handle(),
                              pell::harness::console_attributes(11, 4));
  EXPECT_EQ(visible(pty.take()), visible("\x1b[0;93;44m"));
}

// On a file the console layer can neither report nor change colors. The terminal ignores those
// failures, so the steps succeed and no escape sequences end up in redirected output.
TEST(TerminalConsole, OnAFileTheCallsFailAndTheTextStaysPlain) {
  FileSink sink;
  auto console = pell::harness::system_console(sink.fd());
  EXPECT_FALSE(console->screen_buffer_attributes(console->std_output_handle()));
  ConsoleTerminal terminal(console, sink.fd());
  EXPECT_EQ(terminal.default_foreground(), 7);
  EXPECT_EQ(terminal.default_background(), 0);
  EXPECT_EQ(run_steps(terminal, sink, {fg(2), text("ok"), reset, text("\n")}), "ok\n");
}

TEST(StdoutIsTerminal, TellsATerminalFromAFile) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  FileSink sink;
  test_support::FdRedirect stdout_to(1, pty.slave());
  ASSERT_TRUE(stdout_to.ok());
  // Stored rather than checked at once, because descriptor 1 is redirected and a failure message
  // would go to the pseudo-terminal or the file. The checks run after restore().
  const bool on_terminal = pell::harness::stdout_is_terminal();
  stdout_to.retarget(sink.fd());
  const bool on_file = pell::harness::stdout_is_terminal();
  stdout_to.restore();
  EXPECT_TRUE(on_terminal);
  EXPECT_FALSE(on_file);
}

#endif

}  // namespace
