# Tests of concurrent use, run under ThreadSanitizer in a build directory of
# their own:
#
#   cmake -S . -B build-tsan -DZEVOFLAC_TSAN=ON -DZEVOFLAC_BENCH=OFF
#   cmake --build build-tsan --target zevoflac_tsan_tests
#   ctest --test-dir build-tsan -L tsan
#
# With GCC: it links its ThreadSanitizer runtime into the shared libraries as
# well, as their -Wl,--no-undefined needs; Clang links it into executables only.
#
# A test joins the set with zevoflac_tsan_test(TARGET), TARGET being a test
# executable (GoogleTest or any program that exits non-zero on failure). In a
# ZEVOFLAC_TSAN build the executable is run whole as the test tsan.TARGET,
# labelled tsan, and built by the target zevoflac_tsan_tests; in every other
# build the call does nothing, and the executable's tests run as usual.
# Everything is built instrumented, the host and the plugin included; only the
# system's libraries (libFLAC, libogg, libstdc++) are not.

if(ZEVOFLAC_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  add_custom_target(zevoflac_tsan_tests)
endif()

function(zevoflac_tsan_test target)
  if(NOT ZEVOFLAC_TSAN)
    return()
  endif()
  add_dependencies(zevoflac_tsan_tests ${target})
  add_test(NAME tsan.${target} COMMAND ${target})
  # Any report fails the test at once; a bounded time keeps a deadlock from
  # holding CI up.
  set_tests_properties(tsan.${target} PROPERTIES
    LABELS tsan
    TIMEOUT 600
    ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:history_size=4;${ZEVOFLAC_TEST_ENVIRONMENT}")
endfunction()
