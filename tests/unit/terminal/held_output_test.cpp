// Outputs that hold what is written until a flush: the report writers flush after every
// piece, so a held output must show, event by event, the very bytes an output that
// writes at once shows.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "harness/reports/outcome.hpp"
#include "harness/reports/report_output.hpp"
#include "harness/reports/report_writer.hpp"
#include "harness/terminal/terminal.hpp"
#include "tests/unit/terminal/terminal_fixtures.hpp"

namespace {

using pell::harness::FinishedTest;
using pell::harness::ReportFormat;
using pell::harness::TestDescriptor;
using pell::harness::TestOutcome;
using terminal_test::FileSink;

// A recording console whose attribute changes note what the file held at that moment.
class NotingConsole : public pell::harness::ConsoleLayer {
 public:
  // The sink is borrowed and must outlive the console, so the tests declare it first.
  explicit NotingConsole(const FileSink* sink) : sink_(sink) {}
  Handle std_output_handle() override { return nullptr; }
  // Reports that the current attributes cannot be read. The color changes are still made, as the
  // recorded entries show.
  std::optional<std::uint16_t> screen_buffer_attributes(Handle) override { return std::nullopt; }
  // Reading the file at the moment of the call is what reveals the order of text and color. The
  // result true reports success, so no error comes from here.
  bool set_text_attribute(Handle, std::uint16_t) override {
    text_at_set.push_back(sink_->text());
    return true;
  }
  // Holds one entry for each attribute change, in call order.
  std::vector<std::string> text_at_set;

 private:
  const FileSink* sink_;
};

TEST(HeldOutput, WritesNothingUntilFlushedThenEverythingInOrder) {
  struct Case {
    const char* what;
    // Builds the output on a descriptor chosen later, so each case can have a new file.
    std::function<std::unique_ptr<pell::harness::ReportOutput>(int fd)> make;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"plain", [](int fd) { return std::make_unique<pell::harness::PlainOutput>(fd); },
       "test a ... ok\n"},
      {"described terminal: the escape sequences are held too",
       [](int fd) {
         return std::make_unique<pell::harness::DescribedTerminal>(
             pell::harness::builtin_cygwin_description(), fd);
       },
       "test a ... \x1b[32mok\x1b[0m\n"},
  };
  for (const Case& c : cases) {
    FileSink sink;
    const auto out = c.make(sink.fd());
    // Has to come before the first write; text written earlier would already be in the file.
    out->hold_until_flush();
    // In these tests a call that yields true has reported an error, so EXPECT_FALSE means that it
    // succeeded.
    EXPECT_FALSE(out->write("test a ... "));
    // Color 2 is green: the described terminal turns it into `\x1b[32m`, while the plain output
    // adds nothing.
    EXPECT_FALSE(out->set_foreground(2));
    EXPECT_FALSE(out->write("ok"));
    EXPECT_FALSE(out->reset());
    EXPECT_FALSE(out->write("\n"));
    // Checked after all five calls, so neither text nor an escape sequence may have slipped
    // through.
    EXPECT_EQ(sink.text(), "") << c.what;
    EXPECT_FALSE(out->flush());
    EXPECT_EQ(sink.text(), c.expected) << c.what;
    // Flushed bytes are not sent again.
    EXPECT_FALSE(out->flush());
    EXPECT_EQ(sink.text(), c.expected) << c.what;
  }
}

TEST(HeldOutput, ErrorsOfHeldBytesReachTheCallerThatSendsThem) {
  // No write to descriptor -1 can succeed. The held write still reports no error because it does
  // not touch the descriptor; the flush is the first call that does.
  pell::harness::PlainOutput plain(-1);
  plain.hold_until_flush();
  EXPECT_FALSE(plain.write("ok"));
  EXPECT_TRUE(plain.flush());

  // The console sends held text before changing a color, so that call reports it.
  FileSink sink;
  auto console = std::make_shared<NotingConsole>(&sink);
  // The console itself accepts every change, so an error from `set_foreground` can only come from
  // sending the held text to descriptor -1.
  pell::harness::ConsoleTerminal terminal(console, -1);
  terminal.hold_until_flush();
  EXPECT_FALSE(terminal.write("test a ... "));
  EXPECT_TRUE(terminal.set_foreground(2));
}

// A console color is a state that applies to text written after it is set, not bytes within the
// text. Held text therefore has to leave before each change, or it would appear in the next color.
TEST(HeldOutput, ConsoleTextBeforeAColorChangeKeepsItsColor) {
  FileSink sink;
  auto console = std::make_shared<NotingConsole>(&sink);
  pell::harness::ConsoleTerminal terminal(console, sink.fd());
  terminal.hold_until_flush();
  EXPECT_FALSE(terminal.write("test a ... "));
  EXPECT_FALSE(terminal.set_foreground(2));
  EXPECT_FALSE(terminal.write("ok"));
  EXPECT_FALSE(terminal.reset());
  EXPECT_FALSE(terminal.write("\n"));
  EXPECT_FALSE(terminal.flush());
  // The first entry is from `set_foreground`, when only the text before it had been sent; the
  // second is from `reset`, when "ok" had followed. The newline appears in neither, because it
  // stays held until the flush.
  EXPECT_EQ(console->text_at_set, (std::vector<std::string>{"test a ... ", "test a ... ok"}));
  EXPECT_EQ(sink.text(), "test a ... ok\n");
}

