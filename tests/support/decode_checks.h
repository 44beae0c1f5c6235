// Helpers for the decoding tests: reading a stream to its end through the
// host, STREAMINFO fields of a native file image read and patched by hand, the
// frame layout and STREAMINFO as libFLAC's own decoder sees them, and the
// expected output of interleaved samples in the plugin's forms. Header-only,
// so that test files of either kind can include it.
#pragma once

#include "fixtures.h"
#include "reference.h"
#include "stream_checks.h"
#include "zevo.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

namespace fixtures {

// The output the plugin must give for interleaved samples of `bits` depth:
// float when asked, 8-bit for depth 8, 16-bit otherwise.
inline Bytes ExpectedOutput(const std::vector<int32_t> &samples, unsigned bits, bool float_samples)
{
    if (float_samples)
        return AsFloat(samples, bits);
    return bits == 8 ? As8Bit(samples) : As16Bit(samples, bits);
}

// ---- STREAMINFO of a native file image, by byte offset -------------------
// The first metadata block of a native file is STREAMINFO; its payload starts
// at byte 8 of the file.
struct StreamInfoFields {
    unsigned min_blocksize = 0, max_blocksize = 0;
    unsigned min_framesize = 0, max_framesize = 0;
    unsigned rate = 0, channels = 0, bits = 0;
    uint64_t total_samples = 0;
};

inline StreamInfoFields ReadStreamInfo(const Bytes &native)
{
    if (native.size() < 42 || std::memcmp(native.data(), "fLaC", 4) != 0 || (native[4] & 0x7F) != 0)
        throw std::runtime_error("no STREAMINFO at the start");
    const uint8_t *p = native.data() + 8;
    StreamInfoFields f;
    f.min_blocksize = (unsigned{p[0]} << 8) | p[1];
    f.max_blocksize = (unsigned{p[2]} << 8) | p[3];
    f.min_framesize = (unsigned{p[4]} << 16) | (unsigned{p[5]} << 8) | p[6];
    f.max_framesize = (unsigned{p[7]} << 16) | (unsigned{p[8]} << 8) | p[9];
    f.rate = (unsigned{p[10]} << 12) | (unsigned{p[11]} << 4) | (p[12] >> 4);
    f.channels = ((p[12] >> 1) & 7u) + 1;
    f.bits = (((p[12] & 1u) << 4) | (p[13] >> 4)) + 1;
    f.total_samples = (uint64_t{p[13] & 0x0Fu} << 32) | (uint64_t{p[14]} << 24) | (uint64_t{p[15]} << 16) |
                      (uint64_t{p[16]} << 8) | p[17];
    return f;
}

// Rewrites the block sizes, frame sizes and channel count of STREAMINFO (rate,
// depth and total stay as they are).
inline void PatchStreamInfo(Bytes &native, const StreamInfoFields &f)
{
    ReadStreamInfo(native); // checks the layout
    uint8_t *p = native.data() + 8;
    p[0] = static_cast<uint8_t>(f.min_blocksize >> 8);
    p[1] = static_cast<uint8_t>(f.min_blocksize);
    p[2] = static_cast<uint8_t>(f.max_blocksize >> 8);
    p[3] = static_cast<uint8_t>(f.max_blocksize);
    p[4] = static_cast<uint8_t>(f.min_framesize >> 16);
    p[5] = static_cast<uint8_t>(f.min_framesize >> 8);
    p[6] = static_cast<uint8_t>(f.min_framesize);
    p[7] = static_cast<uint8_t>(f.max_framesize >> 16);
    p[8] = static_cast<uint8_t>(f.max_framesize >> 8);
    p[9] = static_cast<uint8_t>(f.max_framesize);
    p[12] = static_cast<uint8_t>((p[12] & 0xF1u) | (((f.channels - 1) & 7u) << 1));
}

// ---- libFLAC's own view of a file image -----------------------------------

// A file image in memory as libFLAC's input. The records the decoding
// helpers hand libFLAC as client data derive from it.
struct ImageInput {
    const Bytes *image = nullptr;
    size_t position = 0;

