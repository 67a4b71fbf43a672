// XML_OUTPUT_FILE: a run also writes a JUnit document of its own to the file a test
// runner names, the one CI systems read (the suite under the program's name, a time on
// every case, failure messages, skipped cases), while standard output stays as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pell/harness/run.hpp"
#include "support.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xml.hpp"

namespace {

namespace fs = std::filesystem;
using pell::harness::TestCase;
using pell::harness::TestResult;
using test_support::xml::Element;

// Runs five small cases through the driver in memory with XML_OUTPUT_FILE set, then parses the
// file that was written and checks its structure, counts, times and texts. The run helper adds the
// program path and a single test thread to the arguments, and mask_times removes what varies
// between runs so that reports can be compared as text. The tests cover the report formats, runs
// that execute a part of the cases, paths that cannot be written, and invocations that leave no
// file. They share one constant registry, whose order and outcomes the expected names and counts
// rely on.
TestResult passes_with_output() {
  std::cout << "said <hello>\n";
  return TestResult::success();
}

// The output contains `]]>`, which would close a CDATA section early, and the message contains
// characters that XML must escape. Both have to come back unchanged from the parsed document.
TestResult fails_with_output() {
  std::cout << "line one\nline two ]]> end\n";
  return TestResult::failure("broken <here> & \"there\"");
}

TestResult passes() { return TestResult::success(); }

// The sleep gives the case a known lower bound of 30 ms, checked later as 0.030 seconds.
TestResult takes_a_while() {
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  return TestResult::success();
}

// Leaves the source position unset, which is why the failure report below reads `<unknown>:0:0`.
TestCase make_case(std::string_view name, TestResult (*fn)(), bool ignore = false) {
  TestCase test;
  test.desc.name = name;
  test.desc.kind = pell::harness::TestKind::Integration;
  test.desc.ignore = ignore;
  if (ignore) test.desc.ignore_message = "not on this machine";
  test.test_fn = fn;
  return test;
}

const TestCase kA = make_case("a_passes_with_output", passes_with_output);
const TestCase kB = make_case("b_fails_with_output", fails_with_output);
const TestCase kC = make_case("c_ignored", passes, true);
const TestCase kD = make_case("d_passes", passes);
const TestCase kE = make_case("e_takes_a_while", takes_a_while);
// The order matters to the shard test, and the outcomes to the counts: five cases, of which kB
// fails and kC is ignored. A case added here changes both sets of expectations.
const std::vector<const TestCase*> kRegistry{&kA, &kB, &kC, &kD, &kE};

using run_test::Outcome;

using Env = std::map<std::string, std::string>;

// One serial run, so that every report lists the cases in the same order; the program is
// named by a path, as a test runner starts it.
Outcome run(std::vector<std::string> args, Env env) {
  // Inserted at the front because the first argument is the program name; the caller's own options
  // follow.
  args.insert(args.begin(), {"build/tests/xml_output_file_test", "--test-threads", "1"});
  env.emplace("PELL_TEST_BOOTSTRAP", "1");
  return run_test::run_in_memory(args, run_test::env_of(std::move(env)), kRegistry);
}

// What differs between two runs of the same cases.
std::string mask_times(std::string text) {
  // Static, so the patterns are compiled once. They apply in order to reports and documents alike:
  // ` time="0.030112"` becomes ` time="<T>"`, and the backtrace note is removed together with its
  // line end, which is `&#xA;` in one form and a newline in the other.
  static const std::pair<std::regex, const char*> rules[] = {
      {std::regex(R"(finished in \d+\.\d\ds)"), "finished in <T>s"},
      {std::regex(R"(<\d+\.\d\d\ds>)"), "<<T>s>"},
      {std::regex(R"("exec_time": [0-9.e+-]+)"), "\"exec_time\": <T>"},
      {std::regex(R"( time="[0-9.]+")"), " time=\"<T>\""},
      // Failure reports name the thread, and only the process's first has the note.
      {std::regex(R"(' \(\d+\) panicked)"), "' (<TID>) panicked"},
      {std::regex(R"(<!\[CDATA\[note: [^\]]*backtrace[^\]]*\]\]>&#xA;)"), ""},
      {std::regex(R"(note: [^\n]*backtrace[^\n]*\n)"), ""},
  };
  for (const auto& [pattern, replacement] : rules)
    text = std::regex_replace(text, pattern, replacement);
  return text;
}

// The document read as a consumer reads it; its one suite, checked against its counts.
Element read_suite(const std::string& document) {
  std::string error;
  const std::optional<Element> root = test_support::xml::parse(document, error);
  EXPECT_TRUE(root) << error << "\n" << document;
  // The fatal ASSERT macros need a function returning void, so the failure is recorded by hand and
  // an empty element returned.
  if (!root || root->children_named("testsuite").size() != 1) {
    ADD_FAILURE() << "not one testsuite in testsuites:\n" << document;
    return {};
  }
  // A copy, because root is local and its tree is gone once this function returns.
  const Element suite = *root->children_named("testsuite").front();
  std::size_t failures = 0;
  std::size_t skipped = 0;
  for (const Element* test : suite.children_named("testcase")) {
    failures += test->children_named("failure").size();
    skipped += test->children_named("skipped").size();
  }
  // A missing attribute counts as a mismatch, and the message names the element and the key.
  const auto expect = [&](const Element& element, const char* key, std::size_t count) {
    const std::string* value = element.attribute(key);
    EXPECT_TRUE(value != nullptr && *value == std::to_string(count))
        << element.name << " " << key << "\n"
        << document;
  };
  // The totals on the root must equal those of its one suite, so both are held to the same counted
  // values. The skipped count is checked on the suite alone.
  for (const Element* element : {&*root, &suite}) {
    expect(*element, "tests", suite.children_named("testcase").size());
    expect(*element, "failures", failures);
    expect(*element, "errors", 0);
  }
  expect(suite, "skipped", skipped);
  return suite;
}

// Gives nullptr when no case has the name, which the callers use to check absence too. The pointer
// leads into the given suite, so the suite must outlive it.
const Element* testcase(const Element& suite, std::string_view name) {
  for (const Element* test : suite.children_named("testcase")) {
    if (test->attribute("name") != nullptr && *test->attribute("name") == name) return test;
  }
  return nullptr;
}

// Requires exactly six decimals, as in "0.030112". A missing time yields -1, which also fails the
// callers' comparisons with zero or with a lower bound.
double seconds(const Element& element) {
  const std::string* time = element.attribute("time");
  EXPECT_TRUE(time != nullptr && std::regex_match(*time, std::regex(R"(\d+\.\d{6})")))
      << element.name << " time=" << (time ? *time : "(none)");
  return time ? std::stod(*time) : -1;
}

class XmlOutputFile : public ::testing::Test {
 protected:
  // Just a path: nothing creates the file here, so its existence later shows that a run wrote it.
  // GoogleTest builds a new fixture for each test, so tests do not see each other's files.
  fs::path file() const { return dir_.path() / "test.xml"; }

