// Threads a case starts belong to the case: a thread made while a case runs (std::thread,
// std::async, pthread_create, and threads those start) carries the case's owner token, so
// a fault or an exit on it is the case's. The thread-creating call is wrapped: through the
// linker's --wrap where the C++ runtime is linked in (the project's own programs), or by
// a definition of pthread_create (thread_interposer.cpp) where it is a shared library.
#if !defined(_WIN32)

#include "harness/run/thread_owner.hpp"

#include <pthread.h>

#include <cstdint>
#include <new>

#include "harness/run/rescue.hpp"

namespace harness::detail {

namespace {

struct OwnedStart {
  void* (*start)(void*);
  void* arg;
  std::uintptr_t owner;
};

void* start_owned(void* raw) {
  const OwnedStart start = *static_cast<OwnedStart*>(raw);
  delete static_cast<OwnedStart*>(raw);
  set_thread_owner(start.owner);
  return start.start(start.arg);
}

}  // namespace

int create_owned_thread(CreateThread create, pthread_t* thread, const pthread_attr_t* attr,
                        void* (*start)(void*), void* arg) {
  const std::uintptr_t owner = thread_owner();
  if (owner == 0) return create(thread, attr, start, arg);
  auto* owned = new (std::nothrow) OwnedStart{start, arg, owner};
  if (owned == nullptr) return create(thread, attr, start, arg);
  const int error = create(thread, attr, start_owned, owned);
  if (error != 0) delete owned;
  return error;
}

}  // namespace harness::detail

// Present only where the program is linked with --wrap=pthread_create.
extern "C" int __real_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)
    __attribute__((weak));

extern "C" int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                                     void* (*start)(void*), void* arg) {
  return harness::detail::create_owned_thread(__real_pthread_create, thread, attr, start, arg);
}

#endif  // _WIN32
