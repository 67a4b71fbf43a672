// The consumer's own harness/check.hpp, at the path an installed header has below pell/.
#pragma once
#define OWN_HARNESS_CHECK_HPP 1
namespace own {
inline const char* check_header() { return "own harness/check.hpp"; }
}  // namespace own