    static ImageInput *Of(void *client) { return static_cast<ImageInput *>(client); }
    static FLAC__StreamDecoderReadStatus Read(const FLAC__StreamDecoder *, FLAC__byte buffer[], size_t *bytes,
                                              void *client)
    {
        ImageInput *in = Of(client);
        const size_t n = std::min(*bytes, in->image->size() - in->position);
        std::memcpy(buffer, in->image->data() + in->position, n);
        in->position += n;
        *bytes = n;
        return n ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    static FLAC__StreamDecoderSeekStatus Seek(const FLAC__StreamDecoder *, FLAC__uint64 offset, void *client)
    {
        ImageInput *in = Of(client);
        if (offset > in->image->size())
            return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
        in->position = static_cast<size_t>(offset);
        return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
    }
    static FLAC__StreamDecoderTellStatus Tell(const FLAC__StreamDecoder *, FLAC__uint64 *offset, void *client)
    {
        *offset = Of(client)->position;
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }
    static FLAC__StreamDecoderLengthStatus Length(const FLAC__StreamDecoder *, FLAC__uint64 *size, void *client)
    {
        *size = Of(client)->image->size();
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }
    static FLAC__bool Eof(const FLAC__StreamDecoder *, void *client)
    {
        return Of(client)->position >= Of(client)->image->size();
    }
    // libFLAC's reports of damaged data, by kind (FLAC__StreamDecoderErrorStatus).
    uint64_t reports[5] = {};
    static void CountError(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus status, void *client)
    {
        if (static_cast<unsigned>(status) < 5)
            Of(client)->reports[status]++;
    }

    // A new decoder over the image, native or Ogg by its first bytes; with
    // `seekable`, libFLAC may also move, tell the length and ask for the end.
    FLAC__StreamDecoder *Open(bool seekable, FLAC__StreamDecoderWriteCallback write,
                              FLAC__StreamDecoderMetadataCallback metadata)
    {
        FLAC__StreamDecoder *decoder = FLAC__stream_decoder_new();
        if (!decoder)
            throw std::runtime_error("FLAC__stream_decoder_new");
        const bool ogg = image->size() >= 4 && std::memcmp(image->data(), "OggS", 4) == 0;
        const auto seek = seekable ? Seek : nullptr;
        const auto length = seekable ? Length : nullptr;
        const auto eof = seekable ? Eof : nullptr;
        const FLAC__StreamDecoderInitStatus status =
            ogg ? FLAC__stream_decoder_init_ogg_stream(decoder, Read, seek, Tell, length, eof, write, metadata,
                                                       CountError, this)
                : FLAC__stream_decoder_init_stream(decoder, Read, seek, Tell, length, eof, write, metadata,
                                                   CountError, this);
        if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
            FLAC__stream_decoder_delete(decoder);
            throw std::runtime_error("libFLAC decoder init");
        }
        return decoder;
    }
};

struct LibflacView {
    FLAC__StreamMetadata_StreamInfo info{};
    std::vector<uint64_t> frame_ends; // byte offset just past each audio frame
    std::vector<unsigned> blocksizes; // samples of each frame
};

// Decodes a native or Ogg FLAC image with libFLAC directly (no plugin code
// involved), reading straight through, and notes where each frame ends; with
// `metadata_only`, reads its STREAMINFO and stops.
inline LibflacView ViewWithLibflac(const Bytes &image, bool metadata_only = false)
{
    struct Ctx : ImageInput {
        LibflacView view;
    } ctx;
    ctx.image = &image;

    auto write = [](const FLAC__StreamDecoder *decoder, const FLAC__Frame *frame, const FLAC__int32 *const[],
                    void *client) -> FLAC__StreamDecoderWriteStatus {
        Ctx *c = static_cast<Ctx *>(ImageInput::Of(client));
        FLAC__uint64 at = 0;
        if (FLAC__stream_decoder_get_decode_position(decoder, &at))
            c->view.frame_ends.push_back(at);
        c->view.blocksizes.push_back(frame->header.blocksize);
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    auto metadata = [](const FLAC__StreamDecoder *, const FLAC__StreamMetadata *block, void *client) {
        if (block->type == FLAC__METADATA_TYPE_STREAMINFO)
            static_cast<Ctx *>(ImageInput::Of(client))->view.info = block->data.stream_info;
    };
    FLAC__StreamDecoder *decoder = ctx.Open(false, write, metadata);
    if (metadata_only)
        FLAC__stream_decoder_process_until_end_of_metadata(decoder);
    else
        FLAC__stream_decoder_process_until_end_of_stream(decoder);
    FLAC__stream_decoder_delete(decoder);
    return ctx.view;
}

// Everything libFLAC's own decoder hands over for a native or Ogg FLAC image
// read from memory, interleaved at STREAMINFO's channel count: every block of
// every decoder call, in order, the blocks of silence it fills gaps with
// included. With a seek target, the decode starts with libFLAC's own seek to
// that sample, and nothing is decoded when the seek fails.
struct LibflacDecode {
    std::vector<int32_t> samples;
    // Samples of the blocks libFLAC made up to fill gaps left by missing
    // frames (told apart by their zero CRC and constant-zero subframes).
    uint64_t filled = 0;
    // libFLAC's reports of damaged data by kind, FLAC__StreamDecoderErrorStatus
    // as the index.
    uint64_t reports[5] = {};
    // The sample frames handed over before the first report or made-up
    // block; all ones when there was none.
    uint64_t first_damage = UINT64_MAX;
    bool seek_ok = true;
};

inline LibflacDecode DecodeWithLibflac(const Bytes &image, const uint64_t *seek_to = nullptr)
{
    struct Ctx : ImageInput {
        unsigned channels = 0;
        LibflacDecode result;
        // Frames handed over so far; the made-up block counted in has not been.
        uint64_t before = 0;
        void NoteDamage()
        {
            if (result.first_damage == UINT64_MAX)
                result.first_damage = before;
        }
    } ctx;
    ctx.image = &image;

    auto write = [](const FLAC__StreamDecoder *, const FLAC__Frame *frame, const FLAC__int32 *const buffer[],
                    void *client) -> FLAC__StreamDecoderWriteStatus {
        Ctx *c = static_cast<Ctx *>(ImageInput::Of(client));
        const uint64_t reported = std::accumulate(std::begin(c->reports), std::end(c->reports), uint64_t{0});
        if (reported != 0)
            c->NoteDamage();
        for (unsigned i = 0; i < frame->header.blocksize; i++)
            for (unsigned ch = 0; ch < c->channels; ch++)
                c->result.samples.push_back(ch < frame->header.channels ? buffer[ch][i] : 0);
        bool made_up = frame->footer.crc == 0;
        for (unsigned ch = 0; made_up && ch < frame->header.channels; ch++)
            made_up = frame->subframes[ch].type == FLAC__SUBFRAME_TYPE_CONSTANT &&
                      frame->subframes[ch].data.constant.value == 0;
        if (made_up) {
            c->result.filled += frame->header.blocksize;
            c->NoteDamage();
        }
        c->before += frame->header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    auto metadata = [](const FLAC__StreamDecoder *, const FLAC__StreamMetadata *block, void *client) {
        if (block->type == FLAC__METADATA_TYPE_STREAMINFO)
            static_cast<Ctx *>(ImageInput::Of(client))->channels = block->data.stream_info.channels;
    };
    FLAC__StreamDecoder *decoder = ctx.Open(true, write, metadata);
    FLAC__stream_decoder_process_until_end_of_metadata(decoder);
    if (seek_to)
        ctx.result.seek_ok = FLAC__stream_decoder_seek_absolute(decoder, *seek_to);
    if (ctx.result.seek_ok)
        FLAC__stream_decoder_process_until_end_of_stream(decoder);
    FLAC__stream_decoder_delete(decoder);
    std::copy(std::begin(ctx.reports), std::end(ctx.reports), std::begin(ctx.result.reports));
    return ctx.result;
}

// ---- comparing outputs ----------------------------------------------------

// Length of the common prefix of two byte strings.
inline size_t CommonPrefix(const Bytes &a, const Bytes &b)
{
    const size_t n = std::min(a.size(), b.size());
    return static_cast<size_t>(std::mismatch(a.begin(), a.begin() + static_cast<long>(n), b.begin()).first - a.begin());
}

// Length of the common suffix of two byte strings.
inline size_t CommonSuffix(const Bytes &a, const Bytes &b)
{
    const size_t n = std::min(a.size(), b.size());
    return static_cast<size_t>(std::mismatch(a.rbegin(), a.rbegin() + static_cast<long>(n), b.rbegin()).first -
                               a.rbegin());
}

// Where two byte strings first differ, as text for a failure message.
inline std::string FirstDifference(const Bytes &got, const Bytes &want)
{
    const size_t at = CommonPrefix(got, want);
    if (at == got.size() && at == want.size())
        return "identical";
    return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) + ", first difference at byte " +
           std::to_string(at);
}

} // namespace fixtures
