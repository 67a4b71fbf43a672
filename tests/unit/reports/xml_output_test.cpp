// The XML_OUTPUT_FILE document: the suite under the program's name, a time on every case,
// failures with a message and a type, skipped cases, counts that match the elements.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "harness/reports/writers.hpp"
#include "report_fixture.hpp"
#include "tests/support/xml.hpp"

namespace {

using namespace report_test;
using pell::harness::TestKind;
using pell::harness::WriterSettings;
using pell::harness::reports::xml_cdata;

// There is no newline after the declaration; the testsuites element follows it directly.
const std::string declaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";

// Output of passing cases stays hidden unless a test asks for it with the second argument.
WriterSettings program(std::string name, bool show_output = false) {
  WriterSettings settings;
  settings.program = std::move(name);
  settings.show_output = show_output;
  return settings;
}

// A case as a run without time limits hands it over: its time measured for this document
// only, not for the reports that show exec_time.
FinishedTest ran(TestDescriptor desc, TestOutcome outcome, std::string output = {},
                 std::optional<Duration> time = std::nullopt) {
  // The third field, which `finished` fills with its time, is left empty on purpose of the test:
  // the document must then take its time from run_time. One row of `every_outcome` uses `finished`
  // instead and so covers the other source.
  FinishedTest test{desc, std::move(outcome), std::nullopt, std::move(output)};
  test.run_time = time;
  return test;
}

// The descriptor views `name`, so pass a literal or a string that outlives the run.
TestDescriptor of_kind(std::string_view name, TestKind kind) {
  TestDescriptor desc = integration_case(name);
  desc.kind = kind;
  return desc;
}

// The reason belongs to the declaration of the case. Passing nullopt stands for a case ignored
// without one, which becomes a bare skipped element.
TestDescriptor ignored_case(std::string_view name, std::optional<std::string_view> reason) {
  TestDescriptor desc = integration_case(name);
  desc.ignore = true;
  desc.ignore_message = reason;
  return desc;
}

// A captured failure report as the harness writes it after what the case printed.
std::string reported(std::string_view printed, std::string_view message) {
  // The message starts on the line after "panicked at", and that is where the expected failure
  // messages come from. Even with nothing printed, the text begins with a newline, so its first
  // line is then empty.
  return std::string(printed) + "\nthread 'case' (4242) panicked at tests/x.cpp:7:3:\n" +
         std::string(message) + "\nnote: set the environment variable to display a backtrace\n";
}

// `element` is compared as exact text, so a change in attribute order or spacing fails the row.
// `what` appears only in the output of a failed comparison.
struct Row {
  const char* what;
  FinishedTest test;
  std::string element;  // the testcase element the document holds for it
};

// The end of a testcase element that shows `output`.
std::string shown(const std::string& output) {
  // Goes through the harness's own xml_cdata, so these rows check where the output stands. The
  // exact form of the CDATA text is spelled out by hand in the check_fails row and in `abc`.
  return "<system-out>" + xml_cdata(output) + "</system-out></testcase>";
}

// Adding or removing a row also means changing the totals written out in EveryOutcome: 15 tests,
// 10 failures and 3 skipped, with the plain pass and the benchmark making up the rest.
std::vector<Row> every_outcome() {
  // The expected form of "a\nb\nc": each line sits in a CDATA section of its own, and the newlines
  // between them are written as character references.
  const std::string abc = "<![CDATA[a]]>&#xA;<![CDATA[b]]>&#xA;<![CDATA[c]]>";
  // Both reports are complete, so the row shows that the message is taken from the first one while
  // system-out still holds the two of them.
  const std::string two_reports = reported("", "went <wrong> & \"away\"") + reported("", "second");
  // The outcome is a plain failed(), the same as for a failed check, so the type "crash" has to be
  // worked out from the captured text.
  const std::string crash =
      reported("", "test crashed: fatal signal SIGSEGV (invalid memory reference)");
  // The message spans two lines and only the first goes into the attribute. It lacks the "test
  // crashed" wording, yet its type is "crash" as well.
  const std::string overflow =
      reported("", "thread 'overflows' has overflowed its stack\nfatal runtime error: x");
  // A case that ends the process gets the type "exit", again on the strength of the report's
  // wording alone.
  const std::string exit = reported(
      "", "test ended the process (std::exit or std::quick_exit) while the run was in progress");
  // Here the case printed something before its report, so the message has to be found behind
  // "spinning" and not at the start of the output.
  const std::string timeout = reported("spinning", "test timed out after 1 s (PELL_TEST_TIMEOUT)");
  // Times are in seconds, rounded to six decimals: 1234567 ns is 0.001234567 s and gives 0.001235.
  // The benchmark row has no run time, and its third sample value, 61725.5 ns, gives 0.000062. A
  // case without any time gets 0.000000. In the failed_with rows the message comes from the
  // outcome and not from the output, and a text inside the failure element is added only when that
  // message has several lines.
  return {
      {"a pass, its output not shown",
       ran(integration_case("passes"), TestOutcome::ok(), "not shown\n", 1234567ns),
       R"(<testcase classname="prog.integration" name="passes" time="0.001235"/>)"},
      {"a failed check: the message line of its report",
       ran(integration_case("check_fails"), TestOutcome::failed(),
           reported("about to fail", "assertion `1 + 1 == 3` failed\n  left: 2\n right: 3"), 2s),
       R"(<testcase classname="prog.integration" name="check_fails" time="2.000000">)"
       R"(<failure message="assertion `1 + 1 == 3` failed" type="assert"/><system-out>)"
       R"(<![CDATA[about to fail]]>&#xA;<![CDATA[thread 'case' (4242) panicked at tests/x.cpp:7:3:]]>&#xA;)"
       R"(<![CDATA[assertion `1 + 1 == 3` failed]]>&#xA;<![CDATA[  left: 2]]>&#xA;<![CDATA[ right: 3]]>&#xA;)"
       R"(<![CDATA[note: set the environment variable to display a backtrace]]>&#xA;<![CDATA[]]>)"
       R"(</system-out></testcase>)"},
      {"the first report when there are two, markup escaped",
       ran(integration_case("helper_fails"), TestOutcome::failed(), two_reports, 5us),
       R"(<testcase classname="prog.integration" name="helper_fails" time="0.000005">)"
       R"(<failure message="went &lt;wrong&gt; &amp; &quot;away&quot;" type="assert"/>)" +
           shown(two_reports)},
      {"a crash", ran(integration_case("crashes"), TestOutcome::failed(), crash, 1ms),
       R"(<testcase classname="prog.integration" name="crashes" time="0.001000">)"
       R"x(<failure message="test crashed: fatal signal SIGSEGV (invalid memory reference)" type="crash"/>)x" +
           shown(crash)},
      {"a stack overflow", ran(integration_case("overflows"), TestOutcome::failed(), overflow, 1ms),
       R"(<testcase classname="prog.integration" name="overflows" time="0.001000">)"
       R"(<failure message="thread 'overflows' has overflowed its stack" type="crash"/>)" +
           shown(overflow)},
      {"a case that ended the process",
       ran(integration_case("exits"), TestOutcome::failed(), exit, 1ms),
       R"(<testcase classname="prog.integration" name="exits" time="0.001000">)"
       R"(<failure message="test ended the process (std::exit or std::quick_exit) while the run was in progress" type="exit"/>)" +
           shown(exit)},
      {"the case time limit", ran(integration_case("hangs"), TestOutcome::failed(), timeout, 1s),
       R"(<testcase classname="prog.integration" name="hangs" time="1.000000">)"
       R"x(<failure message="test timed out after 1 s (PELL_TEST_TIMEOUT)" type="timeout"/>)x" +
           shown(timeout)},
      {"a failure without captured output, timed with time limits",
       finished(integration_case("uncaptured"), TestOutcome::failed(), "", 1500ms),
       R"(<testcase classname="prog.integration" name="uncaptured" time="1.500000">)"
       R"(<failure message="test failed" type="assert"/></testcase>)"},
      {"a message of one line",
       ran(integration_case("no_panic"),
           TestOutcome::failed_with("test did not panic as expected at x.cpp:1:2"), "a\nb\nc", 0ns),
       R"(<testcase classname="prog.integration" name="no_panic" time="0.000000">)"
       R"(<failure message="test did not panic as expected at x.cpp:1:2" type="assert"/>)"
       R"(<system-out>)" +
           abc + R"(</system-out></testcase>)"},
      {"a message of several lines: its first, and the whole as the text",
       ran(integration_case("wrong_panic"),
           TestOutcome::failed_with("panic did not contain expected string\n"
                                    "      panic message: \"a < b & c\""),
           "", 7ms),
       R"(<testcase classname="prog.integration" name="wrong_panic" time="0.007000">)"
       R"(<failure message="panic did not contain expected string" type="assert">)"
       R"(<![CDATA[panic did not contain expected string]]>&#xA;)"
       R"(<![CDATA[      panic message: "a < b & c"]]></failure></testcase>)"},
      {"past the critical time",
       ran(integration_case("slow"), TestOutcome::time_failed(), "a\nb\nc", 3s),
       R"(<testcase classname="prog.integration" name="slow" time="3.000000">)"
       R"(<failure message="time limit exceeded" type="timeout"/><system-out>)" +
           abc + R"(</system-out></testcase>)"},
      {"ignored with a reason",
       ran(ignored_case("needs_network", "needs a <network>"), TestOutcome::ignored()),
       R"(<testcase classname="prog.integration" name="needs_network" time="0.000000">)"
       R"(<skipped message="needs a &lt;network&gt;"/></testcase>)"},
      {"ignored without one", ran(ignored_case("later", std::nullopt), TestOutcome::ignored()),
       R"(<testcase classname="prog.integration" name="later" time="0.000000"><skipped/></testcase>)"},
      {"skipped as it ran: its own reason and its time",
       ran(ignored_case("no_gpu", "declared"), TestOutcome::skipped("no GPU here"), "a\nb\nc", 3ms),
       R"(<testcase classname="prog.integration" name="no_gpu" time="0.003000">)"
       R"(<skipped message="no GPU here"/></testcase>)"},
      {"a benchmark: the time of its samples",
       ran(of_kind("bench::sum", TestKind::Unit), TestOutcome::benchmark({1234.5, 20, 61725.5, 0})),
       R"(<testcase classname="prog.bench" name="sum" time="0.000062"/>)"},
  };
}

TEST(XmlOutputDocument, EveryOutcome) {
  const std::vector<Row> rows = every_outcome();
  ScriptedRun run(pell::harness::make_xml_output_writer, program("prog"));
  // The announced total is 18 although 15 cases follow, so the counts in the document cannot have
  // been copied from it. The two filtered-out cases do not show up either.
  run.begin(rows.size() + 3, 2);
  std::string cases;
  for (const Row& row : rows) {
    run.run(row.test);
    cases += row.element;
  }
  EXPECT_FALSE(run.end(3723s));
  // Shared by the outer and the inner element. The time failure counts among the ten failures, and
  // a crash is a failure too, so errors stays at 0.
  const std::string counts = R"( tests="15" failures="10" errors="0")";
  // Only the inner testsuite has a skipped attribute. Both elements carry the suite time handed to
  // end(), not the sum of the case times.
  const std::string expected = declaration + R"(<testsuites name="prog")" + counts +
                               R"( time="3723.000000">)" + R"(<testsuite name="prog")" + counts +
                               R"( skipped="3" time="3723.000000">)" + cases +
                               "</testsuite></testsuites>\n";
  // On a match the test is over. The loop below runs only after a mismatch, to point to the rows
  // responsible.
  if (run.text() == expected) return;
  // Row by row, so that a difference names its case.
  for (const Row& row : rows)
    EXPECT_NE(run.text().find(row.element), std::string::npos) << row.what << "\n" << run.text();
  // Still needed after the loop, since every row may be found while the order, the counts or the
  // surrounding elements differ.
  EXPECT_EQ(run.text(), expected);
}

// The counts are those of the elements a reader finds, whatever the run's own tally says
// (fail fast leaves selected cases out).
TEST(XmlOutputDocument, CountsAreThoseOfTheElements) {
  const std::vector<Row> rows = every_outcome();
  // The name contains characters that XML must escape. They are compared after parsing, so the
  // reader has to get the original name back.
  ScriptedRun run(pell::harness::make_xml_output_writer, program("a&b <suite>", true));
  // One hundred cases are announced and sixteen run, as when a run stops early.
  run.begin(100);
  for (const Row& row : rows) run.run(row.test);
  // The output holds text that looks like markup and the control character 0x01, which XML 1.0
  // does not allow. The parse below succeeds only if the writer deals with both.
  run.run(ran(integration_case("chatty"), TestOutcome::ok(), "hello <?xml?>\n\x01", 1ms));
  EXPECT_FALSE(run.end());
  std::string error;
  const std::optional<test_support::xml::Element> root =
      test_support::xml::parse(run.text(), error);
  // An assertion that ends the test, because everything after it dereferences `root`.
  ASSERT_TRUE(root) << error << "\n" << run.text();
  const std::vector<const test_support::xml::Element*> suites = root->children_named("testsuite");
  ASSERT_EQ(suites.size(), 1u);
  const test_support::xml::Element& suite = *suites.front();
  // These are counted from the parsed elements and then compared with the attributes, so the test
  // keeps no second list of totals that could drift from the rows.
  std::size_t tests = 0;
  std::size_t failures = 0;
  std::size_t skipped = 0;
  for (const test_support::xml::Element* test : suite.children_named("testcase")) {
    ++tests;
    failures += test->children_named("failure").size();
    skipped += test->children_named("skipped").size();
    // rfind with position 0 can only match at the start, so the result 0 means that the class name
    // begins with the program's name and a dot.
    EXPECT_EQ(test->attribute("classname")->rfind("a&b <suite>.", 0), 0u);
  }
  // &*root turns the optional's content into a plain pointer, the same type as &suite, which the
  // braced list needs to deduce its element type.
  for (const auto* element : {&*root, &suite}) {
    EXPECT_EQ(*element->attribute("name"), "a&b <suite>");
    EXPECT_EQ(*element->attribute("tests"), std::to_string(tests));
    EXPECT_EQ(*element->attribute("failures"), std::to_string(failures));
    EXPECT_EQ(*element->attribute("errors"), "0");
  }
  EXPECT_EQ(*suite.attribute("skipped"), std::to_string(skipped));
  // Every row plus "chatty" makes sixteen, which also guards against a document whose attributes
  // agree with its elements while cases are missing.
  EXPECT_EQ(tests, rows.size() + 1);
  EXPECT_EQ(skipped, 3u);
  // With --show-output a passing case shows its output; a skipped one never does.
  EXPECT_NE(run.text().find(R"(name="chatty" time="0.001000"><system-out>)"), std::string::npos);
  // The same case has no system-out in EveryOutcome, where output is not asked for; only the
  // setting differs.
  EXPECT_NE(run.text().find(R"(name="passes" time="0.001235"><system-out>)"), std::string::npos);
  // This case does have captured output, "a\nb\nc", so the closing tag right after the skipped
  // element shows that it was left out.
  EXPECT_NE(run.text().find(R"(<skipped message="no GPU here"/></testcase>)"), std::string::npos);
}

TEST(XmlOutputDocument, TheSuiteTimeIsTheRunsOrElseTheSumOfItsCases) {
  // The second pass gives end() an empty time, which stands for a run that did not measure itself.
  for (const std::optional<Duration> suite_time :
       {std::optional<Duration>(250ms), std::optional<Duration>()}) {
    ScriptedRun run(pell::harness::make_xml_output_writer, program("prog"));
    run.begin(2);
    run.run(ran(integration_case("a"), TestOutcome::ok(), "", 1500us));
    run.run(ran(integration_case("b"), TestOutcome::ok(), "", 2ms));
    EXPECT_TRUE(run.end(suite_time));
    // 1500 us and 2 ms add up to 3.5 ms, hence 0.003500. When the run has its own 250 ms, that sum
    // is ignored.
    const std::string time = suite_time ? "0.250000" : "0.003500";
    // The text runs on into "<testsuite ", which ties the match to the outer element. The next
    // check leads with the skipped attribute, found on the inner element only.
    EXPECT_NE(run.text().find(R"(failures="0" errors="0" time=")" + time + R"("><testsuite )"),
              std::string::npos)
        << run.text();
    EXPECT_NE(run.text().find(R"(skipped="0" time=")" + time + "\">"), std::string::npos)
        << run.text();
  }
}

