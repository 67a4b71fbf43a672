# Install rules and the package configuration: after `cmake --install`, another project's
#   find_package(pell_harness)
# gives pell::harness, pell::harness_main, pell::argparse (and the libraries under them),
# pell::harness_interposer (kept for consumers that name it: the harness carries what it
# did), pell::harness_wraps and the functions pell_discover_tests() and pell_link_wraps().
include(CMakePackageConfigHelpers)

set(pell_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/pell_harness)

get_property(pell_exported_targets GLOBAL PROPERTY pell_exported_targets)
install(TARGETS ${pell_exported_targets}
  EXPORT pell_harness_targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# Public headers go under include/pell and are included by that prefix, so the generic
# names (harness/, argparse/, text/) never meet a consumer's own headers of the same name.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/pell
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.hpp" PATTERN "*.inc")
install(EXPORT pell_harness_targets
  NAMESPACE pell::
  FILE pell_harness-targets.cmake
  DESTINATION ${pell_package_dir})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/pell_harness-config.cmake.in
  ${PROJECT_BINARY_DIR}/pell_harness-config.cmake
  INSTALL_DESTINATION ${pell_package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/pell_harness-config-version.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/pell_harness-config.cmake
  ${PROJECT_BINARY_DIR}/pell_harness-config-version.cmake
  ${PROJECT_SOURCE_DIR}/cmake/PellDiscoverTests.cmake
  ${PROJECT_SOURCE_DIR}/cmake/PellDiscoverTestsScript.cmake
  ${PROJECT_SOURCE_DIR}/cmake/PellLinkWraps.cmake
  DESTINATION ${pell_package_dir})

install(TARGETS pell RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET cli_parse)
  install(TARGETS cli_parse RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
