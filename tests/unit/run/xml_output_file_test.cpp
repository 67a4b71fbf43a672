// XML_OUTPUT_FILE: a run also writes its JUnit report to the file a test runner names,
// the same document `--format junit` writes, while standard output stays as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "harness/run.hpp"
#include "support.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using pell::harness::TestCase;
using pell::harness::TestResult;

TestResult passes_with_output() {
  std::cout << "said <hello>\n";
  return TestResult::success();
}

TestResult fails_with_output() {
  std::cout << "line one\nline two ]]> end\n";
  return TestResult::failure("broken");
}

TestResult passes() { return TestResult::success(); }

TestCase make_case(std::string_view name, TestResult (*fn)(), bool ignore = false) {
  TestCase test;
  test.desc.name = name;
  test.desc.kind = pell::harness::TestKind::Integration;
  test.desc.ignore = ignore;
  test.test_fn = fn;
  return test;
}

const TestCase kA = make_case("a_passes_with_output", passes_with_output);
const TestCase kB = make_case("b_fails_with_output", fails_with_output);
const TestCase kC = make_case("c_ignored", passes, true);
const TestCase kD = make_case("d_passes", passes);
const std::vector<const TestCase*> kRegistry{&kA, &kB, &kC, &kD};

using run_test::Outcome;

using Env = std::map<std::string, std::string>;

// One serial run, so that every report lists the cases in the same order.
Outcome run(std::vector<std::string> args, Env env) {
  args.insert(args.begin(), {"xml_output_file_test", "--test-threads", "1"});
  env.emplace("PELL_TEST_BOOTSTRAP", "1");
  return run_test::run_in_memory(args, run_test::env_of(std::move(env)), kRegistry);
}

// What differs between two runs of the same cases.
std::string mask_times(std::string text) {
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

class XmlOutputFile : public ::testing::Test {
 protected:
  fs::path file() const { return dir_.path() / "test.xml"; }

  test_support::TempDir dir_;
};

TEST_F(XmlOutputFile, HoldsWhatFormatJunitWritesAndLeavesStandardOutputAsItWas) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> junit_args;  // the same run with the JUnit report on standard output
  } cases[] = {
      {"pretty, without -Z", {}, {"-Z", "unstable-options", "--format", "junit"}},
      {"terse", {"-q"}, {"-Z", "unstable-options", "--format", "junit"}},
      {"json",
       {"-Z", "unstable-options", "--format", "json"},
       {"-Z", "unstable-options", "--format", "junit"}},
      {"junit",
       {"-Z", "unstable-options", "--format", "junit"},
       {"-Z", "unstable-options", "--format", "junit"}},
      {"show output",
       {"--show-output"},
       {"--show-output", "-Z", "unstable-options", "--format", "junit"}},
      {"report time",
       {"-Z", "unstable-options", "--report-time"},
       {"-Z", "unstable-options", "--report-time", "--format", "junit"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(file());
    const Outcome plain = run(c.args, {});
    const Outcome copied = run(c.args, {{"XML_OUTPUT_FILE", file().string()}});
    EXPECT_EQ(copied.status, plain.status);
    EXPECT_EQ(copied.status, 101) << "one case fails";
    EXPECT_EQ(mask_times(copied.out), mask_times(plain.out));
    EXPECT_EQ(copied.err, plain.err);

    const Outcome junit = run(c.junit_args, {});
    const std::string document = test_support::read_file(file());
    EXPECT_EQ(mask_times(document), mask_times(junit.out));
    // The pieces a consumer relies on, so that equal documents are also right ones.
    EXPECT_EQ(
        document.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites><testsuite ", 0), 0u)
        << document;
    EXPECT_NE(document.find("failures=\"1\" tests=\"4\" skipped=\"1\" >"), std::string::npos)
        << document;
    EXPECT_NE(document.find("<testcase classname=\"integration\" name=\"b_fails_with_output\""),
              std::string::npos)
        << document;
    EXPECT_NE(document.find("<![CDATA[line one]]>&#xA;<![CDATA[line two ]]]]><![CDATA[> end]]>"),
              std::string::npos)
        << document;
    EXPECT_TRUE(document.ends_with("</testsuite></testsuites>\n")) << document;
  }
}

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
       {"a_passes_with_output"},
       {"b_fails", "d_passes"}},
      {"shard 1 of 2",
       {},
       {{"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", "1"}},
       {"b_fails", "d_passes"},
       {"a_passes"}},
      {"fail fast",
       {"-Z", "unstable-options", "--fail-fast"},
       {},
       {"a_passes", "b_fails"},
       {"d_passes"}},
      {"a filter", {"d_"}, {}, {"d_passes"}, {"a_passes", "b_fails"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Env env = c.env;
    env.emplace("XML_OUTPUT_FILE", file().string());
    run(c.args, env);
    const std::string document = test_support::read_file(file());
    for (const std::string& name : c.present)
      EXPECT_NE(document.find(name), std::string::npos) << document;
    for (const std::string& name : c.absent)
      EXPECT_EQ(document.find(name), std::string::npos) << document;

    std::vector<std::string> junit_args = c.args;
    if (junit_args.empty() || junit_args[0] != "-Z")
      junit_args.insert(junit_args.begin(), {"-Z", "unstable-options"});
    junit_args.insert(junit_args.end(), {"--format", "junit"});
    EXPECT_EQ(mask_times(document), mask_times(run(junit_args, c.env).out));
  }
}

TEST_F(XmlOutputFile, AFileThatCannotBeWrittenEndsTheRunWithStatus101NamingIt) {
  struct Case {
    const char* what;
    fs::path path;
    std::string error;  // the start of the I/O error's debug form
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
    EXPECT_EQ(outcome.err.rfind("error: io error when writing XML_OUTPUT_FILE `" + c.path.string() +
                                    "`: " + c.error,
                                0),
              0u)
        << outcome.err;
    EXPECT_TRUE(outcome.err.ends_with(" }\n")) << outcome.err;
    if (c.before_any_report) {
      EXPECT_EQ(outcome.out, "");
    }
    EXPECT_EQ(outcome.out.find("test result"), std::string::npos) << outcome.out;
  }
}

TEST_F(XmlOutputFile, NoFileWithoutARunAndAnEmptyValueIsUnset) {
  for (const char* arg : {"--list", "--help"}) {
    const Outcome outcome = run({arg}, {{"XML_OUTPUT_FILE", file().string()}});
    EXPECT_EQ(outcome.status, 0) << arg;
    EXPECT_FALSE(fs::exists(file())) << arg;
  }
  const Outcome empty = run({"d_"}, {{"XML_OUTPUT_FILE", ""}});
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.err, "");
}

}  // namespace
