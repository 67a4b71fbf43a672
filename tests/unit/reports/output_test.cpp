// Plain and memory outputs, the descriptor write under them, and the I/O error form.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "harness/io/io.hpp"
#include "harness/reports/report_output.hpp"
#include "tests/support/redirect.hpp"

namespace {

using pell::harness::describe_io_error;
using pell::harness::write_all_fd;

// A pipe whose ends close when the test ends.
struct Pipe {
  // A value of -1 marks an end as closed or never opened, and the close functions skip it.
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    // A constructor cannot use the fatal ASSERT macros, which return from the function, so this
    // check is a non-fatal one.
    EXPECT_EQ(::pipe(fds), 0);
    read_end = fds[0];
    write_end = fds[1];
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    // Resetting to -1 below makes a second call harmless. Tests close an end early and the
    // destructor then calls this again; without the reset it could close an unrelated descriptor
    // that had been given the same number.
    if (read_end >= 0) ::close(read_end);
    read_end = -1;
  }
  void close_write() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
  // Collects bytes until end of file, which arrives only when no write end is open any more. A
  // caller must therefore close write_end, or have another thread do so, or this blocks forever.
  std::string read_all() {
    std::string data;
    char buffer[65536];
    for (;;) {
      const ::ssize_t got = ::read(read_end, buffer, sizeof buffer);
      // An interrupted read has delivered nothing and is repeated; any other error ends the loop
      // like end of file, with the bytes received so far.
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return data;
      data.append(buffer, static_cast<std::size_t>(got));
    }
  }
};

// Repeats a to z. As 26 does not divide a power of two, a lost or doubled block of such a size
// shifts the letters after it: 4096 bytes shift them by 14. A comparison therefore notices more
// than a wrong length.
std::string pattern(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + i % 26);
  return data;
}

// Color changes become markers in the text, in call order, while flush leaves no trace.
TEST(MemoryOutput, MarksColorChanges) {
  pell::harness::MemoryOutput out;
  EXPECT_FALSE(out.write("a"));
  EXPECT_FALSE(out.set_foreground(2));
  EXPECT_FALSE(out.write("ok"));
  EXPECT_FALSE(out.reset());
  EXPECT_FALSE(out.set_foreground(14));
  EXPECT_FALSE(out.flush());
  EXPECT_EQ(out.text, "a{fg 2}ok{reset}{fg 14}");
}

TEST(WriteAllFd, DeliversMoreThanAPipeHolds) {
  Pipe pipe;
  // This is 3,145,728 bytes, far above the usual 64 KiB capacity of a Linux pipe, so one write
  // cannot take it all at once.
  const std::string data = pattern(3 << 20);
  // The pipe has to be drained on another thread, since the writer blocks as soon as the pipe is
  // full.
  auto reader = std::async(std::launch::async, [&] { return pipe.read_all(); });
  EXPECT_FALSE(write_all_fd(pipe.write_end, data));
  // The reader returns only at end of file, so this close must come before get, or both would wait
  // forever.
  pipe.close_write();
  EXPECT_EQ(reader.get(), data);
}

// A signal handler may interrupt code at any point, so it touches nothing but this atomic counter.
std::atomic<int> interruptions{0};
extern "C" void count_interruption(int) { interruptions.fetch_add(1); }

TEST(WriteAllFd, RetriesInterruptedAndShortWrites) {
  // Signals without SA_RESTART interrupt the blocked write: it returns EINTR, or the
  // part written so far. Either way every byte must arrive, once.
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = count_interruption;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  ASSERT_EQ(::sigaction(SIGALRM, &action, &previous), 0);

  Pipe pipe;
  const std::string data = pattern(4 << 20);
  // The reader blocks this one signal, which leaves the thread inside write_all_fd to be
  // interrupted. The lambda uses the set by reference, so it must live until the reader has
  // finished.
  sigset_t alarm_only;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  auto reader = std::async(std::launch::async, [&] {
    ::pthread_sigmask(SIG_BLOCK, &alarm_only, nullptr);  // the writer takes the signals
    // The delay lets the pipe fill, so that the writer is blocked while signals arrive; 100 ms
    // covers about 50 timer periods.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return pipe.read_all();
  });
  // The first pair is the repeat interval and the second the time to the first signal, both 2000
  // microseconds. A zero second pair would leave the timer off.
  const itimerval every_2ms{{0, 2000}, {0, 2000}};
  ::setitimer(ITIMER_REAL, &every_2ms, nullptr);
  const std::error_code result = write_all_fd(pipe.write_end, data);
  // An all-zero value stops the timer. This has to happen before the old handler returns, because
  // the default action of SIGALRM ends the process.
  const itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  pipe.close_write();
  const std::string received = reader.get();
  ::sigaction(SIGALRM, &previous, nullptr);

  EXPECT_FALSE(result) << result.message();
  EXPECT_EQ(received.size(), data.size());
  // Compared as a bool so that a mismatch does not print two strings of 4 MiB each.
  EXPECT_TRUE(received == data);
  // Without at least one delivered signal the test would pass without having exercised any
  // interruption.
  EXPECT_GT(interruptions.load(), 0);
}