  test_support::TempDir dir_;
};

TEST_F(XmlOutputFile, OneDocumentForCiWhateverTheFormatAndStandardOutputAsItWas) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    // With --show-output the document also holds the output of passing cases, so that run is left
    // out of the comparison with the first document.
    bool shows_passing_output;
  } cases[] = {
      {"pretty, without -Z", {}, false},
      {"terse", {"-q"}, false},
      {"json", {"-Z", "unstable-options", "--format", "json"}, false},
      {"junit", {"-Z", "unstable-options", "--format", "junit"}, false},
      {"report time", {"-Z", "unstable-options", "--report-time"}, false},
      {"show output", {"--show-output"}, true},
  };
  std::optional<std::string> first;  // the document of the first run, times masked
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, a run that wrote nothing would be checked against the document of the previous
    // round.
    fs::remove(file());
    // The same arguments are run without and with the variable, so a difference in status or
    // output can be put down to the variable.
    const Outcome plain = run(c.args, {});
    const Outcome copied = run(c.args, {{"XML_OUTPUT_FILE", file().string()}});
    EXPECT_EQ(copied.status, plain.status);
    EXPECT_EQ(copied.status, 101) << "one case fails";
    // Measuring every case for the document shows no time where none was asked for.
    EXPECT_EQ(mask_times(copied.out), mask_times(plain.out));
    EXPECT_EQ(copied.err, plain.err);

    const std::string document = test_support::read_file(file());
    EXPECT_EQ(document.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites ", 0), 0u)
        << document;
    EXPECT_TRUE(document.ends_with("</testsuite></testsuites>\n")) << document;
    if (!c.shows_passing_output) {
      if (!first) first = mask_times(document);
      EXPECT_EQ(mask_times(document), *first);
    }
    const Element suite = read_suite(document);
    // The last component of the program path "build/tests/xml_output_file_test", without its
    // directories.
    EXPECT_EQ(*suite.attribute("name"), "xml_output_file_test");
    EXPECT_EQ(*suite.attribute("tests"), "5");
    EXPECT_EQ(*suite.attribute("failures"), "1");
    EXPECT_EQ(*suite.attribute("skipped"), "1");
    double case_seconds = 0;
    for (const Element* test : suite.children_named("testcase")) {
      EXPECT_EQ(*test->attribute("classname"), "xml_output_file_test.integration");
      case_seconds += seconds(*test);
    }
    // Holds because one thread runs the cases one after another; with several threads the sum of
    // the case times could exceed the time of the suite.
    EXPECT_GE(seconds(suite), case_seconds);

    const Element* slow = testcase(suite, "e_takes_a_while");
    ASSERT_NE(slow, nullptr);
    EXPECT_GE(seconds(*slow), 0.030);
    EXPECT_TRUE(slow->children.empty());

    const Element* failed = testcase(suite, "b_fails_with_output");
    ASSERT_NE(failed, nullptr);
    ASSERT_EQ(failed->children_named("failure").size(), 1u);
    const Element& failure = *failed->children_named("failure").front();
    EXPECT_EQ(*failure.attribute("message"), "broken <here> & \"there\"");
    EXPECT_EQ(*failure.attribute("type"), "assert");
    ASSERT_EQ(failed->children_named("system-out").size(), 1u);
    // The captured output comes first, then the failure report after a blank line. Masking is
    // needed here as well, for the thread number and the backtrace note.
    EXPECT_EQ(mask_times(failed->children_named("system-out").front()->text),
              "line one\nline two ]]> end\n\nthread 'b_fails_with_output' (<TID>) panicked at "
              "<unknown>:0:0:\nbroken <here> & \"there\"\n");

    const Element* ignored = testcase(suite, "c_ignored");
    ASSERT_NE(ignored, nullptr);
    ASSERT_EQ(ignored->children_named("skipped").size(), 1u);
    EXPECT_EQ(*ignored->children_named("skipped").front()->attribute("message"),
              "not on this machine");
    // An ignored case is not executed, so its time is exactly zero, yet the attribute must be
    // there.
    EXPECT_EQ(seconds(*ignored), 0);

    const Element* chatty = testcase(suite, "a_passes_with_output");
    ASSERT_NE(chatty, nullptr);
    EXPECT_EQ(chatty->children_named("system-out").size(), c.shows_passing_output ? 1u : 0u);
  }
}

