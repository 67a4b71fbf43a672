// The queue that carries finished cases from their threads to the driver: oldest first
// across its ring, a deadline that ends the wait, and a wake that ends it with nothing.
// (The system's thread names are pinned in run_driver_test.)
#include "harness/platform/system.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <thread>
#include <vector>

namespace {

using pell::harness::detail::ResultQueue;
using Clock = ResultQueue::Clock;
using namespace std::chrono_literals;

TEST(ResultQueue, PopsTheOldestFirstAsTheRingWrapsAround) {
  ResultQueue queue(3);
  std::vector<std::size_t> popped;
  const auto now = [] { return std::optional(Clock::now()); };
  // Three rounds of a queue at most full, so the ring's start goes all the way round.
  for (std::size_t round = 0; round < 3; ++round) {
    queue.push(round * 10 + 1);
    queue.push(round * 10 + 2);
    popped.push_back(*queue.pop(now()));
    queue.push(round * 10 + 3);
    queue.push(round * 10 + 4);
    for (int i = 0; i < 3; ++i) popped.push_back(*queue.pop(now()));
  }
  EXPECT_EQ(popped, (std::vector<std::size_t>{1, 2, 3, 4, 11, 12, 13, 14, 21, 22, 23, 24}));
  EXPECT_FALSE(queue.pop(now())) << "nothing is left";
}

TEST(ResultQueue, ACapacityOfNoneStillHoldsOne) {
  ResultQueue queue(0);
  queue.push(7);
  EXPECT_EQ(queue.pop(std::nullopt), 7u);
}

TEST(ResultQueue, ADeadlineEndsTheWaitWithNothing) {
  ResultQueue queue(1);
  const auto start = Clock::now();
  EXPECT_FALSE(queue.pop(start + 30ms));
  EXPECT_GE(Clock::now() - start, 30ms);
  EXPECT_FALSE(queue.pop(start - 1s)) << "a deadline already past";
}

TEST(ResultQueue, AWaitEndsWithAPushFromAnotherThread) {
  ResultQueue queue(4);
  std::thread pusher([&] {
    std::this_thread::sleep_for(20ms);
    queue.push(3);
  });
  EXPECT_EQ(queue.pop(std::nullopt), 3u);
  pusher.join();
}

#if defined(__linux__)
// Only here may a signal handler wake the driver; elsewhere a wake does nothing.
TEST(ResultQueue, AWakeEndsTheWaitAndLosesNoEntry) {
  ResultQueue queue(2);
  std::thread waker([&] {
    std::this_thread::sleep_for(20ms);
    queue.wake();
  });
  EXPECT_FALSE(queue.pop(std::nullopt));
  waker.join();

  queue.wake();
  queue.push(5);
  std::optional<std::size_t> got = queue.pop(Clock::now() + 1s);
  if (!got) got = queue.pop(Clock::now() + 1s);
  EXPECT_EQ(got, 5u);
}
#endif

}  // namespace
