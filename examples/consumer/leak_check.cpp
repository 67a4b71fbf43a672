// Builds only when the harness keeps its own build settings to itself: its source tree is
// not on this target's include path, and its -Werror does not turn this file's warning
// into an error.
#if __has_include("tests/cli_parse.cpp") || __has_include("harness/run/driver.hpp")
#error "the harness's source tree is on the include path of a target that only links it"
#endif

int leak_check_unused_variable() {
  int unused = 0;  // a warning under -Wall, never an error here
  return 0;
}
