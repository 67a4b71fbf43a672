// The pretty report, event by event and as whole runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "report_fixture.hpp"

namespace {

using namespace report_test;
using pell::harness::ReportFormat;
using pell::harness::TestKind;
using pell::harness::TimeLimits;
using pell::harness::WriterSettings;

// Leaves multi_threaded at its default, which means a serial run: the writer prints a case's name
// as it starts and the result as it finishes.
WriterSettings serial_color() {
  WriterSettings settings;
  settings.use_color = true;
  return settings;
}

// In a parallel run the name waits for the result, so that lines of cases running at the same time
// cannot mix.
WriterSettings parallel_color() {
  WriterSettings settings = serial_color();
  settings.multi_threaded = true;
  return settings;
}

// Captured output of the one failing case. It reaches the report compared with
// pretty_parallel_failure.txt, so the two must change together.
const std::string ring_failure_output =
    "\nthread 'delta_rings' (4242) panicked at tests\\fixture\\report_suite.cpp:65:5:\n"
    "expected 2 rings, got 1\n"
    "note: set PELL_BACKTRACE=1 to show a backtrace\n";

TEST(PrettyListing, ListsTheSuiteWithItsCountLine) {
  expect_golden("pretty_listing.txt", list_suite(ReportFormat::Pretty));
}

TEST(PrettyListing, JunitListsLikePretty) {
  // The Junit format has no listing form of its own, so any change to the pretty listing shows in
  // both.
  EXPECT_EQ(list_suite(ReportFormat::Junit), list_suite(ReportFormat::Pretty));
}

// The singular is used for exactly 1, and 0 takes the plural. A blank line separates the count
// from the entries above it and depends on the counts alone: one benchmark without tests is enough
// to bring it in.
TEST(PrettyListing, CountLinePhrases) {
  struct Case {
    std::size_t tests, benchmarks;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {0, 0, "0 tests, 0 benchmarks\n"},  // nothing listed: no blank line
      {1, 0, "\n1 test, 0 benchmarks\n"},
      {0, 1, "\n0 tests, 1 benchmark\n"},
      {2, 3, "\n2 tests, 3 benchmarks\n"},
  };
  for (const Case& c : cases) {
    pell::harness::MemoryOutput out;
    const auto writer = pell::harness::make_listing_writer(ReportFormat::Pretty, out);
    EXPECT_FALSE(writer->begin_listing());
    // No list_entry call is made, so the figures must come from these arguments and not from
    // entries the writer has seen.
    EXPECT_FALSE(writer->end_listing(c.tests, c.benchmarks, 0));
    EXPECT_EQ(out.text, c.expected) << c.tests << " tests, " << c.benchmarks << " benchmarks";
  }
}

TEST(PrettyRun, SerialRunOfTheWholeSuite) {
  ScriptedRun run(ReportFormat::Pretty, serial_color());
  run.begin(suite_entries.size());
  for (const TestDescriptor& desc : suite()) run.run(finished(desc, TestOutcome::ok()));
  // The result of end tells whether the run passed, which here needs every case to be ok.
  EXPECT_TRUE(run.end(53ms));
  expect_golden("pretty_serial_run.txt", run.text());
}

TEST(PrettyRun, ParallelRunWithOneFailingCase) {
  ScriptedRun run(ReportFormat::Pretty, parallel_color());
  run.begin(suite_entries.size());
  std::vector<TestDescriptor> cases = suite();
  for (const TestDescriptor& desc : cases) run.starting(desc);  // writes nothing when parallel
  // Results arrive in completion order, here the reverse of the start order.
  std::reverse(cases.begin(), cases.end());
  for (const TestDescriptor& desc : cases) {
    // Only this case fails and carries output, so the report gets one failure block and one name
    // in its failure list.
    if (desc.name == "delta_rings") {
      run.finish(finished(desc, TestOutcome::failed(), ring_failure_output));
    } else {
      run.finish(finished(desc, TestOutcome::ok()));
    }
  }
  EXPECT_FALSE(run.end(126ms));
  expect_golden("pretty_parallel_failure.txt", run.text());
}

// One test takes the singular and zero the plural. The seed is printed only when one was given;
// the value used is the largest 64-bit unsigned number, which would come out wrong through a
// signed or floating type.
TEST(PrettyRun, Headers) {
  struct Case {
    std::size_t total;
    std::optional<std::uint64_t> seed;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {1, std::nullopt, "\nrunning 1 test\n"},
      {0, std::nullopt, "\nrunning 0 tests\n"},
      {57, std::nullopt, "\nrunning 57 tests\n"},
      {57, 18446744073709551615u, "\nrunning 57 tests (shuffle seed: 18446744073709551615)\n"},
  };
  for (const Case& c : cases) {
    ScriptedRun run(ReportFormat::Pretty, serial_color());
    run.begin(c.total, 0, c.seed);
    EXPECT_EQ(run.text(), c.expected);
  }
}

// A run that selects nothing still prints header and summary and counts as passed. All 12 cases of
// the suite are reported as filtered out, and 1 ms rounds to 0.00s.
TEST(PrettyRun, EmptySelection) {
  ScriptedRun run(ReportFormat::Pretty, serial_color());
  run.begin(0, suite_entries.size());
  EXPECT_TRUE(run.end(1ms));
  EXPECT_EQ(
      run.text(),
      "\nrunning 0 tests\n"
      "\ntest result: {fg 2}ok{reset}. 0 passed; 0 failed; 0 ignored; 0 measured; 12 filtered out;"
      " finished in 0.00s\n\n");
}

// Without a suite time the summary loses the whole final phrase, including its semicolon. Color is
// off here, so the result word has no marks.
TEST(PrettyRun, SummaryWithoutSuiteTime) {
  ScriptedRun run(ReportFormat::Pretty, WriterSettings{});
  run.begin(0, 0);
  EXPECT_TRUE(run.end(std::nullopt));
  EXPECT_EQ(run.text(),
            "\nrunning 0 tests\n"
            "\ntest result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out\n\n");
}

// Checks each outcome with and without color. The marks enclose the result text, including an
// ignore reason or the time limit remark, but for a benchmark just the word bench, with the colon
// and figures outside. A failure message is not part of this line; it appears later as a note in
// the failures section.
TEST(PrettyResult, EveryOutcomeInAParallelRun) {
  TestDescriptor with_reason = integration_case("waits");
  with_reason.ignore = true;
  with_reason.ignore_message = "needs a network";
  TestDescriptor plain_ignored = integration_case("skipped");
  plain_ignored.ignore = true;
  // The last field is zero, so the expected text has no throughput part.
  pell::harness::BenchSamples bench{1234.5, 20.25, 0, 0};
  struct Case {
    FinishedTest test;
    std::string colored;
    std::string plain;
  };
  const std::vector<Case> cases = {
      {finished(integration_case("a"), TestOutcome::ok()), "test a ... {fg 2}ok{reset}\n",
       "test a ... ok\n"},
      {finished(integration_case("a"), TestOutcome::failed()), "test a ... {fg 1}FAILED{reset}\n",
       "test a ... FAILED\n"},
      {finished(integration_case("a"),
                TestOutcome::failed_with("panicked after reporting success")),
       "test a ... {fg 1}FAILED{reset}\n", "test a ... FAILED\n"},
      {finished(plain_ignored, TestOutcome::ignored()), "test skipped ... {fg 3}ignored{reset}\n",
       "test skipped ... ignored\n"},
      {finished(with_reason, TestOutcome::ignored()),
       "test waits ... {fg 3}ignored, needs a network{reset}\n",
       "test waits ... ignored, needs a network\n"},
      {finished(integration_case("b"), TestOutcome::benchmark(bench)),
       "test b ... {fg 6}bench{reset}:       1,234.50 ns/iter (+/- 20.25)\n",
       "test b ... bench:       1,234.50 ns/iter (+/- 20.25)\n"},
      {finished(integration_case("a"), TestOutcome::time_failed()),
       "test a ... {fg 1}FAILED (time limit exceeded){reset}\n",
       "test a ... FAILED (time limit exceeded)\n"},
  };
  for (const Case& c : cases) {
    for (const bool color : {true, false}) {
      WriterSettings settings;
      settings.use_color = color;
      settings.multi_threaded = true;
      // A fresh run without a begin call keeps the header out, leaving exactly one result line to
      // compare.
      ScriptedRun run(ReportFormat::Pretty, settings);
      run.finish(c.test);
      EXPECT_EQ(run.text(), color ? c.colored : c.plain);
    }
  }
}

// A case shows at most one mode. Should panic comes before compile fail, which comes before
// compile, and an ignored case shows none even if its flags are set. Every prefix ends in the same
// dots, after which the result would follow.
TEST(PrettyResult, NamePrefixModes) {
  TestDescriptor should_panic = integration_case("panics");
  should_panic.should_panic.mode = pell::harness::ShouldPanic::Mode::YesWithMessage;
  should_panic.compile_fail = true;  // should panic wins
  TestDescriptor compile_fail = integration_case("bad_code");
  compile_fail.compile_fail = true;
  compile_fail.no_run = true;  // compile fail wins
  TestDescriptor compile_only = integration_case("builds");
  compile_only.no_run = true;
  TestDescriptor ignored_panic = should_panic;
  ignored_panic.ignore = true;  // an ignored case shows no mode
  TestDescriptor padded = integration_case("short");
  // Only a case with this flag is padded to bench_name_width. With a width of 10, the five letters
  // of short get five spaces, and the sixth space belongs to the dots; the other rows share the
  // width but stay unpadded.
  padded.bench_padded = true;
  const std::vector<std::pair<TestDescriptor, std::string>> cases = {
      {should_panic, "test panics - should panic ... "},
      {compile_fail, "test bad_code - compile fail ... "},
      {compile_only, "test builds - compile ... "},
      {ignored_panic, "test panics ... "},
      {padded, "test short      ... "},
  };
  for (const auto& [desc, expected] : cases) {
    WriterSettings settings;
    settings.bench_name_width = 10;
    ScriptedRun run(ReportFormat::Pretty, settings);
    // The settings describe a serial run, so starting a case writes its prefix straight away, and
    // nothing after it.
    run.starting(desc);
    EXPECT_EQ(run.text(), expected);
  }
}

// A time equal to a threshold already counts as reaching it: 500 ms is marked as a warning with
// color 3, and 1 s as critical with color 1. The comparison uses the exact duration, not the
// rounded text, so 499.999 ms prints as 0.500s without color. A case of unknown kind is still at
// the warning color after 100 s. The marks include the space before the time.
TEST(PrettyResult, TimeColoringByThreshold) {
  struct Case {
    TestKind kind;
    Duration time;
    std::string time_piece;
  };
  // Integration: warn 500 ms, critical 1 s. Unit: warn 50 ms, critical 100 ms.
  const std::vector<Case> cases = {
      {TestKind::Integration, 4ms, " <0.004s>"},
      {TestKind::Integration, 499999us, " <0.500s>"},  // below warn, though it rounds up
      {TestKind::Integration, 500ms, "{fg 3} <0.500s>{reset}"},
      {TestKind::Integration, 999ms, "{fg 3} <0.999s>{reset}"},
      {TestKind::Integration, 1s, "{fg 1} <1.000s>{reset}"},
      {TestKind::Integration, 61s, "{fg 1} <61.000s>{reset}"},
      {TestKind::Unit, 49ms, " <0.049s>"},
      {TestKind::Unit, 50ms, "{fg 3} <0.050s>{reset}"},
      {TestKind::Unit, 100ms, "{fg 1} <0.100s>{reset}"},
      {TestKind::Unknown, 100s, "{fg 3} <100.000s>{reset}"},
  };
  for (const Case& c : cases) {
    WriterSettings settings = parallel_color();
    // Setting the limits, even with default values, is what makes the times appear.
    settings.time_limits = TimeLimits{};
    ScriptedRun run(ReportFormat::Pretty, settings);
    TestDescriptor desc = integration_case("timed");
    desc.kind = c.kind;
    // The outcome stays ok for every row, so a slow time changes only its own color and not the
    // result word.
    run.finish(finished(desc, TestOutcome::ok(), "", c.time));
    EXPECT_EQ(run.text(), "test timed ... {fg 2}ok{reset}" + c.time_piece + "\n");
  }
}

TEST(PrettyResult, TimesNeedLimitsAndATime) {
  // Without color the time is plain whatever its length.
  WriterSettings settings;
  settings.multi_threaded = true;
  settings.time_limits = TimeLimits{};
  // Two things are needed for a time on the line: limits in the settings and a time in the
  // finished case. The ignored case has limits but no time.
  ScriptedRun timed(ReportFormat::Pretty, settings);
  timed.finish(finished(integration_case("a"), TestOutcome::ok(), "", 2s));
  timed.finish(
      finished(integration_case("b"), TestOutcome::ignored()));  // ignored cases have no time
  EXPECT_EQ(timed.text(), "test a ... ok <2.000s>\ntest b ... ignored\n");

  // With the limits removed, the same case of 2 s prints no time at all.
  settings.time_limits.reset();
  ScriptedRun untimed(ReportFormat::Pretty, settings);
  untimed.finish(finished(integration_case("a"), TestOutcome::ok(), "", 2s));
  EXPECT_EQ(untimed.text(), "test a ... ok\n");
}

// The number of seconds comes from the settings, since the call passes only the case and no
// elapsed time.
TEST(PrettyResult, LongRunningNotice) {
  WriterSettings settings = parallel_color();
  settings.long_running_seconds = 60;
  ScriptedRun run(ReportFormat::Pretty, settings);
  run.running_long(integration_case("epsilon_sends"));
  EXPECT_EQ(run.text(), "test epsilon_sends has been running for over 60 seconds\n");
}

// Turning on show_output brings two successes sections, one for captured output and one for names.
// Both headings appear even when no case printed anything, leaving the first section empty. The
// names are sorted, so beta_lists comes first although it ran second.
TEST(PrettySections, ShowOutputWithNothingCaptured) {
  WriterSettings settings;
  settings.show_output = true;
  ScriptedRun run(ReportFormat::Pretty, settings);
  run.begin(2);
  run.run(finished(integration_case("epsilon_sends"), TestOutcome::ok()));
  run.run(finished(integration_case("beta_lists"), TestOutcome::ok()));
  EXPECT_TRUE(run.end(20ms));
  EXPECT_EQ(run.text(),
            "\nrunning 2 tests\n"
            "test epsilon_sends ... ok\n"
            "test beta_lists ... ok\n"
            "\nsuccesses:\n"
            "\nsuccesses:\n"
            "    beta_lists\n"
            "    epsilon_sends\n"
            "\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
            "finished in 0.02s\n\n");
}

// Output blocks follow the order in which cases finished, while the name lists are sorted:
// zeta_fails has its block before late but is the last name. Cases without output get no block and
// are still listed. The invalid byte FF is replaced by U+FFFD, and the message of late follows its
// output as a note.
TEST(PrettySections, SuccessesAndFailuresWithOutput) {
  WriterSettings settings;
  settings.show_output = true;
  settings.multi_threaded = true;
  ScriptedRun run(ReportFormat::Pretty, settings);
  run.begin(5);
  run.finish(finished(integration_case("quiet"), TestOutcome::ok()));
  run.finish(finished(integration_case("chatty"), TestOutcome::ok(), "hello\n"));
  run.finish(finished(integration_case("zeta_fails"), TestOutcome::failed(), "boom\n"));
  run.finish(finished(integration_case("alpha_fails"), TestOutcome::failed()));
  run.finish(finished(integration_case("late"),
                      TestOutcome::failed_with("panicked after reporting success"),
                      "bad \xFF byte\n"));
  EXPECT_FALSE(run.end(1500ms));
  EXPECT_EQ(run.text(),
            "\nrunning 5 tests\n"
            "test quiet ... ok\n"
            "test chatty ... ok\n"
            "test zeta_fails ... FAILED\n"
            "test alpha_fails ... FAILED\n"
            "test late ... FAILED\n"
            "\nsuccesses:\n"
            "\n---- chatty stdout ----\nhello\n\n"
            "\nsuccesses:\n"
            "    chatty\n"
            "    quiet\n"
            "\nfailures:\n"
            "\n---- zeta_fails stdout ----\nboom\n\n"
            "---- late stdout ----\nbad \xEF\xBF\xBD byte\nnote: panicked after reporting success\n"
            "\nfailures:\n"
            "    alpha_fails\n"
            "    late\n"
            "    zeta_fails\n"
            "\ntest result: FAILED. 2 passed; 3 failed; 0 ignored; 0 measured; 0 filtered out;"
            " finished in 1.50s\n\n");
}

// The outcomes are handed in ready-made, and these cases go to a section of their own while still
// counting as failed. Only slow_b has output and so gets a block; the names below are sorted,
// which puts slow_a first although it finished second.
TEST(PrettySections, TimeLimitFailuresHaveTheirOwnSection) {
  WriterSettings settings;
  settings.multi_threaded = true;
  settings.time_limits = TimeLimits{true};
  ScriptedRun run(ReportFormat::Pretty, settings);
  run.begin(3);
  run.finish(finished(integration_case("slow_b"), TestOutcome::time_failed(), "tick\n", 1200ms));
  run.finish(finished(integration_case("slow_a"), TestOutcome::time_failed(), "", 1001ms));
  run.finish(finished(integration_case("fast"), TestOutcome::ok(), "", 3ms));
  EXPECT_FALSE(run.end(1210ms));
  // No failures section: that list is empty although failed is not 0.
  EXPECT_EQ(run.text(),
            "\nrunning 3 tests\n"
            "test slow_b ... FAILED (time limit exceeded) <1.200s>\n"
            "test slow_a ... FAILED (time limit exceeded) <1.001s>\n"
            "test fast ... ok <0.003s>\n"
            "\nfailures (time limit exceeded):\n"
            "\n---- slow_b stdout ----\ntick\n\n"
            "\nfailures (time limit exceeded):\n"
            "    slow_a\n"
            "    slow_b\n"
            "\ntest result: FAILED. 1 passed; 2 failed; 0 ignored; 0 measured; 0 filtered out;"
            " finished in 1.21s\n\n");
}

// The order is by unsigned byte value: B is 0x42, b is 0x62 and the first byte of the accented
// name is 0xC3. If bytes were compared as signed, 0xC3 would be negative and that name would move
// to the front.
TEST(PrettySections, NamesSortByByte) {
  ScriptedRun run(ReportFormat::Pretty, parallel_color());
  run.begin(3);
  run.finish(finished(integration_case("b"), TestOutcome::failed()));
  run.finish(
      finished(integration_case("\xC3\xA9t\xC3\xA9"), TestOutcome::failed()));  // "été" sorts last
  run.finish(finished(integration_case("B"), TestOutcome::failed()));
  EXPECT_FALSE(run.end(0ms));
  // None of the cases has output, so the first failures heading is followed directly by the
  // second. Only this stretch is searched for, from the heading to the failed count.
  EXPECT_NE(run.text().find(
                "\nfailures:\n\nfailures:\n    B\n    b\n    \xC3\xA9t\xC3\xA9\n\ntest result: "
                "{fg 1}FAILED{reset}. 0 passed; 3 failed;"),
            std::string::npos)
      << run.text();
}

// A serial case's name is flushed as it starts, to show what runs; the rest of its line
// goes out in one flush as it ends.
TEST(PrettyPieces, ALineIsFlushedAsItStartsAndAsItEndsAndColorWrapsTheWord) {
  // Records every call as a separate event, so the test fixes how the text is divided into writes
  // as well as the text itself. Joining the word and the line feed into one write would fail here
  // although the output looked the same.
  RecordingOutput out;
  const auto writer = pell::harness::make_run_writer(ReportFormat::Pretty, out, serial_color());
  const TestDescriptor desc = integration_case("beta_lists");
  EXPECT_FALSE(writer->test_starting(desc));
  EXPECT_FALSE(writer->test_finished(finished(desc, TestOutcome::ok())));
  const std::vector<std::string> expected = {
      "write test beta_lists ... ",
      "flush",  // when it starts
      "fg 2",
      "write ok",
      "reset",
      "write \n",
      "flush",  // when it ends
  };
  EXPECT_EQ(out.events, expected);
}

// Uses an output whose calls report an error and expects that same error back from the header, the
// case name and the summary, so a caller can see that the report did not get through.
TEST(PrettyPieces, WriteErrorsAreHandedBack) {
  FailingOutput out;
  const auto writer = pell::harness::make_run_writer(ReportFormat::Pretty, out, serial_color());
  EXPECT_EQ(writer->begin_run(1, std::nullopt), out.error);
  EXPECT_EQ(writer->test_starting(integration_case("a")), out.error);
  // A count of 1 with empty lists makes this the summary of a failed run without any names or
  // output to print.
  pell::harness::RunTally tally;
  tally.failed = 1;
  EXPECT_EQ(writer->end_run(tally), out.error);
}

}  // namespace