TEST(XmlOutputDocument, ClassNamesUnderTheProgram) {
  struct Case {
    TestDescriptor desc;
    std::string attributes;
  };
  // The class is the program's name, a dot and the group of the case. An integration case has the
  // fixed group "integration". A unit case is split at its last "::", so cli::build::parses_send
  // gives cli::build and parses_send, and falls under "root" when there is none. A doc case is
  // split at " - " instead, which leaves the "::" in Cli::parse alone. The last row shows that
  // both parts are escaped.
  const std::vector<Case> cases = {
      {of_kind("epsilon_sends", TestKind::Integration),
       R"(classname="cli_parse.integration" name="epsilon_sends")"},
      {of_kind("cli::build::parses_send", TestKind::Unit),
       R"(classname="cli_parse.cli::build" name="parses_send")"},
      {of_kind("top_level", TestKind::Unit), R"(classname="cli_parse.root" name="top_level")"},
      {of_kind("src/lib.cpp - Cli::parse (line 12)", TestKind::Doc),
       R"x(classname="cli_parse.src/lib.cpp" name="Cli::parse (line 12)")x"},
      {of_kind("ns<T>::is \"odd\"", TestKind::Unit),
       R"(classname="cli_parse.ns&lt;T&gt;" name="is &quot;odd&quot;")"},
  };
  for (const Case& c : cases) {
    ScriptedRun run(pell::harness::make_xml_output_writer, program("cli_parse"));
    run.begin(1);
    run.run(ran(c.desc, TestOutcome::ok()));
    EXPECT_TRUE(run.end(1ms));
    // No time is passed to `ran`, hence the zeros, and a pass without output closes its element at
    // once.
    EXPECT_NE(run.text().find("<testcase " + c.attributes + R"( time="0.000000"/>)"),
              std::string::npos)
        << run.text();
  }
}

