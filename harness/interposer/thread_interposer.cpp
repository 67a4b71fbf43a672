// pthread_create for programs that use the C++ runtime as a shared library, where the
// linker's --wrap cannot reach the runtime's own calls: this definition, in the program,
// comes before the C library's, which it calls in turn.
#if !defined(_WIN32)

#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>

#include "harness/capture/thread_owner.hpp"

// A sanitizer's runtime, linked into the program, defines pthread_create itself, as an
// alias of its interceptor, which this definition replaces: the interceptor is called
// then, so the sanitizer still sees every thread start.
extern "C" int __interceptor_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*),
                                            void*) __attribute__((weak));

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) {
  static const auto next = __interceptor_pthread_create != nullptr
                               ? __interceptor_pthread_create
                               : reinterpret_cast<pell::harness::detail::CreateThread>(
                                     ::dlsym(RTLD_NEXT, "pthread_create"));
  if (next == nullptr) return EAGAIN;
  return pell::harness::detail::create_owned_thread(next, thread, attr, start, arg);
}

// Named undefined on the link line of every program that links the harness, so that
// this file is taken from the archive though nothing calls into it first.
extern "C" [[gnu::used]] const int pell_interposed_threads = 0;

#endif  // _WIN32
