// The wide C stdio calls for programs that use the C library as a shared library, where
// the linker's --wrap cannot reach calls made from other shared libraries: these
// definitions, in the program, come before the C library's, which they call in turn for
// every stream that is not captured (capture_wide.cpp).
#include <cstdarg>
#include <cstdio>
#include <cwchar>

#if defined(__GLIBC__)

#include <dlfcn.h>

#include "harness/capture/capture.hpp"

namespace {

template <class Call>
Call next_call(const char* name) {
  return reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
}

const pell::harness::detail::WideCalls& library_wide_calls() {
  static const pell::harness::detail::WideCalls calls{
      next_call<decltype(pell::harness::detail::WideCalls::vfwprintf)>("vfwprintf"),
      next_call<decltype(pell::harness::detail::WideCalls::vfwprintf_chk)>("__vfwprintf_chk"),
      next_call<decltype(pell::harness::detail::WideCalls::fputws)>("fputws"),
      next_call<decltype(pell::harness::detail::WideCalls::fputwc)>("fputwc"),
  };
  return calls;
}

}  // namespace

PELL_WIDE_STDIO_ENTRIES(, library_wide_calls())

// Named undefined on the link line of every program that links the harness, so that
// this file is taken from the archive though nothing calls into it first.
extern "C" [[gnu::used]] const int pell_interposed_wide_stdio = 0;

namespace {
// Without the C library's own calls (a program linked statically, where they cannot be
// looked up) nothing is taken over, and C stdio is left as it is.
[[maybe_unused]] const bool taken_over = [] {
  const pell::harness::detail::WideCalls& calls = library_wide_calls();
  const bool found = calls.vfwprintf != nullptr && calls.vfwprintf_chk != nullptr &&
                     calls.fputws != nullptr && calls.fputwc != nullptr;
  if (found) pell::harness::detail::note_wide_stdio_taken_over();
  return found;
}();
}  // namespace

#endif  // __GLIBC__