TEST(XmlOutputDocument, ProgramNames) {
  struct Case {
    std::string_view path;
    std::string name;
  };
  // The name is what follows the last slash or backslash, less one final ".exe" in lower or upper
  // case. Other endings stay, so suite.exe.sh and a.b.c are unchanged, and ".exe" by itself is
  // kept because nothing would remain. An empty path, or one ending in a slash, falls back to
  // "test".
  const std::vector<Case> cases = {
      {"cli_parse", "cli_parse"},
      {"/opt/suites/bin/cli_parse", "cli_parse"},
      {"./tests/fixture_suite", "fixture_suite"},
      {"C:\\build\\tests\\suite.EXE", "suite"},
      {"bin/suite.exe", "suite"},
      {"suite.exe.sh", "suite.exe.sh"},
      {"a.b.c", "a.b.c"},
      {".exe", ".exe"},
      {"", "test"},
      {"build/", "test"},
  };
  for (const Case& c : cases) EXPECT_EQ(pell::harness::program_name(c.path), c.name) << c.path;
}

TEST(XmlOutputDocument, NothingButTheDeclarationBeforeTheEndAndErrorsHandedBack) {
  ScriptedRun run(pell::harness::make_xml_output_writer, program("prog"));
  run.begin(1);
  EXPECT_EQ(run.text(), declaration);
  const TestDescriptor desc = integration_case("beta_lists");
  run.starting(desc);
  run.running_long(desc);
  run.finish(ran(desc, TestOutcome::failed(), "x", 1ms));
  // Neither a start, a long-running notice nor a failure adds anything. The opening tags carry the
  // counts of all cases, so they can be written only once the run has ended.
  EXPECT_EQ(run.text(), declaration);

  // Declared ahead of the writer that is made over it, so that it is destroyed after it.
  FailingOutput out;
  const auto writer = pell::harness::make_xml_output_writer(out, program("prog"));
  EXPECT_EQ(writer->begin_run(0, std::nullopt), out.error);
  // The end is tried even though the beginning failed, and it must return the output's error on
  // its own account.
  EXPECT_EQ(writer->end_run(pell::harness::RunTally{}), out.error);
}

}  // namespace
