// Each link's MD5 out of one run of hashed samples: split where each link
// begins, whatever the pieces the samples come in, and no verdict for a link
// whose samples cannot be told from its neighbours'.

#include "commands/link_digests.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace zevoflac {
namespace {

constexpr size_t kFrameBytes = 4;

// Frame i holds the 4 bytes of i: every frame different.
std::vector<unsigned char> frames(uint64_t from, uint64_t to) {
    std::vector<unsigned char> bytes;
    for (uint64_t i = from; i < to; ++i)
        for (size_t b = 0; b < kFrameBytes; ++b) bytes.push_back(static_cast<unsigned char>(i >> (8 * b)));
    return bytes;
}

std::array<unsigned char, 16> digest_of(uint64_t from, uint64_t to) {
    Md5 md5;
    const std::vector<unsigned char> bytes = frames(from, to);
    md5.update(bytes.data(), bytes.size());
    return md5.finish();
}

StreamInfo info_with_md5(uint64_t from, uint64_t to) {
    StreamInfo info;
    info.md5 = digest_of(from, to);
    return info;
}

struct DigestCase {
    const char *name;
    std::vector<uint64_t> starts;  // where each link begins; UINT64_MAX: not known
    uint64_t total;                // frames hashed
    uint64_t piece;                // frames per update
    std::vector<LinkVerdict> verdicts;
};
void PrintTo(const DigestCase &c, std::ostream *os) { *os << c.name; }

class Digests : public ::testing::TestWithParam<DigestCase> {};

TEST_P(Digests, SplitWhereEachLinkBegins) {
    const DigestCase &c = GetParam();
    LinkDigests digests;
    for (size_t i = 0; i < c.starts.size(); ++i) {
        const bool known = c.starts[i] != UINT64_MAX;
        // Each link's STREAMINFO holds the MD5 of its own frames.
        size_t next = i + 1;
        while (next < c.starts.size() && c.starts[next] == UINT64_MAX) ++next;
        const uint64_t end = next < c.starts.size() ? c.starts[next] : c.total;
        digests.begin(static_cast<uint32_t>(i + 1), known ? std::optional<uint64_t>(c.starts[i]) : std::nullopt,
                      known ? std::optional<StreamInfo>(info_with_md5(c.starts[i], end)) : std::nullopt);
    }
    for (uint64_t at = 0; at < c.total; at += c.piece) {
        const uint64_t to = std::min(c.total, at + c.piece);
        const std::vector<unsigned char> bytes = frames(at, to);
        digests.update(bytes.data(), bytes.size(), to - at);
    }
    const std::vector<LinkCheck> checks = digests.finish(true);
    ASSERT_EQ(checks.size(), c.verdicts.size());
    for (size_t i = 0; i < checks.size(); ++i) {
        EXPECT_EQ(checks[i].number, i + 1);
        EXPECT_EQ(checks[i].verdict, c.verdicts[i]) << "link " << i + 1 << ": " << checks[i].reason;
    }
}

constexpr uint64_t kUnknown = UINT64_MAX;
using V = LinkVerdict;

INSTANTIATE_TEST_SUITE_P(
    Cases, Digests,
    ::testing::Values(
        DigestCase{"OneLink", {0}, 1000, 64, {V::Ok}},
        DigestCase{"BoundariesBetweenPieces", {0, 640, 1280}, 2000, 64, {V::Ok, V::Ok, V::Ok}},
        DigestCase{"BoundariesInsidePieces", {0, 333, 334, 1500}, 2000, 100, {V::Ok, V::Ok, V::Ok, V::Ok}},
        DigestCase{"SeveralLinksInOnePiece", {0, 10, 20, 30}, 100, 100, {V::Ok, V::Ok, V::Ok, V::Ok}},
        DigestCase{"ALinkPassedOverUnplaced", {0, kUnknown, 700}, 1000, 64, {V::Unchecked, V::Unchecked, V::Ok}},
        DigestCase{"AnEmptyLink", {0, 500, 500}, 1000, 64, {V::Ok, V::Ok, V::Ok}}),
    [](const ::testing::TestParamInfo<DigestCase> &p) { return std::string(p.param.name); });

// A mismatch names both digests; a link without a signature, one whose
// STREAMINFO cannot be had and a last link not decoded to its end get no
// verdict of pass or fail.
TEST(Digests, SayWhatCannotBeChecked) {
    LinkDigests digests;
    StreamInfo wrong = info_with_md5(0, 100);
    wrong.md5[0] ^= 1;
    digests.begin(1, 0, wrong);
    digests.begin(2, 100, StreamInfo{});
    digests.begin(3, 200, std::nullopt);
    digests.begin(4, 300, info_with_md5(300, 400));
    const std::vector<unsigned char> bytes = frames(0, 350);
    digests.update(bytes.data(), bytes.size(), 350);
    const std::vector<LinkCheck> checks = digests.finish(false);
    ASSERT_EQ(checks.size(), 4u);
    EXPECT_EQ(checks[0].verdict, LinkVerdict::Mismatch);
    EXPECT_EQ(checks[0].stored, wrong.md5);
    EXPECT_EQ(checks[0].decoded, digest_of(0, 100));
    EXPECT_EQ(checks[1].verdict, LinkVerdict::NoMd5);
    EXPECT_EQ(checks[2].verdict, LinkVerdict::Unchecked);
    EXPECT_EQ(checks[3].verdict, LinkVerdict::Unchecked);
    const DigestSummary summary = summarize(checks);
    EXPECT_TRUE(summary.failed);
    EXPECT_FALSE(summary.all_ok);
    ASSERT_EQ(summary.notes.size(), 4u);
    EXPECT_EQ(summary.notes[1], "link 2: no MD5 stored");
    EXPECT_EQ(summary.notes[2], "link 3: MD5 cannot be checked: STREAMINFO cannot be read from this input");
    EXPECT_EQ(summary.notes[3], "link 4: MD5 cannot be checked: it was not decoded to its end");
}

}  // namespace
}  // namespace zevoflac
