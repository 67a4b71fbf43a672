// The consumer's own argparse/parser.hpp, at the path an installed header has below pell/.
#pragma once
#define OWN_ARGPARSE_PARSER_HPP 1
namespace own {
inline const char* parser_header() { return "own argparse/parser.hpp"; }
}  // namespace own
