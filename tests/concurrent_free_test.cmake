# Also run whole under ThreadSanitizer.
zevoflac_tsan_test(${name})
