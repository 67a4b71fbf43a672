// Helpers shared by the run driver's tests.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "harness/options.hpp"

namespace run_test {

/// An environment made of the given variables only.
inline harness::EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    const auto found = vars.find(std::string(name));
    if (found == vars.end()) return std::nullopt;
    return found->second;
  };
}

}  // namespace run_test
