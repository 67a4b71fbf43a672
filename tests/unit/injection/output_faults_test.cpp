// Outputs that fail under a test program: standard output closed or a pipe nobody reads,
// during a listing and during runs, and a log file that fails after the run has begun.
// Each ends the program with status 101 and one "error: io error ..." line; none may
// end it by a signal or leave it hanging.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "harness/io/io.hpp"
#include "tests/support/child_process.hpp"

namespace {

using test_support::Sink;

const std::string bad_descriptor =
    "error: io error when listing tests: Os { code: 9, kind: BadFileDescriptor, message: \"Bad "
    "file descriptor\" }\n";
const std::string broken_pipe =
    "error: io error when listing tests: Os { code: 32, kind: BrokenPipe, message: \"Broken pipe\" "
    "}\n";
const std::string storage_full =
    "error: io error when listing tests: Os { code: 28, kind: StorageFull, "
    "message: \"No space left on device\" }\n";
const std::string file_too_large =
    "error: io error when listing tests: Os { code: 27, kind: FileTooLarge, message: \"File too "
    "large\" }\n";

TEST(StandardOutputFaults, EndTheProgramWithAnIoError) {
  struct Case {
    Sink out;
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {Sink::Closed, {"--list"}, bad_descriptor},
      {Sink::Closed, {"--test-threads", "1"}, bad_descriptor},
      {Sink::Closed, {"--test-threads", "4", "-q"}, bad_descriptor},
      {Sink::Closed, {"--help"}, bad_descriptor},
      {Sink::BrokenPipe, {"--list", "--format", "terse"}, broken_pipe},
      {Sink::BrokenPipe, {"--test-threads", "1"}, broken_pipe},
      {Sink::BrokenPipe, {"--test-threads", "4", "-q"}, broken_pipe},
      {Sink::BrokenPipe, {"--help"}, broken_pipe},
      // The diagnostic comes before the first report byte, so it is not held up.
      {Sink::BrokenPipe, {"--frobnicate"}, "error: Unrecognized option: 'frobnicate'\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{test_support::passing_suite_path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const test_support::Finished result = test_support::run({.args = args, .out = c.out});
    const std::string context = args.back() + (c.out == Sink::Closed ? " >&-" : " | (closed)");
    EXPECT_EQ(result.status, "101") << context;
    EXPECT_EQ(result.err, c.err) << context;
  }
}

TEST(StandardOutputFaults, WithBothStreamsClosedTheStatusStillTellsTheFailure) {
  const test_support::Finished result =
      test_support::run({.args = {test_support::passing_suite_path(), "--test-threads", "2"},
                         .out = Sink::Closed,
                         .err = Sink::Closed});
  EXPECT_EQ(result.status, "101");
}

class LogFileFaults : public ::testing::Test {
 protected:
  test_support::TempDir dir_;
};

TEST_F(LogFileFaults, AFullDeviceFailsTheFirstLogLineOfARunAndOfAListing) {
  const test_support::Finished run =
      test_support::run({.args = {test_support::passing_suite_path(), "--logfile", "/dev/full",
                                  "--test-threads", "1"}});
  EXPECT_EQ(run.status, "101");
  EXPECT_EQ(run.err, "warning: `--logfile` is deprecated\n" + storage_full);
  // The first case had started; its result was never reported.
  EXPECT_EQ(run.out, "\nrunning 16 tests\ntest adds_two_small_numbers ... ");

  const test_support::Finished listing = test_support::run(
      {.args = {test_support::passing_suite_path(), "--logfile", "/dev/full", "--list"}});
  EXPECT_EQ(listing.status, "101");
  EXPECT_EQ(listing.err, "warning: `--logfile` is deprecated\n" + storage_full);
  EXPECT_EQ(listing.out.find("tests, 0 benchmarks"), std::string::npos) << listing.out;
}

TEST_F(LogFileFaults, ALogThatStopsGrowingMidRunEndsTheRunThere) {
  const std::string log = (dir_.path() / "run.log").string();
  for (const char* threads : {"1", "4"}) {
    // The limit holds for every regular file, so the report goes where it does not count.
    const test_support::Finished result = test_support::run(
        {.args = {test_support::passing_suite_path(), "--logfile", log, "--test-threads", threads},
         .out = Sink::DevNull,
         .file_size_limit = 300,
         .ignore_file_size_signal = true});
    EXPECT_EQ(result.status, "101") << threads;
    EXPECT_EQ(result.err, "warning: `--logfile` is deprecated\n" + file_too_large) << threads;
    const std::string written = test_support::read_file(log);
    EXPECT_EQ(written.size(), 300u) << threads;
    // With several threads, cases end (and are logged) in any order.
    EXPECT_EQ(written.rfind("ok ", 0), 0u) << written;
  }
}

// A file-size limit must not kill the program with SIGXFSZ: the write fails with EFBIG
// and the run ends with the I/O error and status 101.
TEST_F(LogFileFaults, AFileSizeLimitIsAnIoErrorNotASignal) {
  const std::string log = (dir_.path() / "run.log").string();
  const test_support::Finished result = test_support::run(
      {.args = {test_support::passing_suite_path(), "--logfile", log, "--test-threads", "1"},
       .out = Sink::DevNull,
       .file_size_limit = 300});
  EXPECT_EQ(result.status, "101");
  EXPECT_EQ(result.err, "warning: `--logfile` is deprecated\n" + file_too_large);
}

// With standard error closed, the log file must not be opened on descriptor 2, where what
// goes to standard error would land in the log.
TEST_F(LogFileFaults, AClosedStandardErrorDoesNotSendOutputIntoTheLog) {
  const std::string log = (dir_.path() / "run.log").string();
  const test_support::Finished result =
      test_support::run({.args = {test_support::fixture_suite_path(), "--logfile", log,
                                  "--no-capture", "--exact", "print_each_stream"},
                         .err = Sink::Closed});
  EXPECT_EQ(result.status, "0");
  EXPECT_EQ(test_support::read_file(log), "ok print_each_stream\n");
}

// A parent may hand over standard output non-blocking; with a reader slower than the
// report, writes then fail with EAGAIN. The write waits for room and goes on, so a passing
// run does not end with 101 once the pipe's 64 KiB are full.
TEST(NonBlockingOutput, ASlowReaderIsWaitedForAndGetsEveryByte) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK), 0);
  const std::string report(1 << 20, 'r');  // sixteen pipes full
  std::string received;
  std::thread reader([&] {
    char chunk[4096];
    for (;;) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      const ssize_t got = ::read(ends[0], chunk, sizeof chunk);
      if (got <= 0) break;
      received.append(chunk, static_cast<std::size_t>(got));
    }
  });
  const std::error_code error = pell::harness::write_all_fd(ends[1], report);
  ::close(ends[1]);
  reader.join();
  ::close(ends[0]);
  EXPECT_FALSE(error) << error.message();
  EXPECT_EQ(received.size(), report.size());
}

}  // namespace
