/*
 * Copying a counted text up to its first NUL, for the tag list: a comment is
 * read up to its declared length or its first NUL, whichever comes first.
 * Tag lists hold thousands of short comments, where a call to strnlen and one
 * to memcpy cost more than the bytes do, so the copy is done inline here, in
 * one pass. FlacCopyTextReference is the plain definition it must agree with.
 */
#ifndef ZEVOFLAC_TEXT_COPY_H
#define ZEVOFLAC_TEXT_COPY_H

#include <stddef.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__SSE2__)
/* Bit i set when byte i of v is NUL. */
inline unsigned FlacNulBits(__m128i v)
{
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
}
#endif

/* Copies src[0, n) up to, not including, its first NUL to dst and returns how
 * many bytes that is. Reads nothing of src past n; may write all of dst[0, n)
 * (bytes after the returned count are left for the caller to write over), and
 * nothing past it. */
inline size_t FlacCopyText(char *dst, const char *src, size_t n)
{
    size_t k = 0;
#if defined(__SSE2__)
    if (n >= 16) {
        const auto load = [src](size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + at)); };
        const auto store = [dst](size_t at, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + at), v); };
        // 32 bytes at a time: a NUL in either half is a NUL in their bytewise minimum.
        for (; k + 32 <= n; k += 32) {
            const __m128i a = load(k), b = load(k + 16);
            store(k, a);
            store(k + 16, b);
            if (FlacNulBits(_mm_min_epu8(a, b)) != 0) {
                const unsigned in_a = FlacNulBits(a);
                return k + (in_a != 0 ? static_cast<size_t>(__builtin_ctz(in_a))
                                      : 16 + static_cast<size_t>(__builtin_ctz(FlacNulBits(b))));
            }
        }
        if (k + 16 <= n) {
            const __m128i a = load(k);
            store(k, a);
            const unsigned nul = FlacNulBits(a);
            if (nul != 0)
                return k + static_cast<size_t>(__builtin_ctz(nul));
            k += 16;
        }
        if (k == n)
            return n;
        // The last 16 bytes, overlapping what has been looked at already:
        // only the bytes from k on can hold the first NUL.
        const size_t last = n - 16;
        const __m128i v = load(last);
        store(last, v);
        const unsigned nul = FlacNulBits(v) >> (k - last);
        return nul != 0 ? k + static_cast<size_t>(__builtin_ctz(nul)) : n;
    }
#endif
    for (; k < n && src[k] != 0; k++)
        dst[k] = src[k];
    return k;
}

inline size_t FlacCopyTextReference(char *dst, const char *src, size_t n)
{
    const size_t text = strnlen(src, n);
    memcpy(dst, src, text);
    return text;
}

#endif /* ZEVOFLAC_TEXT_COPY_H */
