# Run whole by the ThreadSanitizer build too (ctest -L tsan).
find_package(Threads REQUIRED)
target_link_libraries(${name} PRIVATE Threads::Threads)
zevoflac_tsan_test(${name})