TEST(WriteAllFd, ReportsTheOperatingSystemError) {
  // Comparing two error codes also compares their categories, so the result must be in the generic
  // category, not just carry the same number.
  EXPECT_EQ(write_all_fd(-1, "x"), std::error_code(EBADF, std::generic_category()));
  EXPECT_FALSE(write_all_fd(-1, ""));  // nothing to write, nothing attempted

  // A pipe nobody reads any more: the broken-pipe error comes back as a value.
  const auto old_handler = std::signal(SIGPIPE, SIG_IGN);
  // SIGPIPE is ignored by now; its default action would end the process before the write could
  // return an error.
  Pipe pipe;
  pipe.close_read();
  const std::error_code error = write_all_fd(pipe.write_end, "lost");
  std::signal(SIGPIPE, old_handler);
  // Comparing with an errc value tests the meaning of the error and is not tied to one category.
  EXPECT_EQ(error, std::errc::broken_pipe);
}

TEST(PlainOutput, WritesToStandardOutput) {
  Pipe pipe;
  test_support::FdRedirect to_pipe(1, pipe.write_end);
  ASSERT_TRUE(to_pipe.ok());
  pell::harness::PlainOutput out;
  // Results are kept and checked only after the restore, because a failed expectation prints to
  // standard output, which leads into the pipe at this point.
  const std::error_code color = out.set_foreground(1);
  const std::error_code write = out.write("plain text\n");
  const std::error_code reset = out.reset();
  // Descriptor 1 is also a write end of the pipe while redirected, so it must be put back before
  // read_all can see end of file.
  to_pipe.restore();
  pipe.close_write();
  EXPECT_FALSE(color);
  EXPECT_FALSE(write);
  EXPECT_FALSE(reset);
  EXPECT_EQ(pipe.read_all(), "plain text\n");
}

// Codes from the generic and the system category both take the Os form. EDOM shows the fallback: a
// code without a kind of its own becomes Uncategorized but keeps its number and message.
TEST(IoErrorForm, OperatingSystemErrors) {
#ifndef __linux__
  GTEST_SKIP() << "codes and messages are those of Linux";
#endif
  struct Case {
    std::error_code error;
    std::string form;
  };
  const std::vector<Case> cases = {
      {std::make_error_code(std::errc::no_space_on_device),
       R"(Os { code: 28, kind: StorageFull, message: "No space left on device" })"},
      {{EPIPE, std::system_category()},
       R"(Os { code: 32, kind: BrokenPipe, message: "Broken pipe" })"},
      {{EACCES, std::generic_category()},
       R"(Os { code: 13, kind: PermissionDenied, message: "Permission denied" })"},
      {{ENOENT, std::generic_category()},
       R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })"},
      {{EBADF, std::generic_category()},
       R"(Os { code: 9, kind: BadFileDescriptor, message: "Bad file descriptor" })"},
      {{EISDIR, std::generic_category()},
       R"(Os { code: 21, kind: IsADirectory, message: "Is a directory" })"},
      {{EDOM, std::generic_category()},
       R"(Os { code: 33, kind: Uncategorized, message: "Numerical argument out of domain" })"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe_io_error(c.error), c.form);
}

// Errors outside the operating system's categories take the Custom form, which has a kind and a
// message but no code.
TEST(IoErrorForm, HarnessAndOtherErrors) {
  EXPECT_EQ(describe_io_error(pell::harness::HarnessErrc::InvalidData),
            R"(Custom { kind: InvalidData, message: "invalid data" })");
  EXPECT_EQ(describe_io_error(pell::harness::HarnessErrc::WriteZero),
            R"(Custom { kind: WriteZero, message: "failed to write whole buffer" })");
  const std::string other =
      describe_io_error(std::make_error_code(std::future_errc::broken_promise));
  // Searching backwards from position 0 makes this a prefix test. The rest of the message is left
  // open because its wording belongs to the standard library.
  EXPECT_EQ(other.rfind(R"(Custom { kind: Uncategorized, message: "future: )", 0), 0u) << other;
  EXPECT_EQ(std::string(pell::harness::harness_category().name()), "harness");
}

}  // namespace
