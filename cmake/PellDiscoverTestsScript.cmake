# Run after a build by pell_discover_tests: lists the cases of PROGRAM and writes one
# add_test per case to OUTPUT. SETTINGS holds the caller's options.
include("${SETTINGS}")

execute_process(
  COMMAND ${EMULATOR} "${PROGRAM}" --list --format terse
  WORKING_DIRECTORY "${WORKING_DIRECTORY}"
  TIMEOUT ${DISCOVERY_TIMEOUT}
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  if(status MATCHES "timeout")
    message(FATAL_ERROR "listing the cases of ${PROGRAM} took more than ${DISCOVERY_TIMEOUT} s "
      "(raise DISCOVERY_TIMEOUT of pell_discover_tests)")
  endif()
  message(FATAL_ERROR "listing the cases of ${PROGRAM} failed (${status}): ${errors}")
endif()

# Arguments and properties written as bracket arguments, so no character needs escaping.
set(extra "")
foreach(arg IN LISTS EXTRA_ARGS)
  string(APPEND extra " [==[${arg}]==]")
endforeach()
set(properties "WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]")
if(LABELS)
  string(APPEND properties " LABELS [==[${LABELS}]==]")
endif()
if(TIMEOUT)
  string(APPEND properties " TIMEOUT ${TIMEOUT}")
endif()
list(LENGTH PROPERTIES count)
set(index 0)
while(index LESS count)
  list(GET PROPERTIES ${index} key)
  math(EXPR index "${index} + 1")
  list(GET PROPERTIES ${index} value)
  math(EXPR index "${index} + 1")
  string(APPEND properties " ${key} [==[${value}]==]")
endwhile()

set(emulator "")
if(EMULATOR)
  set(emulator " [==[${EMULATOR}]==]")
endif()

string(REPLACE "\r" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
foreach(line IN LISTS lines)
  if(line MATCHES "^(.+): (test|benchmark)$")
    set(name "${CMAKE_MATCH_1}")
    set(test "${TEST_PREFIX}${name}${TEST_SUFFIX}")
    string(APPEND script
      "add_test([==[${test}]==]${emulator} [==[${PROGRAM}]==] --exact [==[${name}]==]${extra})\n"
      "set_tests_properties([==[${test}]==] PROPERTIES SKIP_REGULAR_EXPRESSION [==[ 0 passed. 0 failed. 1 ignored]==] ${properties})\n")
  endif()
endforeach()
file(WRITE "${OUTPUT}" "${script}")
