// The floor of a thread-per-case run: `count` bodies, each on a thread of its own, at
// most `lanes` at once, the next started by the main thread as soon as one ends and has
// been joined. That is the harness's own schedule with nothing else around it (no
// capture, no report), so the harness is measured against the cost of its design.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace bench {

/// Runs `body(index)` for every index below `count` as described above; returns true
/// when every body returned true.
template <class Body>
bool run_on_threads(std::size_t count, std::size_t lanes, Body body) {
  std::mutex mutex;
  std::condition_variable ended;
  std::deque<std::size_t> finished;  // lanes whose thread's body returned, in order
  std::vector<std::thread> threads(lanes);
  std::vector<char> results(lanes, 1);
  bool passed = true;
  std::size_t next = 0;
  std::size_t running = 0;
  const auto start = [&](std::size_t lane) {
    threads[lane] = std::thread([&, lane, index = next++] {
      results[lane] = body(index) ? 1 : 0;
      {
        const std::lock_guard lock(mutex);
        finished.push_back(lane);
      }
      ended.notify_one();
    });
    ++running;
  };
  for (std::size_t lane = 0; lane < lanes && next < count; ++lane) start(lane);
  while (running > 0) {
    std::size_t lane = 0;
    {
      std::unique_lock lock(mutex);
      ended.wait(lock, [&] { return !finished.empty(); });
      lane = finished.front();
      finished.pop_front();
    }
    threads[lane].join();
    --running;
    passed = passed && results[lane] != 0;
    if (next < count) start(lane);
  }
  return passed;
}

}  // namespace bench
