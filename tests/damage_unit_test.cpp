// Telling the blocks of silence libFLAC delivers for lost audio from audio,
// for orders of reports and blocks that the installed libFLAC does not make
// from a file on demand: a libFLAC before 1.4 delivering a frame whose CRC
// failed as silence, a gap whose next frame fails too, a real frame of
// silence with a CRC of 0, and a seek's trimmed first block.
#include "decode/flac_stream.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

constexpr uint32_t kBlock = 1024;

// What the decoder does within one stream procedure call, in order.
enum class Event {
    Report,      // a report of `status`
    MadeUpBlock, // a block of libFLAC's making: constant-zero subframes, CRC 0
    SilentFrame, // a frame of the file's own silence whose CRC happens to be 0
    AudioFrame,  // a frame of audio
};

struct Step {
    Event event;
    FLAC__StreamDecoderErrorStatus status = FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC;
};

struct CountCase {
    const char *name;
    std::vector<std::vector<Step>> calls; // each a stream procedure decoder call
    bool in_call;                         // false: the blocks come from a seek
    uint64_t filled_blocks;
    uint32_t first_kind;
    uint64_t first_block; // where the first damage is, in blocks from the start
};

void PrintTo(const CountCase &c, std::ostream *os)
{
    *os << c.name;
}

const Step kAudio{Event::AudioFrame};
const Step kMadeUp{Event::MadeUpBlock};
const Step kSilent{Event::SilentFrame};
const Step kLostSync{Event::Report, FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC};
const Step kCrc{Event::Report, FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH};
const Step kUnparseable{Event::Report, FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM};

FLAC__Frame FrameOf(Event event, uint64_t first)
{
    FLAC__Frame frame{};
    frame.header.blocksize = kBlock;
    frame.header.channels = 2;
    frame.header.number_type = FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER;
    frame.header.number.sample_number = first;
    for (FLAC__Subframe &subframe : frame.subframes) {
        subframe.type = event == Event::AudioFrame ? FLAC__SUBFRAME_TYPE_LPC : FLAC__SUBFRAME_TYPE_CONSTANT;
        subframe.data.constant.value = 0;
    }
    frame.footer.crc = event == Event::AudioFrame ? 0x3A7Cu : 0u;
    return frame;
}

class DamageCounting : public ::testing::TestWithParam<CountCase> {};

TEST_P(DamageCounting, SilenceForLostAudioAlone)
{
    const CountCase &c = GetParam();
    FlacStream stream{};
    // Two blocks of audio before anything happens.
    stream.next_sample = 2 * kBlock;
    for (const std::vector<Step> &call : c.calls) {
        if (c.in_call)
            FlacDamageCallBegins(&stream);
        for (const Step &step : call) {
            if (step.event == Event::Report) {
                FlacCountReport(&stream, step.status);
                continue;
            }
            const FLAC__Frame frame = FrameOf(step.event, stream.next_sample);
            FlacCountBlock(&stream, &frame, kBlock);
            stream.next_sample += kBlock;
        }
        if (c.in_call)
            FlacDamageCallEnds(&stream);
    }
    const ZevoFlacDamage &d = stream.damage.counts;
    EXPECT_EQ(c.filled_blocks * kBlock, d.filled_frames);
    EXPECT_EQ(c.first_kind, d.first_kind);
    EXPECT_EQ(c.first_kind == ZEVOFLAC_DAMAGE_NONE ? 0 : (2 + c.first_block) * kBlock, d.first_frame);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, DamageCounting,
    ::testing::Values(
        CountCase{"GapBeforeAFrame", {{kAudio}, {kMadeUp, kMadeUp, kAudio}}, true, 2,
                  ZEVOFLAC_DAMAGE_MISSING_FRAMES, 1},
        CountCase{"CrcFrameDroppedAndFilled", {{kAudio}, {kCrc, kLostSync, kMadeUp, kAudio}}, true, 1,
                  ZEVOFLAC_DAMAGE_CRC_MISMATCH, 1},
        CountCase{"CrcFrameDeliveredAsSilence", {{kAudio}, {kCrc, kAudio}, {kAudio}}, true, 1,
                  ZEVOFLAC_DAMAGE_CRC_MISMATCH, 1},
        CountCase{"GapThenAFrameThatFails", {{kAudio}, {kMadeUp, kMadeUp, kUnparseable}, {kLostSync, kAudio}}, true,
                  2, ZEVOFLAC_DAMAGE_MISSING_FRAMES, 1},
        CountCase{"SilentFramesOfTheFile", {{kSilent}, {kSilent}, {kAudio}}, true, 0, ZEVOFLAC_DAMAGE_NONE, 0},
        CountCase{"ReportThenSilentFrame", {{kLostSync, kSilent}}, true, 0, ZEVOFLAC_DAMAGE_LOST_SYNC, 0},
        CountCase{"SeeksTrimmedBlocks", {{kMadeUp}, {kMadeUp}}, false, 0, ZEVOFLAC_DAMAGE_NONE, 0}),
    [](const ::testing::TestParamInfo<CountCase> &p) { return std::string(p.param.name); });

} // namespace
