// A case that ends the process (std::exit, std::quick_exit) while the run is in progress
// must not pass for a finished run: a fresh image finishes the run with that case failed
// or, without a rescue, the guard names the cases still running and makes the status
// 101, whatever status was asked for. Once the driver is done, a case left running that
// ends the process is parked, and the run's own end decides the status. std::_Exit and
// _exit run no handlers and cannot be caught. The older Windows C runtime (msvcrt) has no
// quick_exit at all, so there is nothing to guard there.
#pragma once

#include <string>

namespace pell::harness::detail {

/// Installs the guard, once per process, when the first run starts (a program that never
/// runs anything is untouched); `running_cases` names the cases running, as "`a`, `b`".
void install_exit_guard(std::string (*running_cases)());
/// The run starts on the calling thread, which will end it and the process.
void arm_exit_guard();
/// The driver is done and the report is being finished: a case thread left running that
/// ends the process parks, and only the calling thread's end counts.
void close_exit_guard();
/// The run is over (in a process that goes on): an exit is the program's own business.
void disarm_exit_guard();

}  // namespace pell::harness::detail
