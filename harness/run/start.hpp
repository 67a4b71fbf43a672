// The start operation behind run_tests, with what the process entry needs to know to exit.
#pragma once

#include <span>
#include <string>

#include "harness/options/options.hpp"
#include "harness/run/driver_config.hpp"
#include "harness/test_case.hpp"

namespace pell::harness::detail {

/// How a listing or run ended.
struct DriverResult {
  int status = 0;                  ///< 0 or 101
  bool abandoned_threads = false;  ///< cases were left running (fail fast, a stop)
};

/// Lists or runs `registry` as `args` and `env` say. `owns_process`: the caller ends the
/// process with the result's status, so the run may be rescued by a fresh image of the
/// program and its guards stay until then.
DriverResult run_driver(std::span<const std::string> args, const EnvLookup& env,
                        std::span<const TestCase* const> registry, const DriverConfig& config,
                        bool owns_process = false);

}  // namespace pell::harness::detail
