// The start operation behind run_tests and the process entry: options, plan, report and
// the driver, with what the process entry needs to know to exit.
#pragma once

#include <span>
#include <string>

#include "harness/options/options.hpp"
#include "harness/run/start_config.hpp"
#include "pell/harness/test_case.hpp"

namespace pell::harness::detail {

/// How a listing or run ended.
struct StartResult {
  int status = 0;                  ///< 0 or 101
  bool abandoned_threads = false;  ///< cases were left running (fail fast, a stop)
};

/// Lists or runs `registry` as `args` and `env` say. `owns_process`: the caller ends the
/// process with the result's status, so the run may be rescued by a fresh image of the
/// program and its guards stay until then.
StartResult start_run(std::span<const std::string> args, const EnvLookup& env,
                      std::span<const TestCase* const> registry, const StartConfig& config,
                      bool owns_process = false);

}  // namespace pell::harness::detail
