// The JUnit report: the single-line document, CDATA form, attributes and class names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/reports/writers.hpp"
#include "report_fixture.hpp"

namespace {

using namespace report_test;
using pell::harness::ReportFormat;
using pell::harness::TestKind;
using pell::harness::WriterSettings;
using pell::harness::reports::xml_attribute;
using pell::harness::reports::xml_cdata;

// These tests fix the JUnit document character by character. A run goes through ScriptedRun as
// begin, one call per case and end; the writer puts out this declaration at the start and holds
// the rest back until the end, because the suite's opening tag carries counts that come from the
// results. The text helpers xml_cdata and xml_attribute are also called directly with tables of
// awkward input. The rest checks how class names are derived and that write errors are returned.
const std::string declaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";

// Starts from an integration descriptor and replaces only the kind, which decides how the writer
// splits the name into classname and name.
TestDescriptor of_kind(std::string_view name, TestKind kind) {
  TestDescriptor desc = integration_case(name);
  desc.kind = kind;
  return desc;
}

TEST(JunitDocument, EveryOutcome) {
  ScriptedRun run(ReportFormat::Junit, WriterSettings{});
  // The filtered-out count of 36 has no place in this document; only the 7 shows up, as the tests
  // attribute.
  run.begin(7, 36);
  run.run(finished(integration_case("beta_lists"), TestOutcome::ok(), "not shown\n", 1234567ns));
  run.run(finished(integration_case("delta_rings"), TestOutcome::failed(), "line one\nline two\n"));
  run.run(finished(integration_case("epsilon_sends"), TestOutcome::failed(), "", 2s));
  run.run(finished(integration_case("kappa_sets_up"),
                   TestOutcome::failed_with("panic did not contain expected string\n"
                                            "      panic message: \"a < b & c\""),
                   "out"));
  // A time failure counts as a failure, but its element has type timeout and leaves the captured
  // output out, unlike an ordinary failure.
  run.run(finished(integration_case("gamma_stops_all"), TestOutcome::time_failed(), "not shown",
                   1500ms));
  // An ignored case gets no testcase element. It is seen only in skipped="1" and in the total of
  // 7.
  run.run(finished(integration_case("gamma_stops"), TestOutcome::ignored()));
  // For a benchmark the time attribute is the third figure, 61725.5, and not the median of 1234.5.
  // The class name gets benchmark:: in front of the usual one.
  run.run(finished(of_kind("bench::sum", TestKind::Unit),
                   TestOutcome::benchmark({1234.5, 20, 61725.5, 0})));
  EXPECT_FALSE(run.end(1600ms));
  // The four failures are delta_rings, epsilon_sends, kappa_sets_up and gamma_stops_all. Output
  // that ends in a line break closes with an empty CDATA section, because each break is written
  // between sections as a character reference. The run's own 1600ms are not written.
  EXPECT_EQ(
      run.text(),
      declaration +
          R"(<testsuites>)"
          R"(<testsuite name="test" package="test" id="0" errors="0" failures="4" tests="7" skipped="1" >)"
          R"(<testcase classname="integration" name="beta_lists" time="0.001234567"/>)"
          R"(<testcase classname="integration" name="delta_rings" time="0">)"
          R"(<failure type="assert"/>)"
          R"(<system-out><![CDATA[line one]]>&#xA;<![CDATA[line two]]>&#xA;<![CDATA[]]></system-out>)"
          R"(</testcase>)"
          R"(<testcase classname="integration" name="epsilon_sends" time="2"><failure type="assert"/></testcase>)"
          R"(<testcase classname="integration" name="kappa_sets_up" time="0">)"
          R"(<failure message="panic did not contain expected string&#xA;      panic message: &quot;a &lt; b &amp; c&quot;" type="assert"/>)"
          R"(<system-out><![CDATA[out]]></system-out>)"
          R"(</testcase>)"
          R"(<testcase classname="integration" name="gamma_stops_all" time="1.5"><failure type="timeout"/></testcase>)"
          R"(<testcase classname="benchmark::bench" name="sum" time="61725.5" />)"
          R"(<system-out/><system-err/></testsuite></testsuites>)"
          "\n");
}

TEST(JunitDocument, ShowOutputAddsSuccessOutput) {
  WriterSettings settings;
  settings.show_output = true;
  ScriptedRun run(ReportFormat::Junit, settings);
  run.begin(2);
  // The output holds "<?", which is split over two CDATA sections between its characters. The
  // quiet case has no output, so it stays a self-closing element even with show_output on.
  run.run(finished(integration_case("chatty"), TestOutcome::ok(), "hello <?xml?>\n"));
  run.run(finished(integration_case("quiet"), TestOutcome::ok()));
  EXPECT_TRUE(run.end(1ms));
  EXPECT_EQ(
      run.text(),
      declaration +
          R"(<testsuites>)"
          R"(<testsuite name="test" package="test" id="0" errors="0" failures="0" tests="2" skipped="0" >)"
          R"(<testcase classname="integration" name="chatty" time="0"><system-out>)"
          R"(<![CDATA[hello <]]><![CDATA[?xml?>]]>&#xA;<![CDATA[]]>)"
          R"(</system-out></testcase>)"
          R"(<testcase classname="integration" name="quiet" time="0"/>)"
          R"(<system-out/><system-err/></testsuite></testsuites>)"
          "\n");
}

TEST(JunitDocument, NothingButTheDeclarationBeforeTheEnd) {
  ScriptedRun run(ReportFormat::Junit, WriterSettings{});
  // The seed 99 leaves no trace in the text, which must equal the bare declaration.
  run.begin(1, 0, 99);
  EXPECT_EQ(run.text(), declaration);
  const TestDescriptor desc = integration_case("beta_lists");
  run.starting(desc);
  run.running_long(desc);
  run.finish(finished(desc, TestOutcome::failed(), "x"));
  // Even a finished failure adds nothing yet, since the run has not been ended.
  EXPECT_EQ(run.text(), declaration);
}

TEST(JunitDocument, StaysOnOneLine) {
  TestDescriptor odd = integration_case("name\nwith \"breaks\"\r\tand <tags>");
  odd.kind = TestKind::Unit;
  WriterSettings settings;
  settings.show_output = true;
  ScriptedRun run(ReportFormat::Junit, settings);
  run.begin(2);
  // Line breaks go in through the name, the failure message and the output, so both the attribute
  // and the CDATA path are covered. The form feed is a character XML 1.0 does not allow.
  run.run(finished(odd, TestOutcome::failed_with("line\r\nbreaks"), "a\r\nb\n\x0c"));
  run.run(finished(integration_case("ok"), TestOutcome::ok(), "\n\n"));
  EXPECT_FALSE(run.end(1ms));
  const std::string& text = run.text();
  // The first carriage return or line feed found must be the last character of the document, its
  // closing newline.
  EXPECT_EQ(text.find_first_of("\r\n"), text.size() - 1) << text;
}

TEST(JunitCdata, Forms) {
  struct Case {
    std::string text;
    std::string cdata;
  };
  // A section cannot contain its own end mark, so "x]]>y" is cut after the brackets: the first
  // section holds x]] and the second >y. Breaks in a row become references with no empty sections
  // between them, but a break at the very start or end has an empty section on its outer side. Tab
  // and DEL are allowed and stay, while U+FFFE and U+FFFF are replaced by U+FFFD.
  const std::vector<Case> cases = {
      {"plain", "<![CDATA[plain]]>"},
      {"a\nb", "<![CDATA[a]]>&#xA;<![CDATA[b]]>"},
      {"a\n\n\nb", "<![CDATA[a]]>&#xA;&#xA;&#xA;<![CDATA[b]]>"},
      {"\nab\n", "<![CDATA[]]>&#xA;<![CDATA[ab]]>&#xA;<![CDATA[]]>"},
      {"x]]>y", "<![CDATA[x]]]]><![CDATA[>y]]>"},
      {"]]]>", "<![CDATA[]]]]]><![CDATA[>]]>"},
      {"<?xml?>", "<![CDATA[<]]><![CDATA[?xml?>]]>"},
      {"]]>\n<?", "<![CDATA[]]]]><![CDATA[>]]>&#xA;<![CDATA[<]]><![CDATA[?]]>"},
      // A carriage return is a line break too; a reference keeps it exact.
      {"a\r\nb", "<![CDATA[a]]>&#xD;&#xA;<![CDATA[b]]>"},
      // Text that itself looks like an empty section's start is kept.
      {"<![CDATA[\n", "<![CDATA[<![CDATA[]]>&#xA;<![CDATA[]]>"},
      // Characters XML 1.0 does not allow, and bytes that are not UTF-8.
      {"\x01\x1b[0m\t\x7f", "<![CDATA[\xEF\xBF\xBD\xEF\xBF\xBD[0m\t\x7f]]>"},
      {"\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD", "<![CDATA[\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD]]>"},
      {"caf\xC3\xA9 \xC3", "<![CDATA[caf\xC3\xA9 \xEF\xBF\xBD]]>"},
  };
  for (const Case& c : cases) EXPECT_EQ(xml_cdata(c.text), c.cdata) << c.text;
}

TEST(JunitAttributes, Escaping) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  // Tabs and line breaks become references because an XML parser would turn raw ones in an
  // attribute into spaces. The apostrophe can stay, as values are enclosed in double quotes. The
  // input is taken as raw text, so "&amp;" is escaped once more.
  const std::vector<Case> cases = {
      {"plain_name", "plain_name"},
      {"a & b", "a &amp; b"},
      {"<tag>", "&lt;tag&gt;"},
      {"say \"hi\" 'there'", "say &quot;hi&quot; 'there'"},
      {"one\ntwo\r\tthree", "one&#xA;two&#xD;&#x9;three"},
      {"&amp;", "&amp;amp;"},
      {"bell\x07 \xFF", "bell\xEF\xBF\xBD \xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(xml_attribute(c.text), c.escaped) << c.text;
}

TEST(JunitAttributes, ClassAndCaseNames) {
  struct Case {
    TestDescriptor desc;
    std::string attributes;
  };
  // Unit names split at the last "::" and fall back to root, so cli::build::parses_send gives
  // cli::build and parses_send. Doc names split at the last " - " with outer spaces trimmed, and
  // fall back to doc; a "::" in them is left alone. Integration and unknown cases keep the whole
  // name under a fixed class. The raw string with the x delimiter is needed because its text
  // contains a parenthesis followed by a quote, which would end the plain form.
  const std::vector<Case> cases = {
      {of_kind("epsilon_sends", TestKind::Integration),
       R"(classname="integration" name="epsilon_sends")"},
      {of_kind("cli::build::parses_send", TestKind::Unit),
       R"(classname="cli::build" name="parses_send")"},
      {of_kind("top_level", TestKind::Unit), R"(classname="root" name="top_level")"},
      {of_kind("src/lib.cpp - Cli::parse (line 12)", TestKind::Doc),
       R"x(classname="src/lib.cpp" name="Cli::parse (line 12)")x"},
      {of_kind("  a - b - c  ", TestKind::Doc), R"(classname="a - b" name="c")"},
      {of_kind("no separator ", TestKind::Doc), R"(classname="doc" name="no separator")"},
      {of_kind("made_at_run_time", TestKind::Unknown),
       R"(classname="unknown" name="made_at_run_time")"},
      {of_kind("ns<T>::is \"odd\" & new", TestKind::Unit),
       R"(classname="ns&lt;T&gt;" name="is &quot;odd&quot; &amp; new")"},
  };
  for (const Case& c : cases) {
    ScriptedRun run(ReportFormat::Junit, WriterSettings{});
    run.begin(1);
    run.run(finished(c.desc, TestOutcome::ok()));
    EXPECT_TRUE(run.end(1ms));
    // Matching up to the self-closing end also shows that a passing case has no child elements;
    // time is 0 because no duration was given.
    EXPECT_NE(run.text().find("<testcase " + c.attributes + R"( time="0"/>)"), std::string::npos)
        << run.text();
  }
}

TEST(JunitDocument, WriteErrorsAreHandedBack) {
  FailingOutput out;
  const auto writer = pell::harness::make_run_writer(ReportFormat::Junit, out, WriterSettings{});
  // Beginning a run already writes the declaration, so a failing output shows up here and not only
  // at the end.
  EXPECT_EQ(writer->begin_run(0, std::nullopt), out.error);
  // Ending after a failed begin is still allowed and returns the output's error again.
  EXPECT_EQ(writer->end_run(pell::harness::RunTally{}), out.error);
}

}  // namespace
