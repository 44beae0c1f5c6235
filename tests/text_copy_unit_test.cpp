// The tag list's text copy against its plain definition (strnlen, then
// memcpy): every length up to a few chunks and a long one, a NUL at every
// position or none, source and destination at every alignment. The source is
// a heap block of exactly the declared length, without the NUL libFLAC puts
// after it, and the destination one of exactly that length, so that
// AddressSanitizer reports any byte read or written past either.
#include "decode/text_copy.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

TEST(TextCopy, AgreesWithStrnlenAndMemcpy)
{
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 100; n++)
        lengths.push_back(n);
    lengths.push_back(255);
    lengths.push_back(400);
    for (const size_t n : lengths) {
        // NUL at position p (p == n: none inside the declared length).
        for (size_t p = 0; p <= n; p++) {
            const size_t in_at = (n * 7 + p) % 16, out_at = (n * 3 + p * 5) % 16;
            std::unique_ptr<char[]> src(new char[in_at + n]);
            std::unique_ptr<char[]> dst(new char[out_at + n]);
            std::unique_ptr<char[]> want(new char[n + 1]);
            char *const in = src.get() + in_at;
            char *const out = dst.get() + out_at;
            for (size_t i = 0; i < n; i++)
                in[i] = static_cast<char>(i == p ? 0 : 'A' + (i * 13 + n) % 50 + (i % 3 == 0 ? 128 : 0));
            if (p + 5 < n)
                in[p + 5] = 0; // a second NUL changes nothing
            const size_t expected = FlacCopyTextReference(want.get(), in, n);
            const size_t got = FlacCopyText(out, in, n);
            ASSERT_EQ(got, expected) << "length " << n << ", NUL at " << p;
            ASSERT_EQ(std::string(out, got), std::string(want.get(), expected)) << "length " << n << ", NUL at " << p;
        }
    }
}

TEST(TextCopy, StopsAtTheFirstNulOrTheLength)
{
    char out[64];
    EXPECT_EQ(FlacCopyText(out, "TITLE=x", 7), 7u);
    EXPECT_EQ(std::string(out, 7), "TITLE=x");
    EXPECT_EQ(FlacCopyText(out, "TITLE=x", 3), 3u) << "the declared length is the limit";
    EXPECT_EQ(FlacCopyText(out, "A=1\0B=2", 7), 3u);
    EXPECT_EQ(FlacCopyText(out, "", 0), 0u);
    const std::string wide = std::string(40, 'w') + '\0' + "hidden";
    EXPECT_EQ(FlacCopyText(out, wide.data(), wide.size()), 40u);
}

} // namespace
