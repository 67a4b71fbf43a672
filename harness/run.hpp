// The harness start operation: read the command line, then list or run the cases.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "harness/options.hpp"
#include "harness/test_case.hpp"

namespace harness {

/// Knobs a test of the driver may turn; a program uses the defaults.
struct DriverConfig {
  std::uint64_t long_running_seconds = 60;
};

/// Lists or runs `registry` as `args` and `env` say; returns the exit status (0 or 101).
/// Reports go to standard output, diagnostics to standard error.
int run_tests(std::span<const std::string> args, const EnvLookup& env,
              std::span<const TestCase* const> registry, const DriverConfig& config = {});

/// The start operation a test main calls: reads the process's own argument vector and
/// environment, runs, and ends the process with the run's exit status.
[[noreturn]] void run_registered_tests(const TestCase* const* registry, std::size_t length);

/// The process's own argument vector, as UTF-8 texts.
std::vector<std::string> process_args();

}  // namespace harness
