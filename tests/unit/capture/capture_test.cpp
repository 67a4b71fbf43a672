// Per-thread capture of the iostreams and C stdio, and a case's output shared with the
// threads it starts.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness/capture/case_output.hpp"
#include "pell/harness/output_recorder.hpp"
#include "tests/support/redirect.hpp"
#include "tests/unit/run/support.hpp"

// In runtime_printf.cpp.
#ifdef _WIN32
int runtime_dll_printf(const char* format, ...);
int runtime_dll_printf_text(const char* text);
#endif

namespace {

using pell::harness::OutputRecorder;
using pell::harness::detail::CaptureScope;
using pell::harness::detail::CaseOutput;

TEST(Capture, EachThreadGetsExactlyItsOwnOutputInWriteOrder) {
  pell::harness::detail::install_capture();
  constexpr int kThreadCount = 8;
  constexpr int kLines = 200;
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
      expected += "o" + std::to_string(t) + ":" + std::to_string(i) + "\ne" + std::to_string(t) +
                  "\nl" + std::to_string(t) + "\n";
    }
    EXPECT_EQ(buffers[static_cast<std::size_t>(t)], expected) << "thread " << t;
  }
}

TEST(Capture, WithoutABufferOutputGoesStraightToItsDescriptor) {
  pell::harness::detail::install_capture();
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

TEST(Capture, CStdioGoesToTheBufferOfTheThreadThatWroteIt) {
  pell::harness::detail::install_capture();
  if (!pell::harness::detail::install_stdio_capture())
    GTEST_SKIP() << "C stdio is not captured here";
  constexpr int kThreadCount = 8;
  constexpr int kLines = 200;
  std::vector<std::string> buffers(kThreadCount);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreadCount; ++t) {
    threads.emplace_back([t, &buffers] {
      CaptureScope capture(&buffers[static_cast<std::size_t>(t)]);
      for (int i = 0; i < kLines; ++i) {
        std::printf("p%d:%d ", t, i);
        std::cout << "o" << t << ' ';
        std::fputs("s ", stdout);
        std::fwrite("w ", 1, 2, stdout);
        std::fprintf(stderr, "e%d\n", t);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreadCount; ++t) {
    std::string expected;
    for (int i = 0; i < kLines; ++i) {
      const std::string id = std::to_string(t);
      expected += "p" + id + ":" + std::to_string(i) + " o" + id + " s w e" + id + "\n";
    }
    EXPECT_EQ(buffers[static_cast<std::size_t>(t)], expected) << "thread " << t;
  }
}

void formatted(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
}

// Every C stdio call a program prints through, narrow and wide, to either stream, lands
// whole and in order in the buffer of the thread that made it; on Windows also the C
// runtime DLL's own printf (C built without mingw-w64's formatting).
TEST(Capture, EveryCStdioCallLandsInTheWritingThreadsBuffer) {
  pell::harness::detail::install_capture();
  if (!pell::harness::detail::install_stdio_capture())
    GTEST_SKIP() << "C stdio is not captured here";
  std::string buffer;
  {
    CaptureScope capture(&buffer);
    std::printf("printf %d|", 1);
    std::fprintf(stdout, "fprintf|");
    std::fprintf(stderr, "fprintf to stderr|");
    formatted("vprintf %s|", "x");
    std::puts("puts");
    std::fputs("fputs|", stdout);
    std::fwrite("fwrite|", 1, 7, stdout);
    std::fputc('c', stdout);
    std::putc('d', stderr);
    std::putchar('|');
    std::wprintf(L"wprintf %d|", 2);
    std::fwprintf(stderr, L"fwprintf|");
    std::fputws(L"fputws|", stdout);
    std::fputwc(L'w', stdout);
    std::putwc(L'x', stderr);
    std::putwchar(L'|');
#ifdef _WIN32
    runtime_dll_printf("runtime vprintf %d|", 3);
    runtime_dll_printf_text("runtime printf|");
#endif
  }
  std::string expected =
      "printf 1|fprintf|fprintf to stderr|vprintf x|puts\nfputs|fwrite|cd|wprintf 2|fwprintf|"
      "fputws|wx|";
#ifdef _WIN32
  expected += "runtime vprintf 3|runtime printf|";
#endif
  EXPECT_EQ(buffer, expected);
}

// What the harness's thread start does for a thread a case starts.
std::thread started_by_case(std::function<void()> body) {
  pell::harness::detail::CaseShare* share = pell::harness::detail::share_case_output();
  return std::thread([share, body = std::move(body)] {
    pell::harness::detail::adopt_case_output(share);
    body();
    pell::harness::detail::release_case_output(share);
  });
}

TEST(Capture, ThreadsACaseStartsWriteIntoItsOutputUntilItIsClosed) {
  pell::harness::detail::install_capture();
  test_support::CapturedStdio stdio;
  CaseOutput output;
  output.reset(true, pell::harness::detail::CodePosition("case.cpp", 1, 1));
  std::optional<pell::harness::detail::FailurePayload> failure;
  std::atomic<bool> closed{false};
  std::thread late;
  std::thread([&] {
    CaptureScope capture(output);
    std::cout << "case before\n";
    std::thread helper = started_by_case([] {
      std::cout << "helper\n";
      std::thread nested = started_by_case([] {
        std::cerr << "nested\n";
        pell::harness::detail::note_helper_failure({true, "nested failed"});
      });
      nested.join();
      pell::harness::detail::note_helper_failure({true, "a second failure is not the first"});
    });
    helper.join();
    late = started_by_case([&closed] {
      while (!closed.load()) std::this_thread::yield();
      std::cout << "after the case\n";
      pell::harness::detail::note_helper_failure({true, "too late"});
    });
    std::cout << "case after\n";
    failure = output.close();
  }).join();
  const std::uint64_t late_before = pell::harness::detail::late_helper_failures();
  closed.store(true);
  late.join();
  const auto [out, err] = stdio.finish();
  EXPECT_EQ(output.take(), "case before\nhelper\nnested\ncase after\n");
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->value, "nested failed");
  // Once the case is closed its threads' output and failures belong to the run.
  EXPECT_EQ(out, "");
  EXPECT_EQ(err.rfind("after the case\nnote: ", 0), 0u) << err;
  EXPECT_EQ(pell::harness::detail::late_helper_failures(), late_before + 1);
}

// A recorder sees every channel of the case, its own thread's and a thread's it started,
// and leaves the bytes where they went without it: the case's buffer under capture, the
// descriptors without.
TEST(OutputRecorder, ReadsBackWhatTheCasePrintsWithAndWithoutCapture) {
  pell::harness::detail::install_capture();
  if (!pell::harness::detail::install_stdio_capture())
    GTEST_SKIP() << "C stdio is not captured here";
  for (const bool capture : {true, false}) {
    SCOPED_TRACE(capture ? "capture" : "no capture");
    test_support::CapturedStdio stdio;
    CaseOutput output;
    output.reset(capture, pell::harness::detail::CodePosition("case.cpp", 1, 1));
    std::string recorded;
    std::thread([&] {
      CaptureScope scope(output);
      std::cout << "before\n";
      OutputRecorder recorder;
      std::printf("printf %d\n", 1);
      std::cout << "cout\n";
      std::fputs("stderr\n", stderr);
      started_by_case([] { std::printf("helper\n"); }).join();
      recorded = recorder.text();
      (void)output.close();
    }).join();
    const auto [out, err] = stdio.finish();
    EXPECT_EQ(recorded, "printf 1\ncout\nstderr\nhelper\n");
    if (capture) {
      EXPECT_EQ(output.take(), "before\nprintf 1\ncout\nstderr\nhelper\n");
      EXPECT_EQ(out, "");
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(output.take(), "");
      EXPECT_EQ(out, "before\nprintf 1\ncout\nhelper\n");
      EXPECT_EQ(err, "stderr\n");
    }
  }
}

// Nested recorders see the part of the case they lived through; one made on a thread the
// case started records the whole case; the end of the case ends every recording, and what
// was recorded stays readable.
TEST(OutputRecorder, NestedOnAHelperThreadAndPastTheEndOfItsCase) {
  pell::harness::detail::install_capture();
  test_support::CapturedStdio stdio;
  CaseOutput output;
  output.reset(true, pell::harness::detail::CodePosition("case.cpp", 1, 1));
  std::optional<OutputRecorder> outer;
  std::string inner_text;
  std::string helper_text;
  std::atomic<int> step{0};
  std::thread late;
  std::thread([&] {
    CaptureScope scope(output);
    outer.emplace();
    {
      OutputRecorder inner;
      std::cout << "inner\n";
      inner.clear();
      std::cout << "after clear\n";
      inner_text = inner.text();
    }
    std::thread helper = started_by_case([&] {
      OutputRecorder on_helper;
      step.store(1);
      while (step.load() != 2) std::this_thread::yield();
      std::cout << "from the helper\n";
      helper_text = on_helper.text();
    });
    while (step.load() != 1) std::this_thread::yield();
    std::cout << "from the case\n";
    step.store(2);
    helper.join();
    late = started_by_case([&step] {
      OutputRecorder too_late;
      while (step.load() != 3) std::this_thread::yield();
      std::cout << "after the case\n";
      EXPECT_EQ(too_late.text(), "");
    });
    (void)output.close();
  }).join();
  step.store(3);
  late.join();
  (void)stdio.finish();
  EXPECT_EQ(inner_text, "after clear\n");
  EXPECT_EQ(helper_text, "from the case\nfrom the helper\n");
  EXPECT_EQ(outer->text(), "inner\nafter clear\nfrom the case\nfrom the helper\n");
  // The slot's next case is not recorded by a recorder of the last one.
  output.reset(true, pell::harness::detail::CodePosition("next.cpp", 1, 1));
  {
    CaptureScope scope(output);
    std::cout << "next case\n";
  }
  (void)output.close();
  EXPECT_EQ(outer->text(), "inner\nafter clear\nfrom the case\nfrom the helper\n");
}

}  // namespace