// The shard rows follow from the position in kRegistry modulo 2: positions 0, 2 and 4 (a, c, e) go
// to shard 0, positions 1 and 3 (b, d) to shard 1. Under fail fast the serial run stops after b
// fails, so even the ignored c is missing from the document.
TEST_F(XmlOutputFile, HoldsOnlyTheCasesThatRan) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    Env env;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {"shard 0 of 2",
       {},
       {{"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", "0"}},
       {"a_passes_with_output", "c_ignored", "e_takes_a_while"},
       {"b_fails_with_output", "d_passes"}},
      {"shard 1 of 2",
       {},
       {{"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", "1"}},
       {"b_fails_with_output", "d_passes"},
       {"a_passes_with_output", "c_ignored", "e_takes_a_while"}},
      {"fail fast",
       {"-Z", "unstable-options", "--fail-fast"},
       {},
       {"a_passes_with_output", "b_fails_with_output"},
       {"c_ignored", "d_passes", "e_takes_a_while"}},
      {"a filter", {"d_"}, {}, {"d_passes"}, {"a_passes_with_output", "b_fails_with_output"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Env env = c.env;
    env.emplace("XML_OUTPUT_FILE", file().string());
    // The status is not looked at, since some rows include the failing case and others do not.
    run(c.args, env);
    // The counts are those of the cases the document holds (read_suite checks them).
    const Element suite = read_suite(test_support::read_file(file()));
    for (const std::string& name : c.present) EXPECT_NE(testcase(suite, name), nullptr) << name;
    for (const std::string& name : c.absent) EXPECT_EQ(testcase(suite, name), nullptr) << name;
    // Catches cases named in neither list, such as c_ignored under the filter. As the rows reuse
    // one path, it also shows that a new document replaces the old one: three cases for shard 0,
    // then two for shard 1.
    EXPECT_EQ(suite.children_named("testcase").size(), c.present.size());
  }
}

