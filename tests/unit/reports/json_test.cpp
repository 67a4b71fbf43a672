// The JSON report: one object per event, member order, escaping and number forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report_fixture.hpp"

namespace {

using namespace report_test;
using pell::harness::ReportFormat;
using pell::harness::WriterSettings;

// These tests feed events to the JSON writers and compare the text exactly, so member order,
// spacing and the newline after each object are all fixed. Listings go through a listing writer or
// a golden file, and runs go through ScriptedRun, which collects what the writer puts out. Tests
// of a single event skip the start and end of the run, so their text is that one line. The tables
// build a new run for each row to keep earlier output out of the comparison.
TEST(JsonListing, ListsTheSuite) {
  expect_golden("json_listing.txt", list_suite(ReportFormat::Json));
}

TEST(JsonListing, IgnoredEntryWithEscapedMessage) {
  TestDescriptor desc = integration_case("beta_lists", 223);
  desc.ignore = true;
  desc.ignore_message = "waits for \"vantle\"\n";
  pell::harness::MemoryOutput out;
  const auto writer = pell::harness::make_listing_writer(ReportFormat::Json, out);
  EXPECT_FALSE(writer->list_entry(desc, "benchmark"));
  // The total is the sum of the first two counts, 2 tests and 1 benchmark making 3. The ignored
  // count is reported beside it and not added.
  EXPECT_FALSE(writer->end_listing(2, 1, 1));
  // Two layers of escaping meet here: four backslashes in the literal are two in the JSON, which
  // stand for one in the path. The message's line break is written as a backslash and an n, so the
  // object stays on one line.
  EXPECT_EQ(out.text,
            "{ \"type\": \"benchmark\", \"event\": \"discovered\", \"name\": \"beta_lists\", "
            "\"ignore\": true,"
            " \"ignore_message\": \"waits for \\\"vantle\\\"\\n\", \"source_path\": "
            "\"tests\\\\fixture\\\\report_suite.cpp\","
            " \"start_line\": 223, \"start_col\": 4, \"end_line\": 223, \"end_col\": 14 }\n"
            "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 2, \"benchmarks\": 1, "
            "\"total\": 3,"
            " \"ignored\": 1 }\n");
}

TEST(JsonRun, SuiteAndCaseEvents) {
  WriterSettings settings;
  settings.use_color = true;  // never used by this format
  ScriptedRun run(ReportFormat::Json, settings);
  // The 41 filtered-out cases are not mentioned in the opening event; they appear only in the
  // closing one.
  run.begin(2, 41);
  const TestDescriptor list = integration_case("beta_lists");
  const TestDescriptor ring = integration_case("delta_rings");
  run.starting(list);
  run.starting(ring);
  // A long-running notice is written as a timeout event but does not end the case: delta_rings
  // still gets its own result afterwards.
  run.running_long(ring);
  run.finish(finished(list, TestOutcome::ok()));
  run.finish(finished(ring, TestOutcome::failed(), "expected 2 rings\n"));
  // The end of a run returns whether it passed, so one failed case makes it false. The 1500ms
  // appear as 1.5 seconds, while the two results carry no exec_time because no duration was given
  // for them.
  EXPECT_FALSE(run.end(1500ms));
  EXPECT_EQ(
      run.text(),
      "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 2 }\n"
      "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"beta_lists\" }\n"
      "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"delta_rings\" }\n"
      "{ \"type\": \"test\", \"event\": \"timeout\", \"name\": \"delta_rings\" }\n"
      "{ \"type\": \"test\", \"name\": \"beta_lists\", \"event\": \"ok\" }\n"
      "{ \"type\": \"test\", \"name\": \"delta_rings\", \"event\": \"failed\", \"stdout\": "
      "\"expected 2 rings\\n\" }\n"
      "{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": 1, \"failed\": 1, \"ignored\": 0,"
      " \"measured\": 0, \"filtered_out\": 41, \"exec_time\": 1.5 }\n");
}

TEST(JsonRun, EndOfAPassingRun) {
  ScriptedRun run(ReportFormat::Json, WriterSettings{});
  // The third argument is the shuffle seed, and shuffle_seed is written only because one is given.
  // With no cases and no duration the run still counts as ok, and exec_time is left out.
  run.begin(0, suite_entries.size(), 5);
  EXPECT_TRUE(run.end(std::nullopt));
  EXPECT_EQ(
      run.text(),
      "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 0, \"shuffle_seed\": 5 }\n"
      "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 0, \"failed\": 0, \"ignored\": 0,"
      " \"measured\": 0, \"filtered_out\": 12 }\n");
}

TEST(JsonResult, EveryOutcome) {
  TestDescriptor with_reason = integration_case("waits");
  // An ignored result takes its message from the descriptor's ignore_message, not from the
  // outcome, so the reason has to be set here.
  with_reason.ignore = true;
  with_reason.ignore_message = "needs a network";
  struct Case {
    FinishedTest test;
    std::string line;
  };
  // Durations are written in seconds with only the digits needed: 1234567ns gives 0.001234567 and
  // 2s gives 2. A measured 0ns is still written as 0, whereas a missing duration leaves the member
  // out. For benchmarks the first two figures become median and deviation, the third is not
  // written, and the fourth appears as mib_per_second unless it is 0.
  const std::vector<Case> cases = {
      {finished(integration_case("a"), TestOutcome::ok(), "", 1234567ns),
       R"({ "type": "test", "name": "a", "event": "ok", "exec_time": 0.001234567 })"},
      {finished(integration_case("a"), TestOutcome::failed(), "", 2s),
       R"({ "type": "test", "name": "a", "event": "failed", "exec_time": 2 })"},
      {finished(integration_case("a"), TestOutcome::failed_with("test did not panic as expected"),
                "out\n"),
       R"({ "type": "test", "name": "a", "event": "failed", "stdout": "out\n", "message": "test did not panic as expected" })"},
      {finished(integration_case("a"), TestOutcome::time_failed(), "", 0ns),
       R"({ "type": "test", "name": "a", "event": "failed", "exec_time": 0, "reason": "time limit exceeded" })"},
      {finished(integration_case("a"), TestOutcome::ignored()),
       R"({ "type": "test", "name": "a", "event": "ignored" })"},
      {finished(with_reason, TestOutcome::ignored()),
       R"({ "type": "test", "name": "waits", "event": "ignored", "message": "needs a network" })"},
      {finished(integration_case("b"), TestOutcome::benchmark({1234.5, 20, 61725, 0})),
       R"({ "type": "bench", "name": "b", "median": 1234.5, "deviation": 20 })"},
      {finished(integration_case("b"), TestOutcome::benchmark({0.25, 0.125, 12.5, 300})),
       R"({ "type": "bench", "name": "b", "median": 0.25, "deviation": 0.125, "mib_per_second": 300 })"},
  };
  for (const Case& c : cases) {
    ScriptedRun run(ReportFormat::Json, WriterSettings{});
    run.finish(c.test);
    EXPECT_EQ(run.text(), c.line + "\n");
  }
}

TEST(JsonResult, StdoutMember) {
  struct Case {
    TestOutcome outcome;
    std::string output;
    bool show_output;
    bool has_stdout;
  };
  // Failures, time failures included, carry their output whatever the setting. Passing cases need
  // show_output, and even then empty output adds no member.
  const std::vector<Case> cases = {
      {TestOutcome::ok(), "hi\n", false, false}, {TestOutcome::ok(), "hi\n", true, true},
      {TestOutcome::ok(), "", true, false},      {TestOutcome::failed(), "hi\n", false, true},
      {TestOutcome::failed(), "", false, false}, {TestOutcome::time_failed(), "hi\n", false, true},
  };
  for (const Case& c : cases) {
    WriterSettings settings;
    settings.show_output = c.show_output;
    ScriptedRun run(ReportFormat::Json, settings);
    run.finish(finished(integration_case("a"), c.outcome, c.output));
    // Only the member is searched for, because the rest of the line differs by outcome; a time
    // failure, for example, also has a reason.
    EXPECT_EQ(run.text().find(R"("stdout": "hi\n")") != std::string::npos, c.has_stdout)
        << run.text();
  }
}

TEST(JsonEscaping, TextValues) {
  struct Case {
    std::string raw;
    std::string escaped;
  };
  const std::vector<Case> cases = {
      {"say \"hi\"", R"(say \"hi\")"},
      {"a\\b", R"(a\\b)"},
      {"\b\t\n\f\r", R"(\b\t\n\f\r)"},
      {std::string("nul\0", 4), R"(nul\u0000)"},
      {"\x01\x1b\x1f", R"(\u0001\u001b\u001f)"},
      {"del\x7f", R"(del\u007f)"},
      {"/ \xC3\xA9 \xE2\x9C\x93", "/ \xC3\xA9 \xE2\x9C\x93"},  // slash and non-ASCII unchanged
      {"bad \xFF\xC3", "bad \xEF\xBF\xBD\xEF\xBF\xBD"},        // not UTF-8: replaced
  };
  for (const Case& c : cases) {
    ScriptedRun run(ReportFormat::Json, WriterSettings{});
    // The case name carries the text, which shows that names are escaped like any other value.
    run.starting(integration_case(c.raw));
    EXPECT_EQ(run.text(),
              "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"" + c.escaped + "\" }\n");
  }
}

TEST(JsonEscaping, CapturedOutputAndMessages) {
  ScriptedRun run(ReportFormat::Json, WriterSettings{});
  run.finish(finished(integration_case("a"),
                      TestOutcome::failed_with("panic message: \"x\"\texpected"),
                      "\x1b[31mred\x1b[0m\r\n"));
  EXPECT_EQ(
      run.text(),
      R"({ "type": "test", "name": "a", "event": "failed", "stdout": "\u001b[31mred\u001b[0m\r\n",)"
      R"( "message": "panic message: \"x\"\texpected" })"
      "\n");
}

TEST(JsonPieces, EveryEventIsOneWrite) {
  RecordingOutput out;
  const auto writer = pell::harness::make_run_writer(ReportFormat::Json, out, WriterSettings{});
  EXPECT_FALSE(
      writer->test_finished(finished(integration_case("a"), TestOutcome::failed(), "x\ny\n")));
  // The whole object and its newline must arrive in a single write followed by a flush. A writer
  // that sent the same text in pieces would pass the other tests but fail this one.
  const std::vector<std::string> expected = {
      R"(write { "type": "test", "name": "a", "event": "failed", "stdout": "x\ny\n" })"
      "\n",
      "flush"};
  EXPECT_EQ(out.events, expected);
}

}  // namespace
