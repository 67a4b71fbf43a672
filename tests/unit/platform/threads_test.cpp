// Who a thread is: its harness name, the case it runs for and whether it writes the
// report, each its own per thread (the name's nesting and "main" are pinned in
// check_test).
#include "harness/platform/threads.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <string>
#include <thread>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace {

using pell::harness::current_thread_name;
using pell::harness::detail::ThreadNameScope;

TEST(ThreadName, AScopeNamesOnlyItsOwnThread) {
  const ThreadNameScope name("a_case");
  std::string elsewhere;
  std::thread([&] { elsewhere = current_thread_name(); }).join();
  EXPECT_EQ(elsewhere, "<unnamed>");
  EXPECT_EQ(current_thread_name(), "a_case");
}

TEST(ThreadName, AScopeOnAnotherThreadRestoresUnnamedNotMain) {
  std::string inside;
  std::string after;
  std::thread([&] {
    {
      const ThreadNameScope name("helper");
      inside = current_thread_name();
    }
    after = current_thread_name();
  }).join();
  EXPECT_EQ(inside, "helper");
  EXPECT_EQ(after, "<unnamed>");
}

TEST(ThreadName, AnEmptyNameIsStillTheHarnesssName) {
  const ThreadNameScope name("");
  EXPECT_EQ(current_thread_name(), "");
}

#if defined(__linux__)
// A thread a case starts inherits its creator's system name; only a name it gives itself
// tells it apart.
TEST(ThreadName, AStartedThreadGoesByTheSystemNameItGaveItself) {
  std::string inherited;
  std::string own;
  std::thread([&] {
    pell::harness::detail::remember_inherited_thread_name();
    inherited = current_thread_name();
    ASSERT_EQ(pthread_setname_np(pthread_self(), "worker-7"), 0);
    own = current_thread_name();
  }).join();
  EXPECT_EQ(inherited, "<unnamed>");
  EXPECT_EQ(own, "worker-7");
}

TEST(ThreadName, ASystemNameCountsOnlyOnAThreadThatRememberedItsInheritance) {
  std::string name;
  std::thread([&] {
    ASSERT_EQ(pthread_setname_np(pthread_self(), "worker-8"), 0);
    name = current_thread_name();
  }).join();
  EXPECT_EQ(name, "<unnamed>");
}
#endif

TEST(ThreadIdentity, OwnerAndReportMarkArePerThread) {
  // The other thread starts before this one takes an owner: a thread a case starts
  // inherits its case's owner where thread creation is taken over, which is not this.
  std::promise<void> owned;
  std::uintptr_t owner_elsewhere = 1;
  bool report_elsewhere = true;
  std::uintptr_t owner_set_there = 0;
  std::thread other([&, ready = owned.get_future()]() mutable {
    ready.wait();
    owner_elsewhere = pell::harness::detail::thread_owner();
    report_elsewhere = pell::harness::detail::is_report_thread();
    pell::harness::detail::set_thread_owner(7);
    pell::harness::detail::mark_report_thread();
    owner_set_there = pell::harness::detail::thread_owner();
  });
  pell::harness::detail::set_thread_owner(42);
  owned.set_value();
  other.join();
  EXPECT_EQ(owner_elsewhere, 0u);
  EXPECT_FALSE(report_elsewhere);
  EXPECT_EQ(owner_set_there, 7u);
  EXPECT_EQ(pell::harness::detail::thread_owner(), 42u);
  EXPECT_FALSE(pell::harness::detail::is_report_thread());
  pell::harness::detail::set_thread_owner(0);
  EXPECT_EQ(pell::harness::detail::thread_owner(), 0u);
}

TEST(ThreadIdentity, OsIdsDifferBetweenThreads) {
  const std::uint64_t here = pell::harness::current_thread_os_id();
  std::uint64_t there = here;
  std::thread([&] { there = pell::harness::current_thread_os_id(); }).join();
  EXPECT_NE(here, there);
  EXPECT_EQ(pell::harness::current_thread_os_id(), here);
}

}  // namespace
