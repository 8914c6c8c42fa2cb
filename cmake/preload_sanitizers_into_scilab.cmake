# In a sanitizer build, scilab-cli (built without them) gets the sanitizer
# runtimes preloaded for every Scilab test of the directory that includes this.
if(SONATIL_PRELOADED_HOST_ENVIRONMENT)
  # Must not be instrumented itself: it runs before ASan has started.
  add_library(start_asan_outside_locale_lock SHARED
              ${PROJECT_SOURCE_DIR}/tests/sanitizers/start_asan_outside_locale_lock.c)
  target_compile_options(start_asan_outside_locale_lock PRIVATE -fno-sanitize=all)
  target_link_options(start_asan_outside_locale_lock PRIVATE -fno-sanitize=all)
  target_link_libraries(start_asan_outside_locale_lock PRIVATE ${CMAKE_DL_LIBS})

  set(environment ${SONATIL_PRELOADED_HOST_ENVIRONMENT})
  list(TRANSFORM environment REPLACE "^LD_PRELOAD=(.*)$"
       "LD_PRELOAD=\\1:$<TARGET_FILE:start_asan_outside_locale_lock>")
  get_property(directory_tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS directory_tests)
    if(test MATCHES "^scilab[._]")
      set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT ${environment})
    endif()
  endforeach()
endif()
