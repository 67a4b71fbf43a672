// Handing a case's owner token to the threads it starts (thread_owner.cpp).
#pragma once

#if __has_include(<pthread.h>)

#include <pthread.h>

namespace pell::harness::detail {

using CreateThread = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

/// Creates a thread through `create` (the C library's pthread_create); while the calling
/// thread runs for a case, the new thread does too.
int create_owned_thread(CreateThread create, pthread_t* thread, const pthread_attr_t* attr,
                        void* (*start)(void*), void* arg);

}  // namespace pell::harness::detail

#endif  // __has_include(<pthread.h>)
