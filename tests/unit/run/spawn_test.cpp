// The system's case threads: the stack asked for is there to use, a stack is kept for the
// next thread only once its thread has ended, and a thread left to run on its own keeps
// its stack.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>

#include "harness/run/start_config.hpp"

namespace {

struct Probe {
  pell::harness::ThreadSpec spec;  // must outlive the thread's start
  std::size_t use_bytes = 0;       // stack to fill
  std::uintptr_t frame = 0;        // where the entry's frame was
  std::atomic<bool> release{true};
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
};

// Fills `bytes` of stack below the caller, a page at a time so the compiler keeps it.
std::size_t fill_stack(std::size_t bytes) {
  volatile char page[4096];
  std::memset(const_cast<char*>(page), 1, sizeof page);
  if (bytes <= sizeof page) return page[0];
  return fill_stack(bytes - sizeof page) + page[0];
}

void probe_entry(void* arg) {
  Probe& probe = *static_cast<Probe*>(arg);
  char here = 0;
  probe.frame = reinterpret_cast<std::uintptr_t>(&here);
  probe.started = true;
  while (!probe.release) std::this_thread::yield();
  if (probe.use_bytes > 0) fill_stack(probe.use_bytes);
  probe.finished = true;
}

std::uintptr_t spawn(Probe& probe, std::size_t stack_size) {
  std::uintptr_t handle = 0;
  probe.spec = pell::harness::ThreadSpec{"spawn_probe", stack_size, probe_entry, &probe};
  EXPECT_FALSE(pell::harness::os_thread_spawner().spawn(probe.spec, handle));
  return handle;
}

TEST(OsThreadSpawner, ACaseCanUseTheWholeStackItAskedFor) {
  pell::harness::ThreadSpawner& spawner = pell::harness::os_thread_spawner();
  for (const std::size_t size : {std::size_t{256} << 10, std::size_t{2} << 20}) {
    Probe probe;
    // All but a margin for the frames of the thread's own start-up.
    probe.use_bytes = size - (32 << 10);
    EXPECT_FALSE(spawner.join(spawn(probe, size))) << size;
  }
}

TEST(OsThreadSpawner, AStackIsReusedOnlyAfterItsThreadEnded) {
  pell::harness::ThreadSpawner& spawner = pell::harness::os_thread_spawner();
  constexpr std::size_t kStackSize = std::size_t{512} << 10;
  const auto same_stack = [](const Probe& a, const Probe& b) {
    const std::uintptr_t distance = a.frame > b.frame ? a.frame - b.frame : b.frame - a.frame;
    return distance < kStackSize;
  };

#ifndef _WIN32
  // Windows gives each thread a fresh stack of its own.
  Probe first;
  spawner.join(spawn(first, kStackSize));
  Probe second;
  spawner.join(spawn(second, kStackSize));
  EXPECT_TRUE(same_stack(first, second)) << "a joined thread's stack serves the next thread";
#endif

  // A thread left running keeps its stack: the next thread must get another one.
  Probe abandoned;
  abandoned.release = false;
  const std::uintptr_t handle = spawn(abandoned, kStackSize);
  while (!abandoned.started) std::this_thread::yield();
  spawner.detach(handle);
  Probe next;
  spawner.join(spawn(next, kStackSize));
  EXPECT_FALSE(same_stack(abandoned, next));
  abandoned.release = true;
  while (!abandoned.finished) std::this_thread::yield();
}

}  // namespace
