// sigaction and signal taken over at link time (--wrap), for programs that link the C
// library in: a case that puts in a handler of its own for a fatal signal is seen, so
// the harness puts its handlers back before the next case only then, rather than reading
// every handler before every case (pell_link_wraps).
#ifndef _WIN32

#include <signal.h>

#include "harness/faults/handlers.hpp"

// The C library's own, under the names --wrap gives them.
extern "C" int __real_sigaction(int, const struct sigaction*, struct sigaction*);
extern "C" sighandler_t __real_signal(int, sighandler_t);

extern "C" int __wrap_sigaction(int signal, const struct sigaction* action,
                                struct sigaction* previous) {
  if (action != nullptr) pell::harness::detail::note_signal_call(signal);
  return __real_sigaction(signal, action, previous);
}

extern "C" sighandler_t __wrap_signal(int signal, sighandler_t handler) {
  pell::harness::detail::note_signal_call(signal);
  return __real_signal(signal, handler);
}

// Named undefined on the link line (pell_link_wraps), so that this file is taken from the
// archive though nothing calls into it before the runtimes do.
extern "C" [[gnu::used]] const int pell_wrapped_signals = 0;

namespace {

// Linked in only with the wraps, so the harness relies on them only where they are.
const bool watched = [] {
  pell::harness::detail::watch_signal_calls();
  return true;
}();

}  // namespace

#endif  // _WIN32
