// The start operation of a test program with its own table of cases.
#pragma once

#include <cstddef>

#include "pell/harness/test_case.hpp"
#include "pell/text/language.hpp"

namespace pell::harness {

/// The start operation a test main calls: reads the process's own argument vector and
/// environment, lists or runs `registry[0..length)` as they say, and ends the process with
/// the run's exit status: 0, or 101 when a case failed, the command line was refused or
/// the run could not finish (its output could not be written, say). The cases must
/// outlive the call, and their names should be unique: this call does not check.
[[noreturn]] void run_registered_tests(const TestCase* const* registry, std::size_t length);

}  // namespace pell::harness
