# Run after a build by pell_discover_tests: lists the cases of PROGRAM and writes one
# add_test per case to OUTPUT.
execute_process(
  COMMAND ${EMULATOR} "${PROGRAM}" --list --format terse
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "listing the cases of ${PROGRAM} failed (${status}): ${errors}")
endif()

string(REPLACE "\r" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
foreach(line IN LISTS lines)
  if(line MATCHES "^(.+): (test|benchmark)$")
    set(name "${CMAKE_MATCH_1}")
    string(APPEND script
      "add_test([==[${PREFIX}${name}]==] ${EMULATOR} [==[${PROGRAM}]==] --exact [==[${name}]==])\n"
      "set_tests_properties([==[${PREFIX}${name}]==] PROPERTIES SKIP_REGULAR_EXPRESSION [==[ 0 passed. 0 failed. 1 ignored]==])\n")
  endif()
endforeach()
file(WRITE "${OUTPUT}" "${script}")
