// Per-thread capture of std::cout, std::cerr and std::clog.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "harness/run/thread_context.hpp"
#include "support.hpp"
#include "tests/support/redirect.hpp"

namespace {

using harness::detail::CaptureScope;

// Checks where standard stream output lands once capture is installed. A CaptureScope routes its
// thread's writes into the string it is given, and the end of the scope brings back the previous
// target. One test runs eight threads against separate strings; the other mixes captured and
// direct output on one thread and reads the descriptors back.
TEST(Capture, EachThreadGetsExactlyItsOwnOutputInWriteOrder) {
  harness::detail::install_capture();
  constexpr int kThreadCount = 8;
  constexpr int kLines = 200;
  // Sized before the threads start, so the pointers they hold into it stay valid.
  std::vector<std::string> buffers(kThreadCount);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreadCount; ++t) {
    threads.emplace_back([t, &buffers] {
      CaptureScope capture(&buffers[static_cast<std::size_t>(t)]);
      for (int i = 0; i < kLines; ++i) {
        std::cout << 'o' << t << ':' << i << '\n';
        std::cerr << "e" << t << '\n';
        std::clog << "l" << t << '\n';
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreadCount; ++t) {
    std::string expected;
    for (int i = 0; i < kLines; ++i) {
      // Three streams share one buffer, so round 0 of thread 2 must read o2:0, e2, l2 in that
      // order.
      expected += "o" + std::to_string(t) + ":" + std::to_string(i) + "\ne" + std::to_string(t) +
                  "\nl" + std::to_string(t) + "\n";
    }
    EXPECT_EQ(buffers[static_cast<std::size_t>(t)], expected) << "thread " << t;
  }
}

TEST(Capture, WithoutABufferOutputGoesStraightToItsDescriptor) {
  harness::detail::install_capture();
  test_support::CapturedStdio stdio;
  std::string captured;
  std::cout << "out 1\n";
  {
    CaptureScope capture(&captured);
    std::cout << "held\n";
    {
      // A null buffer lets a scope write through even inside a capturing one.
      CaptureScope through(nullptr);
      std::cerr << "err through\n";
    }
    // The outer buffer takes over again here.
    std::clog << "held too\n";
  }
  // No flush: nothing may wait in a buffer.
  std::cout << "out 2\n";
  std::clog << "log\n";
  const auto [out, err] = stdio.finish();
  EXPECT_EQ(out, "out 1\nout 2\n");
  EXPECT_EQ(err, "err through\nlog\n");
  EXPECT_EQ(captured, "held\nheld too\n");
}

}  // namespace
