// Opening pages that do not fit the first short read the link finder makes at
// creation: each link of a chain begins with a page of another stream whose
// first packet is larger than that read, beside the FLAC stream's own. The
// chain is still found whole: its length is exact, it plays as libFLAC's
// decodes of its links one after the other, and moves into either link land
// on their sample.
#include "decode_checks.h"
#include "fixtures.h"
#include "seek_support.h"
#include "stream_checks.h"
#include "zevo.h"
#include "zevoflac.h"

#include <gtest/gtest.h>
#include <ogg/ogg.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using fixtures::Bytes;

void Put(Bytes &out, const ogg_page &page)
{
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
}

// One page of a stream of `serial` holding one packet of `bytes` bytes,
// opening the stream or ending it.
Bytes ForeignPage(int serial, size_t bytes, bool opening)
{
    ogg_stream_state os;
    ogg_stream_init(&os, serial);
    std::vector<unsigned char> data(bytes);
    for (size_t i = 0; i < bytes; i++)
        data[i] = static_cast<unsigned char>(i * 7 + 1);
    ogg_packet packet{};
    packet.packet = data.data();
    packet.bytes = static_cast<long>(bytes);
    packet.b_o_s = opening ? 1 : 0;
    packet.e_o_s = opening ? 0 : 1;
    packet.packetno = opening ? 0 : 1;
    Bytes out;
    ogg_stream_packetin(&os, &packet);
    ogg_page page;
    while (ogg_stream_flush(&os, &page))
        Put(out, page);
    ogg_stream_clear(&os);
    return out;
}

// A link: a foreign stream's large opening page, then the FLAC stream's
// pages, then the foreign stream's closing page.
Bytes Link(const Bytes &flac, int foreign_serial, size_t foreign_bytes)
{
    Bytes out = ForeignPage(foreign_serial, foreign_bytes, true);
    out.insert(out.end(), flac.begin(), flac.end());
    const Bytes closing = ForeignPage(foreign_serial, 10, false);
    out.insert(out.end(), closing.begin(), closing.end());
    return out;
}

TEST(OggOpeningPages, LargerThanTheFirstReadAreFoundWhole)
{
    const std::vector<int32_t> first = fixtures::Signal(3 * 44100 + 11, 2, 16, 41);
    const std::vector<int32_t> second = fixtures::Signal(2 * 44100 + 5, 2, 16, 42);
    fixtures::Encoding e;
    e.ogg = true;
    e.ogg_serial = 101;
    const Bytes one = fixtures::Encode(first, e);
    e.ogg_serial = 202;
    const Bytes two = fixtures::Encode(second, e);
    Bytes image = Link(one, 11, 9000);
    const Bytes later = Link(two, 12, 20000);
    image.insert(image.end(), later.begin(), later.end());
    ASSERT_EQ(0, std::memcmp(image.data(), "OggS", 4));
    ASSERT_GT(image[26], 30) << "the first page is a large one";

    Bytes expected = fixtures::As16Bit(first, 16);
    const Bytes expected_second = fixtures::As16Bit(second, 16);
    expected.insert(expected.end(), expected_second.begin(), expected_second.end());
    const uint32_t fb = 4;

    const StreamHandle handle = ZEVO_FLAC_StreamCreateFile(1, image.data(), 0, image.size(), 0);
    ASSERT_NE(0u, handle) << "error " << zevo_error();
    EXPECT_EQ(expected.size(), zevo_stream_length(handle, POS_BYTES)) << "the chain was not found whole";
    for (const uint64_t frame : {uint64_t{44100 * 3 + 100}, uint64_t{17}, uint64_t{44100 * 5 + 10}}) {
        ASSERT_EQ(1, zevo_stream_set_position(handle, frame * fb, POS_BYTES)) << "error " << zevo_error();
        const Bytes got = fixtures::ReadUpTo(handle, 2000u * fb);
        EXPECT_TRUE(fixtures::SameBytesFrom(expected, frame * fb, got, fb)) << "move to " << frame;
    }
    ASSERT_EQ(1, zevo_stream_set_position(handle, 0, POS_BYTES));
    const Bytes out = fixtures::ReadToEnd(handle);
    EXPECT_TRUE(out == expected) << fixtures::FirstDifference(out, expected);
    zevo_stream_free(handle);
}

} // namespace
