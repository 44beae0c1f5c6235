// Nothing is allocated while a stream decodes or moves: once a stream of an
// ordinary file exists, reading it to its end in any form and through reads
// of any size, and moving it anywhere again and again, makes no allocation of
// the plugin's (every one goes through FlacAlloc and its kin, which count).
#include "decode/flac_stream.h"

#include "fixtures.h"
#include "stream_checks.h"
#include "zevo.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using fixtures::Bytes;

struct Case {
    const char *name;
    unsigned channels;
    unsigned bits;
    bool ogg;
    uint32_t flags;
};

class SteadyAllocation : public ::testing::TestWithParam<Case> {};

TEST_P(SteadyAllocation, NoneWhileDecodingOrMoving)
{
    const Case &c = GetParam();
    fixtures::Encoding e;
    e.channels = c.channels;
    e.bits = c.bits;
    e.ogg = c.ogg;
    e.seek_points = 10;
    const std::vector<int32_t> signal = fixtures::Signal(30 * 4096 + 17, c.channels, c.bits, 3);
    const Bytes image = fixtures::Encode(signal, e);
    const uint32_t frame_bytes =
        c.channels * ((c.flags & FLAG_FLOAT_SAMPLES) ? 4u : c.bits == 8 ? 1u : 2u);

    const StreamHandle handle = ZEVO_FLAC_StreamCreateFile(1, image.data(), 0, image.size(), c.flags);
    ASSERT_NE(handle, 0u) << "error " << zevo_error();
    FlacFailAllocation(-1); // counts from here

    for (const uint64_t chunk : {uint64_t{65536}, uint64_t{4096} * frame_bytes + 5, uint64_t{777}}) {
        ASSERT_EQ(zevo_stream_set_position(handle, 0, POS_BYTES), 1);
        EXPECT_EQ(fixtures::ReadAll(handle, chunk).size(), signal.size() / c.channels * frame_bytes);
    }
    std::mt19937 random(11);
    std::vector<uint8_t> buffer(4096 * frame_bytes);
    for (int i = 0; i < 200; i++) {
        const uint64_t frame = random() % (signal.size() / c.channels);
        ASSERT_EQ(zevo_stream_set_position(handle, frame * frame_bytes, POS_BYTES), 1) << "move " << i;
        ASSERT_NE(zevo_stream_read(handle, buffer.data(), buffer.size()), ZEVO_FAIL64);
    }
    EXPECT_EQ(FlacFailAllocation(-1), 0) << "allocations while decoding and moving";
    zevo_stream_free(handle);
}

INSTANTIATE_TEST_SUITE_P(Files, SteadyAllocation,
                         ::testing::Values(Case{"Stereo16", 2, 16, false, 0},
                                           Case{"Stereo16OggFloat", 2, 16, true, FLAG_FLOAT_SAMPLES},
                                           Case{"Six24", 6, 24, false, 0}, Case{"SixOggFloat", 6, 16, true, FLAG_FLOAT_SAMPLES},
                                           Case{"Mono8", 1, 8, false, 0}),
                         [](const ::testing::TestParamInfo<Case> &p) { return std::string(p.param.name); });

} // namespace
