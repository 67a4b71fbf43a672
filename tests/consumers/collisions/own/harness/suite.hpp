// The consumer's own harness/suite.hpp, at the path an installed header has below pell/.
#pragma once
#define OWN_HARNESS_SUITE_HPP 1
namespace own {
inline const char* suite_header() { return "own harness/suite.hpp"; }
}  // namespace own
