# sonatil as Scilab users get it. `cmake --install` lays the toolbox out as
# Scilab's toolbox_skeleton does: DESCRIPTION and etc/ at the top, the library
# in lib/, help/, demos/, and tests/ where test_run looks for them.
# scripts/package archives that tree for ATOMS; builder.sce installs only the
# "built" component, into the sources it lies in, which hold the rest.

# The gateway's own loader and unloader, beside the library: they find it
# through their own location, so the tree can lie anywhere. The macros are
# etc/sonatil.start's to load.
set(SONATIL_LIBRARY "get_absolute_file_path(\"loader_gateway.sce\") + \"$<TARGET_FILE_NAME:gw_sonatil>\"")
set(SONATIL_MACROS_LOAD "")
configure_file(gateway/loader.sce.in ${CMAKE_CURRENT_BINARY_DIR}/toolbox/loader_gateway.sce.in @ONLY)
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/toolbox/loader_gateway.sce
     INPUT ${CMAKE_CURRENT_BINARY_DIR}/toolbox/loader_gateway.sce.in)
configure_file(cmake/unloader_gateway.sce.in ${CMAKE_CURRENT_BINARY_DIR}/toolbox/unloader_gateway.sce @ONLY)

# The command names, one per line, for the scripts that check the toolbox.
list(JOIN SONATIL_COMMANDS "\n" command_lines)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/toolbox/commands "${command_lines}\n")
list(JOIN SONATIL_COMMANDS " " SONATIL_COMMAND_WORDS)

install(TARGETS gw_sonatil LIBRARY DESTINATION lib COMPONENT built)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/toolbox/loader_gateway.sce
              ${CMAKE_CURRENT_BINARY_DIR}/toolbox/unloader_gateway.sce
        DESTINATION lib COMPONENT built)

# The Scilab test scripts, which ctest runs directly, also run under test_run:
# each gets a tests/unit_tests/<name>.tst that runs it on the loaded toolbox.
set(SONATIL_LIBRARY_FILE ${CMAKE_SHARED_LIBRARY_PREFIX}gw_sonatil${CMAKE_SHARED_LIBRARY_SUFFIX})
file(GLOB SONATIL_SCILAB_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/scilab/*.sce)
foreach(script IN LISTS SONATIL_SCILAB_TESTS)
  get_filename_component(SONATIL_TEST_NAME ${script} NAME_WE)
  configure_file(tests/unit_test.tst.in
                 ${CMAKE_CURRENT_BINARY_DIR}/toolbox/unit_tests/${SONATIL_TEST_NAME}.tst @ONLY)
endforeach()
install(DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/toolbox/unit_tests DESTINATION tests COMPONENT built)

# The macros (%sfhandle_p, which shows a handle), compiled by the Scilab that
# loads them: builder.sce and scripts/package compile the installed ones,
# and the tests' build compiles a copy for build/loader.sce.
install(DIRECTORY macros DESTINATION . COMPONENT sources FILES_MATCHING PATTERN "*.sci")
file(GLOB SONATIL_MACRO_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/macros/*.sci)
find_program(SONATIL_SCILAB_FOR_MACROS scilab-cli)
if(BUILD_TESTING AND SONATIL_SCILAB_FOR_MACROS)
  set(macros_built ${CMAKE_CURRENT_BINARY_DIR}/macros)
  add_custom_command(OUTPUT ${macros_built}/lib
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/cmake/compile_macros.sh
      ${SONATIL_SCILAB_FOR_MACROS} ${macros_built} ${SONATIL_MACRO_SOURCES}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/compile_macros.sh ${SONATIL_MACRO_SOURCES}
    COMMENT "Compiling the macros for build/loader.sce"
    VERBATIM)
  add_custom_target(sonatil_macros ALL DEPENDS ${macros_built}/lib)
endif()

install(FILES DESCRIPTION LICENSE CHANGELOG.md README.md DESTINATION . COMPONENT sources)
install(DIRECTORY etc demos DESTINATION . COMPONENT sources)
install(FILES help/builder_help.sce DESTINATION help COMPONENT sources)
install(DIRECTORY help/en_US DESTINATION help COMPONENT sources
        FILES_MATCHING PATTERN "*.xml" PATTERN "master_help.xml" EXCLUDE PATTERN "scilab_en_US_help" EXCLUDE)
install(DIRECTORY tests/scilab tests/data DESTINATION tests COMPONENT sources)
# The commands reference, whose tables the tests hold the running libsndfile to.
install(FILES doc/commands.md DESTINATION doc COMPONENT sources)
# The files on which libsndfile's open never returns, which a test opens.
install(DIRECTORY tests/fuzz/libsndfile_hangs DESTINATION tests/fuzz COMPONENT sources)
