// The ordering and the duplicate check of self-registered cases.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "pell/harness/test_case.hpp"

namespace pell::harness::detail {

/// `cases` by name in byte order; equal names by source path, line and column, so the
/// order never depends on the order of static initialisation.
std::vector<const TestCase*> in_name_order(std::vector<const TestCase*> cases);

/// One "error: …" line per name that `ordered` (as in_name_order leaves it) holds more
/// than once, naming every position of it; empty when the names are unique.
std::string duplicate_names_error(std::span<const TestCase* const> ordered);

}  // namespace pell::harness::detail
