// Counted writes, as a run that may go on in a fresh image makes them: what an earlier
// image wrote is swallowed exactly, each write goes in pieces gated by the closing flag,
// and the count says what the system took, even when a write fails.
#include "harness/io/io.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

using pell::harness::write_counted;
using pell::harness::WriteLedger;

// A pipe whose read end is drained after the writes (they are small enough to fit).
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    for (const int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  std::string drain() {
    ::close(fds[1]);
    fds[1] = -1;
    std::string bytes;
    char buffer[256];
    for (::ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;)
      bytes.append(buffer, static_cast<std::size_t>(got));
    return bytes;
  }
};

struct Counted {
  std::atomic<std::uint64_t> taken{0};
  std::atomic<std::uint32_t> in_flight{0};
  std::atomic<std::uint32_t> closing{0};
  WriteLedger ledger{&taken, &in_flight, &closing, nullptr, 0, 4096};
};

TEST(WriteCounted, SwallowsExactlyWhatAnEarlierImageWroteAcrossWrites) {
  struct Row {
    std::uint64_t skip;
    std::vector<std::string_view> writes;
    std::string_view shown;
  };
  const Row rows[] = {
      {0, {"abc", "def"}, "abcdef"}, {2, {"abc", "def"}, "cdef"},   {3, {"abc", "def"}, "def"},
      {4, {"abc", "def"}, "ef"},     {6, {"abc", "def", "g"}, "g"}, {9, {"abc", "def"}, ""},
      {1, {"", "abc"}, "bc"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.skip);
    Pipe pipe;
    Counted counted;
    counted.ledger.skip = row.skip;
    for (const std::string_view bytes : row.writes)
      ASSERT_FALSE(write_counted(pipe.fds[1], bytes, &counted.ledger));
    EXPECT_EQ(pipe.drain(), row.shown);
    // Only what this image wrote is counted: the skipped bytes were counted before.
    EXPECT_EQ(counted.taken.load(), row.shown.size());
    EXPECT_EQ(counted.in_flight.load(), 0u);
  }
}

int parks = 0;
void count_park() { ++parks; }

TEST(WriteCounted, GoesInPiecesEachOfWhichWaitsWhileTheProcessCloses) {
  Pipe pipe;
  Counted counted;
  counted.ledger.piece = 4;
  counted.ledger.park = count_park;
  counted.closing.store(1);
  parks = 0;
  ASSERT_FALSE(write_counted(pipe.fds[1], "0123456789", &counted.ledger));
  EXPECT_EQ(parks, 3) << "pieces of 4, 4 and 2";
  EXPECT_EQ(counted.taken.load(), 10u);
  EXPECT_EQ(pipe.drain(), "0123456789");
}

TEST(WriteCounted, AFailedWriteCountsNothingAndLeavesNothingInFlight) {
  Pipe pipe;
  Counted counted;
  counted.taken.store(5);
  const std::error_code error = write_counted(pipe.fds[0], "bytes", &counted.ledger);
  EXPECT_EQ(error, std::errc::bad_file_descriptor);
  EXPECT_EQ(counted.taken.load(), 5u);
  EXPECT_EQ(counted.in_flight.load(), 0u);
}

TEST(WriteCounted, WithoutALedgerWritesEverything) {
  Pipe pipe;
  ASSERT_FALSE(write_counted(pipe.fds[1], "whole", nullptr));
  EXPECT_EQ(pipe.drain(), "whole");
}

}  // namespace
