// Moves that fail change nothing the application can see. A file cut short
// while its STREAMINFO still announces the whole (a partly downloaded file)
// accepts a move into the missing part at the position test, and libFLAC's
// seek then fails; a source that cannot move refuses every move. Either way
// the stream goes on with the very byte that would have come without the move,
// its count and length unchanged, and ends with the length of a straight
// decode, which equals libFLAC's own decode of the same bytes.
#include "decode_checks.h"
#include "fixtures.h"
#include "seek_support.h"
#include "test_sources.h"
#include "zevo.h"
#include "zevoflac.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

using fixtures::Bytes;

constexpr unsigned kBlock = 4096;
constexpr unsigned kSampleFrames = 88200 * 4; // 8 s at 44.1 kHz

enum class Source {
    Memory,     // a memory block cut short
    Scripted,   // the same through user callbacks that read in odd sizes
    Unseekable, // a complete file through callbacks whose seek always fails
    NoSeekSlot, // a complete file through callbacks without a seek at all
};

struct FailedMoveCase {
    const char *name;
    bool ogg;
    bool as_float;
    Source source;
};

void PrintTo(const FailedMoveCase &c, std::ostream *os)
{
    *os << c.name;
}

const Bytes &Encoded(bool ogg)
{
    static std::map<bool, Bytes> made;
    Bytes &image = made[ogg];
    if (image.empty()) {
        fixtures::Encoding e;
        e.blocksize = kBlock;
        e.ogg = ogg;
        image = fixtures::Encode(fixtures::Signal(kSampleFrames, 2, 16, 3), e);
    }
    return image;
}

// The callbacks of fixtures::ScriptedSource without its seek.
ZevoFileProcs WithoutSeek()
{
    ZevoFileProcs procs = fixtures::ScriptedSource::procs;
    procs.seek = nullptr;
    return procs;
}

class FailedMove : public ::testing::TestWithParam<FailedMoveCase> {};

// Over many cut lengths and many read positions (a block's end, inside a block,
// the very start), a move that fails is invisible.
TEST_P(FailedMove, ChangesNothing)
{
    const FailedMoveCase &c = GetParam();
    const uint32_t fb = c.as_float ? 8 : 4;
    const uint32_t flags = c.as_float ? FLAG_FLOAT_SAMPLES : 0u;
    const Bytes &whole = Encoded(c.ogg);
    const bool cut = c.source == Source::Memory || c.source == Source::Scripted;
    static const ZevoFileProcs no_seek = WithoutSeek();

    for (const unsigned percent : cut ? std::vector<unsigned>{23, 50, 71, 88, 97} : std::vector<unsigned>{100}) {
        Bytes image(whole.begin(), whole.begin() + static_cast<long>(whole.size() * percent / 100));
        const Bytes want = fixtures::ExpectedOutput(fixtures::DecodeWithLibflac(image).samples, 16, c.as_float);
        ASSERT_GT(want.size(), 6u * kBlock * fb);

        for (const uint64_t read_first : {uint64_t{0}, uint64_t{5} * kBlock * fb, uint64_t{2} * kBlock * fb + 1000 * fb,
                                          want.size() - 100 * fb}) {
            SCOPED_TRACE(std::to_string(percent) + " % of the file, move after " + std::to_string(read_first) +
                         " bytes");
            fixtures::ScriptedSource scripted;
            scripted.data = image;
            scripted.max_read = 3001; // reads come in odd sizes
            scripted.refuse_seeks = c.source == Source::Unseekable;
            StreamHandle handle = 0;
            if (c.source == Source::Memory)
                handle = ZEVO_FLAC_StreamCreateFile(1, image.data(), 0, image.size(), flags);
            else
                handle = ZEVO_FLAC_StreamCreateFileUser(
                    FILE_SYSTEM_NOBUFFER, flags,
                    c.source == Source::NoSeekSlot ? &no_seek : &fixtures::ScriptedSource::procs, &scripted);
            ASSERT_NE(0u, handle) << "error " << zevo_error();
            const uint64_t announced = zevo_stream_length(handle, POS_BYTES);
            ASSERT_EQ(uint64_t{kSampleFrames} * fb, announced);

            const Bytes head = fixtures::ReadUpTo(handle, read_first);
            ASSERT_EQ(read_first, head.size());
            // Into the missing part of a cut file (the position test lets it
            // through: it is below the announced length), or anywhere in a
            // file whose source cannot move.
            const uint64_t target = cut ? announced - 200 * fb : announced / 2;
            EXPECT_EQ(0, zevo_stream_set_position(handle, target, POS_BYTES));
            EXPECT_EQ(ERR_BAD_POSITION, zevo_error());
            EXPECT_EQ(read_first, zevo_stream_position(handle));
            EXPECT_EQ(announced, zevo_stream_length(handle, POS_BYTES));
            // A second try from the state the first left.
            EXPECT_EQ(0, zevo_stream_set_position(handle, target - 4096 * fb, POS_BYTES));

            const Bytes rest = fixtures::ReadToEnd(handle);
            EXPECT_EQ(1, zevo_stream_ended(handle));
            ASSERT_EQ(want.size() - read_first, rest.size()) << "samples were lost or came again";
            EXPECT_TRUE(fixtures::SameBytesFrom(want, read_first, rest, fb));
            EXPECT_EQ(want.size(), zevo_stream_length(handle, POS_BYTES));
            zevo_stream_free(handle);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, FailedMove,
                         ::testing::Values(FailedMoveCase{"NativeCut", false, false, Source::Memory},
                                           FailedMoveCase{"NativeCutFloat", false, true, Source::Memory},
                                           FailedMoveCase{"NativeCutOddReads", false, false, Source::Scripted},
                                           FailedMoveCase{"OggCut", true, false, Source::Memory},
                                           FailedMoveCase{"OggCutFloat", true, true, Source::Memory},
                                           FailedMoveCase{"OggCutOddReads", true, false, Source::Scripted},
                                           FailedMoveCase{"NativeUnseekable", false, false, Source::Unseekable},
                                           FailedMoveCase{"NativeNoSeekSlot", false, true, Source::NoSeekSlot},
                                           FailedMoveCase{"OggUnseekable", true, false, Source::Unseekable},
                                           FailedMoveCase{"OggNoSeekSlot", true, true, Source::NoSeekSlot}),
                         [](const ::testing::TestParamInfo<FailedMoveCase> &p) { return std::string(p.param.name); });

} // namespace
