// Threads a case starts belong to the case: a thread made while a case runs (std::thread,
// std::async, pthread_create, and threads those start) carries the case's owner token and
// writes into the case's output, so a fault, an exit, a failed check or an exception on
// it is the case's. The thread-creating call is wrapped: through the linker's --wrap
// where the C++ runtime is linked in (the project's own programs), or by a definition of
// pthread_create (thread_interposer.cpp) where it is a shared library.
#if __has_include(<pthread.h>)

#include "harness/capture/thread_owner.hpp"

#include <pthread.h>

#include <cstdint>
#include <new>
#include <string>

#include "harness/capture/case_output.hpp"
#include "harness/faults/failure.hpp"
#include "harness/faults/handlers.hpp"
#include "harness/faults/stops.hpp"
#include "harness/platform/threads.hpp"
#include "pell/harness/check.hpp"

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

namespace pell::harness::detail {

namespace {

struct OwnedStart {
  void* (*start)(void*);
  void* arg;
  std::uintptr_t owner;
  CaseShare* share;
};

// A failure that left the thread's function: reported like one leaving a case, and the
// case fails. The thread ends; the process goes on.
void report_escaped_failure() {
  ThrownFailure failure = current_failure();
  write_failure_report(helper_case_position(), failure.message);
  note_helper_failure(std::move(failure.payload));
}

void* start_owned(void* raw) {
  const OwnedStart start = *static_cast<OwnedStart*>(raw);
  delete static_cast<OwnedStart*>(raw);
  set_thread_owner(start.owner);
  mark_helper_thread(start.owner);
  adopt_case_output(start.share);
  remember_inherited_thread_name();
  // Its faults and its stack overflow are the case's, reported as on the case's thread.
  struct Release {
    CaseShare* share;
    void* stack_watch;
    ~Release() {
      unwatch_helper_stack(stack_watch);
      release_case_output(share);
    }
  } release{start.share, watch_helper_stack()};
  try {
    return start.start(start.arg);
#if defined(__GLIBCXX__)
  } catch (const abi::__forced_unwind&) {
    throw;  // pthread_exit or a cancellation: the thread ends as it asked
#endif
  } catch (const Panic&) {
    // Reported, and the case told, where the check failed.
  } catch (...) {
    report_escaped_failure();
  }
  return nullptr;
}

}  // namespace

int create_owned_thread(CreateThread create, pthread_t* thread, const pthread_attr_t* attr,
                        void* (*start)(void*), void* arg) {
  const std::uintptr_t owner = thread_owner();
  if (owner == 0) return create(thread, attr, start, arg);
  auto* owned = new (std::nothrow) OwnedStart{start, arg, owner, nullptr};
  if (owned == nullptr) return create(thread, attr, start, arg);
  owned->share = share_case_output();
  const int error = create(thread, attr, start_owned, owned);
  if (error != 0) {
    release_case_output(owned->share);
    delete owned;
  }
  return error;
}

}  // namespace pell::harness::detail

#endif  // __has_include(<pthread.h>)
