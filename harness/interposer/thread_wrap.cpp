// pthread_create taken over at link time (--wrap), for programs that link the C++
// runtime in: its own calls are wrapped too. The linker takes this file only into a
// program linked with that option (pell_test_program), since nothing else refers to it.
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

#endif  // __has_include(<pthread.h>)
