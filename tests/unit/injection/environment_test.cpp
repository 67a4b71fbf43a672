// Every environment setting of a test program with a bad value, through the real process
// environment: a value that is not a number where one is needed stops the program
// before any report with status 101; a value that is not UTF-8 counts as unset.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/child_process.hpp"

namespace {

const std::string unlock = "PELL_TEST_BOOTSTRAP=1";
const std::string passed =
    "test result: ok. 16 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out;";

struct Case {
  std::vector<std::string> env;
  std::vector<std::string> args;
  std::string status;
  std::string err_line;  // a line stderr must hold; empty: stderr must be empty
};

void check(const Case& c) {
  std::vector<std::string> args{test_support::passing_suite_path()};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const test_support::Finished result = test_support::run({.args = args, .env = c.env});
  const std::string context = c.env.back();
  EXPECT_EQ(result.status, c.status) << context;
  if (c.err_line.empty()) {
    EXPECT_EQ(result.err, "") << context;
    EXPECT_NE(result.out.find(passed), std::string::npos) << context << "\n" << result.out;
  } else {
    EXPECT_NE(("\n" + result.err).find("\n" + c.err_line + "\n"), std::string::npos)
        << context << "\n"
        << result.err;
    EXPECT_EQ(result.out, "") << context << ": stops before any report";
  }
}

TEST(EnvironmentFaults, BadNumbersStopTheProgramBeforeAnyReport) {
  const std::vector<Case> cases = {
      {{"PELL_TEST_THREADS="}, {}, "101", "PELL_TEST_THREADS is ``, should be a positive integer."},
      {{"PELL_TEST_THREADS=18446744073709551616"},
       {},
       "101",
       "PELL_TEST_THREADS is `18446744073709551616`, should be a positive integer."},
      {{unlock, "PELL_TEST_SHUFFLE_SEED=-1"},
       {"-Z", "unstable-options"},
       "101",
       "PELL_TEST_SHUFFLE_SEED is `-1`, should be a number."},
      {{unlock, "PELL_TEST_TIME_INTEGRATION=500"},
       {"-Z", "unstable-options", "--report-time"},
       "101",
       "Duration variable PELL_TEST_TIME_INTEGRATION expected to have 2 numbers separated by "
       "comma, but got 500"},
      {{unlock, "PELL_TEST_TIME_UNIT=1,x"},
       {"-Z", "unstable-options", "--ensure-time"},
       "101",
       "Duration value in variable PELL_TEST_TIME_UNIT is expected to be a number, but got x"},
      {{unlock, "PELL_TEST_TIME_DOCTEST=2,1"},
       {"-Z", "unstable-options", "--ensure-time"},
       "101",
       "Test execution warn time should be less or equal to the critical time"},
      {{"PELL_TEST_MIN_STACK="}, {}, "101", "PELL_TEST_MIN_STACK is ``, should be a number."},
      {{"PELL_TEST_MIN_STACK=+-1"}, {}, "101", "PELL_TEST_MIN_STACK is `+-1`, should be a number."},
  };
  for (const Case& c : cases) check(c);
}

TEST(EnvironmentFaults, ValuesThatAreNotUtf8CountAsUnset) {
  const std::vector<Case> cases = {
      {{"PELL_TEST_THREADS=\xFF"}, {"-q"}, "0", ""},
      {{unlock, "PELL_TEST_SHUFFLE_SEED=1\xFF"}, {"-Z", "unstable-options", "-q"}, "0", ""},
      {{unlock, "PELL_TEST_TIME_UNIT=\xFF,1"},
       {"-Z", "unstable-options", "--ensure-time", "-q"},
       "0",
       ""},
      {{"PELL_TEST_MIN_STACK=\xC0\x80"}, {"-q"}, "0", ""},
      {{"TEST_TOTAL_SHARDS=\xFF", "TEST_SHARD_INDEX=\xFF"}, {"-q"}, "0", ""},
      {{"PELL_TEST_BOOTSTRAP=\xFF"},
       {"-Z", "unstable-options"},
       "101",
       "error: the option `Z` is only accepted on the development channel of the toolchain; set "
       "PELL_TEST_BOOTSTRAP "
       "to accept it here"},
  };
  for (const Case& c : cases) check(c);
}

TEST(EnvironmentFaults, AStackTheSystemCannotGiveStopsTheProgram) {
  const test_support::Finished result =
      test_support::run({.args = {test_support::passing_suite_path()},
                         .env = {"PELL_TEST_MIN_STACK=18446744073709551615"}});
  EXPECT_EQ(result.status, "101");
  EXPECT_NE(result.err.find(":\nfailed to spawn thread to run test: "), std::string::npos)
      << result.err;
}

// A stack too small for a case is reported with the case's name and status 101, in the
// case's report (a fresh image finishes the run) or, without the rescue, on standard
// error. Whether these cases overflow the system's minimum stack depends on the build (a
// sanitizer moves frames off the stack), so either they fit or the overflow is reported;
// a crash is never right.
TEST(EnvironmentFaults, AStackTooSmallForACaseIsReportedNotACrash) {
  for (const char* size : {"0", "16384"}) {
    const test_support::Finished result =
        test_support::run({.args = {test_support::passing_suite_path(), "--test-threads", "1"},
                           .env = {std::string("PELL_TEST_MIN_STACK=") + size}});
    if (result.status == "0") continue;
    EXPECT_EQ(result.status, "101") << size;
    EXPECT_NE((result.out + result.err).find("' has overflowed its stack\n"), std::string::npos)
        << size << result.out << result.err;
  }
}

// A shard status file that names a FIFO nobody reads must not block the program in the
// open of the file: it stops the program like any file that cannot be written.
TEST(EnvironmentFaults, AShardStatusFileThatIsAFifoDoesNotHang) {
  test_support::TempDir dir;
  const std::string fifo = (dir.path() / "status").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const test_support::Finished result =
      test_support::run({.args = {test_support::passing_suite_path(), "-q"},
                         .env = {"TEST_SHARD_STATUS_FILE=" + fifo},
                         .patience = std::chrono::seconds(10)});
  EXPECT_EQ(result.status, "101");
  EXPECT_NE(
      result.err.find("\nTEST_SHARD_STATUS_FILE is `" + fifo + "`, which cannot be written: "),
      std::string::npos)
      << result.err;
}

}  // namespace
