// The consumer's own text/language.hpp, at the path an installed header has below pell/.
#pragma once
#define OWN_TEXT_LANGUAGE_HPP 1
namespace own {
inline const char* language_header() { return "own text/language.hpp"; }
}  // namespace own