TEST_F(XmlOutputFile, AFileThatCannotBeWrittenEndsTheRunWithStatus101NamingIt) {
  struct Case {
    const char* what;
    fs::path path;
    std::string error;  // the start of the I/O error's debug form
    // True where the path cannot even be opened, so the run ends with nothing on standard output.
    // /dev/full opens normally and fails on writing, by which time part of the report may be out.
    bool before_any_report;
  } cases[] = {
      {"directory missing", dir_.path() / "missing" / "test.xml", "Os { code: 2, kind: NotFound,",
       true},
#ifdef _WIN32
      {"a directory", dir_.path(), "Os { code: 13, kind: PermissionDenied,", true},
#else
      {"a directory", dir_.path(), "Os { code: 21, kind: IsADirectory,", true},
      {"a full device", "/dev/full", "Os { code: 28, kind: StorageFull,", false},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome outcome = run({}, {{"XML_OUTPUT_FILE", c.path.string()}});
    EXPECT_EQ(outcome.status, 101);
    // Compares the start only, up to the error kind; the system's own wording after it is left
    // open, apart from the closing brace checked next.
    EXPECT_EQ(outcome.err.rfind("error: io error when writing XML_OUTPUT_FILE `" + c.path.string() +
                                    "`: " + c.error,
                                0),
              0u)
        << outcome.err;
    EXPECT_TRUE(outcome.err.ends_with(" }\n")) << outcome.err;
    if (c.before_any_report) {
      EXPECT_EQ(outcome.out, "");
    }
    // The summary line must be missing in every row, including the one where the report had
    // already begun.
    EXPECT_EQ(outcome.out.find("test result"), std::string::npos) << outcome.out;
  }
}

TEST_F(XmlOutputFile, NoFileWithoutARunAndAnEmptyValueIsUnset) {
  // Both options end successfully without executing a case, so there is nothing to document.
  for (const char* arg : {"--list", "--help"}) {
    const Outcome outcome = run({arg}, {{"XML_OUTPUT_FILE", file().string()}});
    EXPECT_EQ(outcome.status, 0) << arg;
    EXPECT_FALSE(fs::exists(file())) << arg;
  }
  // The filter selects d_passes alone, since the full registry would end with 101 because of kB.
  // Status 0 and empty diagnostics show that the empty value was not treated as a path to open.
  const Outcome empty = run({"d_"}, {{"XML_OUTPUT_FILE", ""}});
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.err, "");
}

}  // namespace
