// Helpers shared by the run driver's tests.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "harness/options/options.hpp"
#include "harness/reports/report_output.hpp"
#include "harness/run/start_config.hpp"

namespace run_test {

/// An environment made of the given variables only.
inline pell::harness::EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    const auto found = vars.find(std::string(name));
    if (found == vars.end()) return std::nullopt;
    return found->second;
  };
}

/// What a run wrote and how it ended.
struct Outcome {
  int status;
  std::string out;  ///< the report
  std::string err;  ///< diagnostics
};

/// Runs in memory: the report and the diagnostics are collected, nothing touches the
/// process's standard descriptors (the cases' own output is captured as usual).
inline Outcome run_in_memory(const std::vector<std::string>& args,
                             const pell::harness::EnvLookup& env,
                             std::span<const pell::harness::TestCase* const> registry,
                             pell::harness::StartConfig config = {}) {
  pell::harness::MemoryOutput out;
  pell::harness::MemoryOutput err;
  config.report_output = &out;
  config.diagnostics = &err;
  const int status = pell::harness::run_tests(args, env, registry, config);
  return {status, std::move(out.text), std::move(err.text)};
}

}  // namespace run_test
