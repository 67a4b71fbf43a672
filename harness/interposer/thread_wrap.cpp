// pthread_create taken over at link time (--wrap), for programs that link the C++
// runtime in (pell_link_wraps), and on Windows, where mingw-w64 starts threads through
// winpthreads: the runtime's own calls are wrapped too.
#if __has_include(<pthread.h>)

#include <pthread.h>

#include "harness/capture/thread_owner.hpp"

// The C library's own, under the name --wrap gives it.
extern "C" int __real_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

extern "C" int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                                     void* (*start)(void*), void* arg) {
  return pell::harness::detail::create_owned_thread(__real_pthread_create, thread, attr, start,
                                                    arg);
}

// Named undefined on the link line (pell_link_wraps), so that this file is taken from the
// archive though nothing calls into it before the runtimes do.
extern "C" [[gnu::used]] const int pell_wrapped_threads = 0;

#endif  // __has_include(<pthread.h>)
