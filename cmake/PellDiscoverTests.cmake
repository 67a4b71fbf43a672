# pell_discover_tests(TARGET [PREFIX prefix])
#
# Registers every case of a harness-based test program as a CTest test of its own. The
# cases are discovered after each build from the program's `--list --format terse`
# output, and each test runs the program with `--exact NAME`, so `ctest -R NAME` runs
# one case and `ctest -j2` runs them in parallel.

set(_pell_discover_script "${CMAKE_CURRENT_LIST_DIR}/PellDiscoverTestsScript.cmake")

function(pell_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PREFIX" "")
  set(listed "${CMAKE_CURRENT_BINARY_DIR}/${target}_cases.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
  set(emulator "")
  if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
    set(emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}"
      -D "PROGRAM=$<TARGET_FILE:${target}>"
      -D "EMULATOR=${emulator}"
      -D "PREFIX=${arg_PREFIX}"
      -D "OUTPUT=${listed}"
      -P "${_pell_discover_script}"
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
