// The test main of a suite whose cases register themselves: runs every registered case.
#include "pell/harness/suite.hpp"

int main() { pell::harness::run_self_registered_tests(); }
