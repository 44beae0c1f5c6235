// Blocks converted straight into the host's buffer: whatever the sizes of the
// reads and wherever the buffer starts, the stream delivers the bytes of a
// decode made without the plugin, in every output form and layout, native and
// Ogg, also when one decoder call hands over several blocks (libFLAC filling
// a gap of missing frames) so that some go straight out and the rest wait in
// pcm. After every read the record holds its invariants: nothing points into
// the host's buffer any more, and pcm_pos <= pcm_fill <= pcm_capacity.
#include "decode/flac_stream.h"
#include "last_record.h"

#include "decode_checks.h"
#include "fixtures.h"
#include "stream_checks.h"
#include "zevo.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>


namespace {

using fixtures::Bytes;

struct FileCase {
    const char *name;
    unsigned channels;
    unsigned bits;
    bool as_float;
    bool ogg;
    bool gaps; // frames cut out, so that libFLAC fills the gap with blocks of silence
};

const FileCase kFiles[] = {
    {"Stereo16", 2, 16, false, false, false},        {"Stereo16Ogg", 2, 16, false, true, false},
    {"StereoFloat", 2, 16, true, false, false},      {"Stereo24To16Ogg", 2, 24, false, true, false},
    {"Stereo24Float", 2, 24, true, false, false},    {"Stereo12To16", 2, 12, false, false, false},
    {"Mono16", 1, 16, false, false, false},          {"Mono8BitOgg", 1, 8, false, true, false},
    {"Stereo8Bit", 2, 8, false, false, false},       {"Six16", 6, 16, false, false, false},
    {"SixFloatOgg", 6, 16, true, true, false},       {"Six24Float", 6, 24, true, false, false},
    {"Three16", 3, 16, false, false, false},         {"Stereo16Gaps", 2, 16, false, false, true},
    {"StereoFloatGaps", 2, 16, true, false, true},   {"Six16Gaps", 6, 16, false, false, true},
};

void PrintTo(const FileCase &c, std::ostream *os)
{
    *os << c.name;
}

constexpr unsigned kBlock = 4096;
constexpr unsigned kBlocks = 24;

struct Subject {
    Bytes image;
    Bytes expected;
    uint32_t frame_bytes = 0;
};

Subject Make(const FileCase &c)
{
    // The last block is short, so that the block lengths are not all alike.
    const std::vector<int32_t> signal = fixtures::Signal(kBlocks * kBlock - 1000, c.channels, c.bits, 5);
    fixtures::Encoding e;
    e.channels = c.channels;
    e.bits = c.bits;
    e.blocksize = kBlock;
    e.ogg = c.ogg;
    Subject s;
    s.image = fixtures::Encode(signal, e);
    if (c.gaps) {
        // Frames 5 and 6, and 12 to 15, cut out at their boundaries: the
        // later first, so that the earlier offsets hold.
        const std::vector<uint64_t> ends = fixtures::ViewWithLibflac(s.image).frame_ends;
        for (const auto &[first, count] : {std::pair<size_t, size_t>{12, 4}, {5, 2}})
            s.image.erase(s.image.begin() + static_cast<long>(ends[first - 1]),
                          s.image.begin() + static_cast<long>(ends[first + count - 1]));
    }
    const fixtures::LibflacDecode libflac = fixtures::DecodeWithLibflac(s.image);
    if (c.gaps) {
        EXPECT_GT(libflac.filled, 0u) << "libFLAC filled no gap";
    }
    s.expected = fixtures::ExpectedOutput(libflac.samples, c.bits, c.as_float);
    s.frame_bytes = c.channels * (c.as_float ? 4u : c.bits == 8 ? 1u : 2u);
    return s;
}

// Sizes of the reads, in turn: fixed ones around a block's bytes and a
// sample frame's, and a run of sizes at random from a fixed seed.
std::vector<std::vector<uint32_t>> ReadPatterns(uint32_t frame_bytes)
{
    const uint32_t block = kBlock * frame_bytes;
    std::vector<std::vector<uint32_t>> patterns = {
        {1u << 20}, {65536}, {block - 1}, {block}, {block + 1}, {3 * block + 7}, {1000 * frame_bytes + 3},
        {block / 2, block, 2 * block + frame_bytes - 1},
    };
    std::mt19937 random(7);
    std::vector<uint32_t> sizes;
    for (int i = 0; i < 64; i++)
        sizes.push_back(1 + static_cast<uint32_t>(random() % (4 * block)));
    patterns.push_back(sizes);
    return patterns;
}

class DirectOutput : public ::testing::TestWithParam<FileCase> {};

TEST_P(DirectOutput, EveryReadPatternDeliversTheSameBytes)
{
    const FileCase &c = GetParam();
    const Subject s = Make(c);
    std::vector<uint8_t> buffer((1u << 20) + 64);
    for (const std::vector<uint32_t> &pattern : ReadPatterns(s.frame_bytes)) {
        SCOPED_TRACE("reads of " + std::to_string(pattern[0]) + (pattern.size() > 1 ? " and more" : "") + " bytes");
        lastRecord = nullptr;
        const StreamHandle handle = ZEVO_FLAC_StreamCreateFile(1, s.image.data(), 0, s.image.size(),
                                                               c.as_float ? FLAG_FLOAT_SAMPLES : 0u);
        ASSERT_NE(handle, 0u) << "error " << zevo_error();
        const FlacStream *record = lastRecord;
        ASSERT_NE(record, nullptr);
        Bytes out;
        for (size_t i = 0; !zevo_stream_ended(handle) && i < 100000; i++) {
            const uint32_t size = pattern[i % pattern.size()];
            uint8_t *at = buffer.data() + i % 16; // every alignment of the host's buffer
            const uint64_t got = zevo_stream_read(handle, at, size);
            ASSERT_NE(got, ZEVO_FAIL64);
            if (!zevo_stream_ended(handle)) {
                ASSERT_EQ(got, size) << "a short read without the end, read " << i;
            }
            out.insert(out.end(), at, at + got);
            ASSERT_EQ(record->direct.out, nullptr) << "the record still points into the host's buffer";
            ASSERT_LE(record->pcm_pos, record->pcm_fill);
            ASSERT_LE(record->pcm_fill, record->pcm_capacity);
        }
        EXPECT_TRUE(zevo_stream_ended(handle));
        EXPECT_EQ(out, s.expected) << fixtures::FirstDifference(out, s.expected);
        zevo_stream_free(handle);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, DirectOutput, ::testing::ValuesIn(kFiles),
                         [](const ::testing::TestParamInfo<FileCase> &p) { return std::string(p.param.name); });

// A move's target frame goes to pcm, not to a host buffer: right after a move
// pcm holds the frame from the target on, and the next read delivers it.
TEST(DirectOutputMoves, TheTargetFrameWaitsInPcm)
{
    const Subject s = Make(kFiles[0]);
    lastRecord = nullptr;
    const StreamHandle handle = ZEVO_FLAC_StreamCreateFile(1, s.image.data(), 0, s.image.size(), 0);
    ASSERT_NE(handle, 0u);
    const FlacStream *record = lastRecord;
    const uint64_t target = 7 * kBlock + 123;
    ASSERT_EQ(zevo_stream_set_position(handle, target * s.frame_bytes, POS_BYTES), 1) << "error " << zevo_error();
    EXPECT_EQ(record->pcm_pos, 0u);
    EXPECT_EQ(record->pcm_fill, (kBlock - 123) * s.frame_bytes);
    const Bytes rest = fixtures::ReadAll(handle, 100000);
    const Bytes want(s.expected.begin() + static_cast<long>(target * s.frame_bytes), s.expected.end());
    EXPECT_EQ(rest, want) << fixtures::FirstDifference(rest, want);
    zevo_stream_free(handle);
}

} // namespace
