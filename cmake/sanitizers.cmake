# Builds for catching faults the normal build hides.
#
# SONATIL_SANITIZE: the library and every test binary with AddressSanitizer
# and UndefinedBehaviorSanitizer; the first undefined-behaviour report aborts.
# GCC's "undefined" leaves out float-cast-overflow, which is what turns a NaN
# or huge sample rate into an undefined int, so it is named on its own.
#
# SONATIL_FUZZ: also instruments everything for libFuzzer (clang only) and
# builds the fuzz targets of tests/fuzz.
option(SONATIL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(SONATIL_FUZZ "Build the libFuzzer targets (needs clang)" OFF)

if(SONATIL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "SONATIL_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  set(SONATIL_SANITIZE ON)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(SONATIL_SANITIZE)
  set(SONATIL_SANITIZER_FLAGS
      -fsanitize=address,undefined,float-cast-overflow
      -fno-sanitize-recover=undefined,float-cast-overflow
      -fno-omit-frame-pointer)
  add_compile_options(${SONATIL_SANITIZER_FLAGS})
  add_link_options(${SONATIL_SANITIZER_FLAGS})
  # Bounds checks in the standard containers, which ASan cannot see inside.
  add_compile_definitions(_GLIBCXX_ASSERTIONS)

  # What a program that was not built with the sanitizers (scilab-cli) needs
  # to load the sanitized library: both runtimes first, and no leak report
  # at exit, since the host keeps memory to the end by design.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so
                    OUTPUT_VARIABLE ubsan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  else()
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-x86_64.so
                    OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(ubsan_runtime "")
  endif()
  foreach(runtime IN ITEMS ${asan_runtime} ${ubsan_runtime})
    if(NOT IS_ABSOLUTE "${runtime}" OR NOT EXISTS "${runtime}")
      message(FATAL_ERROR "sanitizer runtime not found: ${runtime}")
    endif()
    get_filename_component(runtime "${runtime}" REALPATH)
    list(APPEND preload "${runtime}")
  endforeach()
  list(JOIN preload ":" preload)
  set(SONATIL_PRELOADED_HOST_ENVIRONMENT
      "LD_PRELOAD=${preload}"
      "ASAN_OPTIONS=detect_leaks=0"
      "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endif()
