// The language level every installed header needs: C++20. Each includes it after the
// standard headers, before any code of its own, so an older standard stops the compiler
// with one clear message rather than a cascade.
#pragma once

#if !defined(__cplusplus) || __cplusplus < 202002L
#error "pell's harness and parser need C++20: compile with -std=c++20 or later"
// Stops the compiler here: nothing below would parse.
#include <pell_needs_cxx20_see_the_error_above>
#endif
