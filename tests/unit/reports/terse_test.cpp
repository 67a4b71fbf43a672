// The terse report: dots, progress lines, failure lines and the summary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report_fixture.hpp"

namespace {

using namespace report_test;
using pell::harness::ReportFormat;
using pell::harness::WriterSettings;

// The defaults leave colour off, so the expected texts of the tests using them hold bare dots and
// words without {fg N} marks.
WriterSettings plain() { return WriterSettings{}; }

// Starting from 1000 gives every index below 9000 a four-digit number, so the names have equal
// length and sort in numeric order: 0 gives case_1000, 99 gives case_1099.
std::string case_name(int i) { return "case_" + std::to_string(1000 + i); }

TEST(TerseListing, ListsOnlyTheEntries) {
  expect_golden("terse_listing.txt", list_suite(ReportFormat::Terse));
}

TEST(TerseRun, WholeSuitePassingIsOneLineOfDots) {
  WriterSettings settings;
  settings.use_color = true;
  settings.multi_threaded = true;
  ScriptedRun run(ReportFormat::Terse, settings);
  run.begin(suite_entries.size());
  for (const TestDescriptor& desc : suite()) run.run(finished(desc, TestOutcome::ok()));
  // 46 ms is 0.046 s, which the summary rounds to two decimals as 0.05s.
  EXPECT_TRUE(run.end(46ms));
  std::string dots;
  // Each dot is wrapped in its own colour change and reset, which the memory output keeps as
  // readable marks. Twelve results stay well under a full row, so no progress count appears.
  for (std::size_t i = 0; i < suite_entries.size(); ++i) dots += "{fg 2}.{reset}";
  EXPECT_EQ(run.text(),
            "\nrunning 12 tests\n" + dots +
                "\ntest result: {fg 2}ok{reset}. 12 passed; 0 failed; 0 ignored; 0 measured;"
                " 0 filtered out; finished in 0.05s\n\n");
}

TEST(TerseRun, ProgressLineAfterThe87thResult) {
  ScriptedRun run(ReportFormat::Terse, plain());
  run.begin(100);
  std::vector<std::string> names;
  // All names are stored before the first descriptor is made, because descriptors only view them.
  // Growing the vector later could move the strings and leave those views dangling, and the tally
  // still uses them when the run ends.
  for (int i = 0; i < 100; ++i) names.push_back(case_name(i));
  for (const std::string& name : names)
    run.run(finished(integration_case(name), TestOutcome::ok()));
  EXPECT_TRUE(run.end(2s));
  // The 87th dot fills the row and brings " 87/100" with a line end; the other 13 make a row that
  // stays open. The newline in front of "test result" then closes that row.
  EXPECT_EQ(run.text(),
            "\nrunning 100 tests\n" + std::string(87, '.') + " 87/100\n" + std::string(13, '.') +
                "\ntest result: ok. 100 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out;"
                " finished in 2.00s\n\n");
}

TEST(TerseRun, ExactlyFullLineGetsNoSecondProgressLine) {
  ScriptedRun run(ReportFormat::Terse, plain());
  run.begin(87);
  std::vector<std::string> names;
  for (int i = 0; i < 87; ++i) names.push_back(case_name(i));
  for (const std::string& name : names)
    run.run(finished(integration_case(name), TestOutcome::ok()));
  EXPECT_TRUE(run.end(1s));
  // The row was already closed by " 87/87", so the summary's leading newline shows up as an empty
  // line here instead of ending a row of dots.
  EXPECT_EQ(run.text(),
            "\nrunning 87 tests\n" + std::string(87, '.') + " 87/87\n" +
                "\ntest result: ok. 87 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out;"
                " finished in 1.00s\n\n");
}

TEST(TerseRun, FailureInTheMiddle) {
  WriterSettings settings;
  settings.use_color = true;
  ScriptedRun run(ReportFormat::Terse, settings);
  // Six cases run and six are filtered out. The second number only reaches the summary; progress
  // is counted against the first.
  run.begin(6, 6);
  const std::vector<TestDescriptor> all = suite();
  run.run(finished(all[0], TestOutcome::ok()));
  run.run(finished(all[1], TestOutcome::ignored()));
  run.run(finished(all[2], TestOutcome::ok()));
  // Three results stand on the open row at this point, so it is closed with " 3/6" before the
  // failure gets a line of its own. The two passes after it begin a new row.
  run.run(finished(all[4], TestOutcome::failed(), "expected 2 rings\n"));  // delta_rings
  run.run(finished(all[5], TestOutcome::ok()));
  run.run(finished(all[6], TestOutcome::ok()));
  EXPECT_FALSE(run.end(30ms));
  // The row of the last two dots is still open when the summary starts, so its leading newline
  // ends that row and no empty line precedes "failures:". The captured output is followed by one
  // more newline, on top of its own.
  EXPECT_EQ(run.text(),
            "\nrunning 6 tests\n"
            "{fg 2}.{reset}{fg 3}i{reset}{fg 2}.{reset} 3/6\n"
            "delta_rings --- {fg 1}FAILED{reset}\n"
            "{fg 2}.{reset}{fg 2}.{reset}\n"
            "failures:\n"
            "\n---- delta_rings stdout ----\nexpected 2 rings\n\n"
            "\nfailures:\n"
            "    delta_rings\n"
            "\ntest result: {fg 1}FAILED{reset}. 4 passed; 1 failed; 1 ignored; 0 measured; 6 "
            "filtered out;"
            " finished in 0.03s\n\n");
}

TEST(TerseRun, FailuresCountTowardsProgress) {
  // The failures start a fresh line: no progress line before the first, and the
  // count after them includes them.
  ScriptedRun run(ReportFormat::Terse, plain());
  run.begin(4);
  // Without output this case gets no "stdout" block, yet its name still stands in the list of
  // failures.
  run.run(finished(integration_case("a"), TestOutcome::failed()));
  // The message reaches the report through the tally: the fixture appends "note: " and the message
  // to the case's output, which gives it a block although nothing was printed.
  run.run(
      finished(integration_case("b"), TestOutcome::failed_with("test did not panic as expected")));
  run.run(finished(integration_case("c"), TestOutcome::ok()));
  // The dot of "c" is on the open row, so the row is closed first, and its count of 3 is made of
  // the failures "a" and "b" and that pass. The fixture files this case under time_failures while
  // still adding to the failed count, hence "3 failed" over a list of two names.
  run.run(finished(integration_case("d"), TestOutcome::time_failed(), "", 2s));
  EXPECT_FALSE(run.end(2s));
  EXPECT_EQ(run.text(),
            "\nrunning 4 tests\n"
            "a --- FAILED\n"
            "b --- FAILED\n"
            ". 3/4\n"
            "d --- FAILED\n"
            // The time failure is counted but listed in no section.
            "\nfailures:\n"
            "\n---- b stdout ----\nnote: test did not panic as expected\n"
            "\nfailures:\n"
            "    a\n"
            "    b\n"
            "\ntest result: FAILED. 1 passed; 3 failed; 0 ignored; 0 measured; 0 filtered out;"
            " finished in 2.00s\n\n");
}

TEST(TerseRun, OnlyTimeFailuresStillWriteTheFailuresSection) {
  ScriptedRun run(ReportFormat::Terse, plain());
  run.begin(1);
  run.run(finished(integration_case("slow"), TestOutcome::time_failed(), "tick\n", 3s));
  EXPECT_FALSE(run.end(3s));
  // Both headings appear with nothing beneath them, since the list of ordinary failures is empty.
  // The output "tick" is not shown anywhere.
  EXPECT_EQ(run.text(),
            "\nrunning 1 test\n"
            "slow --- FAILED\n"
            "\nfailures:\n"
            "\nfailures:\n"
            "\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out;"
            " finished in 3.00s\n\n");
}

TEST(TerseRun, ShowOutputSection) {
  WriterSettings settings;
  settings.show_output = true;
  ScriptedRun run(ReportFormat::Terse, settings);
  // The third argument is the shuffle seed, which the header repeats after the number of cases.
  run.begin(2, 0, 7);
  run.run(finished(integration_case("b"), TestOutcome::ok(), "line\n"));
  // Finished after "b" but listed before it: the names in the closing list are sorted. With no
  // output of its own it is absent from the blocks above that list.
  run.run(finished(integration_case("a"), TestOutcome::ok()));
  EXPECT_TRUE(run.end(10ms));
  EXPECT_EQ(run.text(),
            "\nrunning 2 tests (shuffle seed: 7)\n"
            ".."
            "\nsuccesses:\n"
            "\n---- b stdout ----\nline\n\n"
            "\nsuccesses:\n"
            "    a\n"
            "    b\n"
            "\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out;"
            " finished in 0.01s\n\n");
}

TEST(TerseRun, IgnoreMessageOfTheOnlyCase) {
  TestDescriptor desc = integration_case("beta_lists");
  desc.ignore = true;
  // The outcome passed below carries no reason, so the text of the note has to come from the
  // descriptor.
  desc.ignore_message = "slow";
  ScriptedRun run(ReportFormat::Terse, plain());
  run.begin(1, 42);
  run.run(finished(desc, TestOutcome::ignored()));
  EXPECT_TRUE(run.end(1ms));
  // A total of one also gives the singular "1 test" in the header, whatever the 42 filtered out.
  // The note comes last, after the summary and its empty line.
  EXPECT_EQ(run.text(),
            "\nrunning 1 test\n"
            "i"
            "\ntest result: ok. 0 passed; 0 failed; 1 ignored; 0 measured; 42 filtered out;"
            " finished in 0.00s\n\n"
            "test: beta_lists, ignore_message: slow\n\n");

  // With a second case, or without a message, the note is not written.
  ScriptedRun two(ReportFormat::Terse, plain());
  // The same descriptor with its message is used again, so the total of two is what keeps the note
  // away.
  two.begin(2);
  two.run(finished(desc, TestOutcome::ignored()));
  two.run(finished(integration_case("other"), TestOutcome::ok()));
  EXPECT_TRUE(two.end(1ms));
  EXPECT_EQ(two.text().find("ignore_message"), std::string::npos);
}

TEST(TerseRun, StartingWritesOnlyPaddedBenchNamesWhenSerial) {
  TestDescriptor padded = integration_case("fast");
  padded.bench_padded = true;
  WriterSettings settings;
  // "fast" is filled up to eight columns with four spaces, and the separator " ... " adds another,
  // which makes five before the dots.
  settings.bench_name_width = 8;
  ScriptedRun serial(ReportFormat::Terse, settings);
  // This name is not marked for padding, so it leaves nothing in the output even in a serial run.
  serial.starting(integration_case("plain"));
  serial.starting(padded);
  EXPECT_EQ(serial.text(), "test fast     ... ");

  // With several threads other results could come between a name and its own result, so nothing is
  // written at the start.
  settings.multi_threaded = true;
  ScriptedRun parallel(ReportFormat::Terse, settings);
  parallel.starting(padded);
  EXPECT_EQ(parallel.text(), "");
}

TEST(TerseRun, BenchmarkLines) {
  TestDescriptor desc = integration_case("sum");
  desc.bench_padded = true;
  // The first value becomes the ns/iter figure, the second the +/- figure and the last the MB/s.
  // The first two are printed with thousands separators and two decimals.
  const pell::harness::BenchSamples samples{1'500'000'000.0, 1005.25, 0, 12};
  WriterSettings settings;
  settings.use_color = true;
  settings.multi_threaded = true;
  settings.bench_name_width = 5;
  ScriptedRun run(ReportFormat::Terse, settings);
  // The case is finished without a start. In a parallel run the benchmark line supplies the padded
  // name itself: "sum" gets two spaces to reach width 5 and one more from the separator.
  run.finish(finished(desc, TestOutcome::benchmark(samples)));
  EXPECT_EQ(
      run.text(),
      "test sum   ... {fg 6}bench{reset}: 1,500,000,000.00 ns/iter (+/- 1,005.25) = 12 MB/s\n");
}

TEST(TerseRun, LongRunningNotice) {
  WriterSettings settings;
  // The number in the notice is taken from this setting and not measured, so the test needs no
  // waiting.
  settings.long_running_seconds = 5;
  ScriptedRun run(ReportFormat::Terse, settings);
  run.running_long(integration_case("epsilon_sends"));
  EXPECT_EQ(run.text(), "test epsilon_sends has been running for over 5 seconds\n");
}

}  // namespace