// Only the name matters to these tests; the other fields keep their defaults.
TestDescriptor named(std::string_view name) {
  TestDescriptor desc;
  desc.name = name;
  return desc;
}

// Every event of a run with each outcome the streaming writers color; after each one,
// the held output must match the one written at once, byte for byte.
TEST(HeldOutput, EveryWriterShowsEachEventInFullWhenItReturns) {
  struct Case {
    const char* what;
    ReportFormat format;
    bool multi_threaded;
    bool colored;
  };
  // Between them the rows cover each format used here, with pretty both serial and parallel and
  // both plain and colored.
  const std::vector<Case> cases = {
      {"pretty, serial", ReportFormat::Pretty, false, false},
      {"pretty, serial, colored", ReportFormat::Pretty, false, true},
      {"pretty, parallel, colored", ReportFormat::Pretty, true, true},
      {"terse, colored", ReportFormat::Terse, false, true},
      {"json", ReportFormat::Json, true, false},
  };
  const TestDescriptor passing = named("beta_passes");
  const TestDescriptor failing = named("delta_fails");
  const TestDescriptor skipped = named("gamma_skips");
  // One result for each outcome: passed, failed and ignored. The captured text differs too, with
  // and without a final newline and empty.
  const std::vector<FinishedTest> results = {
      {passing, TestOutcome::ok(), std::nullopt, "out"},
      {failing, TestOutcome::failed(), std::nullopt, "panicked\n"},
      {skipped, TestOutcome::ignored(), std::nullopt, ""},
  };
  for (const Case& c : cases) {
    pell::harness::WriterSettings settings;
    settings.use_color = c.colored;
    settings.multi_threaded = c.multi_threaded;
    // Two files receive the same events, one through a held output and one directly.
    FileSink held_sink;
    FileSink direct_sink;
    // Both outputs come from the same lambda, so holding is the only difference between them.
    const auto make = [&](int fd) -> std::unique_ptr<pell::harness::ReportOutput> {
      if (c.colored)
        return std::make_unique<pell::harness::DescribedTerminal>(
            pell::harness::builtin_cygwin_description(), fd);
      return std::make_unique<pell::harness::PlainOutput>(fd);
    };
    const auto held = make(held_sink.fd());
    held->hold_until_flush();
    const auto direct = make(direct_sink.fd());
    // The writers are given the outputs by reference. They are declared after them and so are
    // destroyed before them.
    const auto held_writer = pell::harness::make_run_writer(c.format, *held, settings);
    const auto direct_writer = pell::harness::make_run_writer(c.format, *direct, settings);
    // Sends one event to both writers and compares the files straight away. A writer that forgot a
    // flush is thus caught at that event, not hidden by a later flush that sends the missing
    // bytes.
    const auto both =
        [&](const char* event,
            const std::function<std::error_code(pell::harness::ReportWriter&)>& send) {
          EXPECT_FALSE(send(*held_writer));
          EXPECT_FALSE(send(*direct_writer));
          EXPECT_EQ(held_sink.text(), direct_sink.text()) << c.what << ", after " << event;
        };
    pell::harness::RunTally tally;
    tally.total = results.size();
    both("begin_run", [&](pell::harness::ReportWriter& w) { return w.begin_run(tally.total, 7); });
    for (const FinishedTest& result : results) {
      both("test_starting",
           [&](pell::harness::ReportWriter& w) { return w.test_starting(result.desc); });
      both("test_finished",
           [&](pell::harness::ReportWriter& w) { return w.test_finished(result); });
    }
    // Sent after the test has finished, which is enough here because only the bytes of the two
    // outputs are compared.
    both("test_running_long",
         [&](pell::harness::ReportWriter& w) { return w.test_running_long(passing); });
    // The counts are filled in by hand to agree with the three results above, and the failure
    // carries the same text as its result.
    tally.passed = 1;
    tally.failed = 1;
    tally.ignored = 1;
    tally.failures.push_back({failing, "panicked\n"});
    tally.suite_time = pell::harness::Duration(0);
    both("end_run", [&](pell::harness::ReportWriter& w) { return w.end_run(tally); });
    // Two empty files would also be equal, so this makes sure that the report contains the failed
    // test.
    EXPECT_NE(held_sink.text().find("delta_fails"), std::string::npos) << c.what;
  }
}

}  // namespace
