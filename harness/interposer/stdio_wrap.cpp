// The wide C stdio calls taken over at link time (--wrap), for programs that link the C
// library in (pell_link_wraps).
#include <cstdarg>
#include <cstdio>
#include <cwchar>

#include "harness/capture/capture.hpp"

#if defined(__GLIBC__)

// The C library's own calls, under the names --wrap gives them. Not weak: a weak
// reference would not bring them in from a static C library.
extern "C" {
int __real_vfwprintf(std::FILE*, const wchar_t*, std::va_list);
int __real___vfwprintf_chk(std::FILE*, int, const wchar_t*, std::va_list);
int __real_fputws(const wchar_t*, std::FILE*);
std::wint_t __real_fputwc(wchar_t, std::FILE*);
}

namespace {
const pell::harness::detail::WideCalls linked_wide_calls{__real_vfwprintf, __real___vfwprintf_chk,
                                                         __real_fputws, __real_fputwc};
}  // namespace

PELL_WIDE_STDIO_ENTRIES(__wrap_, linked_wide_calls)

// Named undefined on the link line (pell_link_wraps), so that this file is taken from the
// archive though nothing calls into it before the runtimes do.
extern "C" [[gnu::used]] const int pell_wrapped_wide_stdio = 0;

namespace {
[[maybe_unused]] const bool taken_over =
    (pell::harness::detail::note_wide_stdio_taken_over(), true);
}  // namespace

#endif  // __GLIBC__
