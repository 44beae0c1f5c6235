# Run whole by the ThreadSanitizer build too (ctest -L tsan): every source
# has a transfer thread of its own, which mends breaks while the reader reads.
zevoflac_tsan_test(${name})
