# pell_link_wraps(TARGET...): for a program that links the C library in (`-static`) or the
# C++ runtime (`-static-libstdc++`) on Linux. The harness's own definitions of
# pthread_create and of the wide C stdio calls, which make the threads a case starts and
# its C stdio the case's, take the place of the shared C library's and cannot take the
# place of a library linked in: such a program takes the calls over at link time instead
# (--wrap), its runtime's own calls included. On Windows the harness does this for every
# program by itself, and this adds nothing.
function(pell_link_wraps)
  if(WIN32)
    return()
  endif()
  set(calls pthread_create sigaction signal vfwprintf __vfwprintf_chk vwprintf __vwprintf_chk
    fwprintf __fwprintf_chk wprintf __wprintf_chk fputws fputwc putwc putwchar)
  list(TRANSFORM calls PREPEND "LINKER:--wrap=" OUTPUT_VARIABLE wraps)
  foreach(target IN LISTS ARGN)
    target_link_options(${target} PRIVATE ${wraps}
      "LINKER:-u,pell_wrapped_threads,-u,pell_wrapped_wide_stdio,-u,pell_wrapped_signals")
    target_link_libraries(${target} PRIVATE pell::harness_wraps)
    # Keeps the harness's own definitions (harness/interposer) out of the program.
    set_target_properties(${target} PROPERTIES PELL_LINK_WRAPS ON)
  endforeach()
endfunction()
