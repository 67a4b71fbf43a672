# pell_discover_tests(TARGET
#                     [TEST_PREFIX prefix] [TEST_SUFFIX suffix]
#                     [LABELS label...] [TIMEOUT seconds]
#                     [EXTRA_ARGS arg...] [WORKING_DIRECTORY dir]
#                     [PROPERTIES name value...]
#                     [DISCOVERY_TIMEOUT seconds])
#
# Registers every case of a harness-based test program as a CTest test of its own. The
# cases are discovered after each build from the program's `--list --format terse`
# output, and each test runs the program with `--exact NAME`, so `ctest -R '^NAME$'`
# runs one case and `ctest -j2` runs them in parallel.
#
#   TEST_PREFIX, TEST_SUFFIX  put around each case name to make the CTest name
#   LABELS                    CTest labels of every test (ctest -L)
#   TIMEOUT                   seconds each test may run before CTest stops it
#   EXTRA_ARGS                more arguments for every run of the program
#   WORKING_DIRECTORY         where the tests (and the listing) run
#   PROPERTIES                more CTest properties of every test
#   DISCOVERY_TIMEOUT         seconds the listing may take (5 by default); a listing that
#                             takes longer fails the build with a message saying so
# PREFIX is an older name of TEST_PREFIX.

function(pell_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg ""
    "TEST_PREFIX;TEST_SUFFIX;PREFIX;TIMEOUT;DISCOVERY_TIMEOUT;WORKING_DIRECTORY"
    "LABELS;EXTRA_ARGS;PROPERTIES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "pell_discover_tests: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_TEST_PREFIX)
    set(arg_TEST_PREFIX "${arg_PREFIX}")
  endif()
  if(NOT arg_DISCOVERY_TIMEOUT)
    set(arg_DISCOVERY_TIMEOUT 5)
  endif()
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  set(emulator "")
  if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
    set(emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
  endif()

  set(listed "${CMAKE_CURRENT_BINARY_DIR}/${target}_cases.cmake")
  set(settings "${CMAKE_CURRENT_BINARY_DIR}/${target}_discovery.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
  # The settings travel in a file of their own, so lists and odd characters survive.
  set(content "")
  set(arg_EMULATOR "${emulator}")
  foreach(name EMULATOR EXTRA_ARGS PROPERTIES LABELS TIMEOUT TEST_PREFIX TEST_SUFFIX
               WORKING_DIRECTORY DISCOVERY_TIMEOUT)
    set(value "${arg_${name}}")
    string(APPEND content "set(${name} [==[${value}]==])\n")
  endforeach()
  file(WRITE "${settings}" "${content}")

  # The script is found beside this file, wherever the caller's directory is.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}"
      -D "PROGRAM=$<TARGET_FILE:${target}>"
      -D "SETTINGS=${settings}"
      -D "OUTPUT=${listed}"
      -P "${_PELL_DISCOVER_SCRIPT}"
    VERBATIM)
  # Until the program has been built and listed, ctest shows one failing placeholder.
  file(WRITE "${include_file}"
    "if(EXISTS \"${listed}\")\n"
    "  include(\"${listed}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# A cache entry, not a variable of this directory, so calls from any directory (an
# add_subdirectory consumer's included) find the script.
set(_PELL_DISCOVER_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/PellDiscoverTestsScript.cmake"
  CACHE INTERNAL "The script pell_discover_tests runs after each build")
