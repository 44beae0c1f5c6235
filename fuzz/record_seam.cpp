#include "record_seam.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <map>

namespace {

FlacStream *lastRecord = nullptr;

// What each plugin decoder did that makes its audio follow more than the
// bytes: damage reported (where libFLAC resynchronises depends on what its
// input buffer holds, which follows the sizes of the reads and any flush),
// failed decodes answered with a flush, and blocks numbered before the one
// expected (libFLAC going back to the last frame sync it saw and handing over
// frames it had delivered already). Counts start again when a decoder is
// initialised (addresses are reused).
struct Divergence {
    unsigned flushed = 0;
    unsigned rewound = 0;
    unsigned gap_blocks = 0;
    unsigned errors = 0;
    bool next_known = false;
    FLAC__uint64 next_sample = 0;
};

std::map<const FLAC__StreamDecoder *, Divergence> &divergences()
{
    static std::map<const FLAC__StreamDecoder *, Divergence> all;
    return all;
}

// With ZEVOFLAC_FUZZ_TRACE set, every block libFLAC hands the plugin and every
// error it reports are written to standard error too.
bool Tracing()
{
    static const bool on = std::getenv("ZEVOFLAC_FUZZ_TRACE") != nullptr;
    return on;
}

FLAC__StreamDecoderWriteStatus WatchedWrite(const FLAC__StreamDecoder *decoder, const FLAC__Frame *frame,
                                            const FLAC__int32 *const buffer[], void *client_data)
{
    const FLAC__uint64 sample = frame->header.number.sample_number;
    if (Tracing())
        std::fprintf(stderr, "  libFLAC: block of %u at sample %llu\n", frame->header.blocksize,
                     static_cast<unsigned long long>(sample));
    const auto it = divergences().find(decoder);
    if (it != divergences().end()) {
        Divergence &d = it->second;
        if (d.next_known && sample < d.next_sample)
            d.rewound++;
        // libFLAC's blocks of silence for missing frames: no CRC, every
        // subframe a constant 0.
        bool made_up = frame->footer.crc == 0;
        for (uint32_t c = 0; made_up && c < frame->header.channels; c++)
            made_up = frame->subframes[c].type == FLAC__SUBFRAME_TYPE_CONSTANT &&
                      frame->subframes[c].data.constant.value == 0;
        if (made_up)
            d.gap_blocks++;
        d.next_known = true;
        d.next_sample = sample + frame->header.blocksize;
    }
    return FlacWriteCallback(decoder, frame, buffer, client_data);
}

void WatchedError(const FLAC__StreamDecoder *decoder, FLAC__StreamDecoderErrorStatus status, void *client_data)
{
    if (Tracing())
        std::fprintf(stderr, "  libFLAC: %s\n", FLAC__StreamDecoderErrorStatusString[status]);
    const auto it = divergences().find(decoder);
    if (it != divergences().end())
        it->second.errors++;
    FlacErrorCallback(decoder, status, client_data);
}

using InitFunction = FLAC__StreamDecoderInitStatus (*)(FLAC__StreamDecoder *, FLAC__StreamDecoderReadCallback,
                                                       FLAC__StreamDecoderSeekCallback, FLAC__StreamDecoderTellCallback,
                                                       FLAC__StreamDecoderLengthCallback, FLAC__StreamDecoderEofCallback,
                                                       FLAC__StreamDecoderWriteCallback,
                                                       FLAC__StreamDecoderMetadataCallback,
                                                       FLAC__StreamDecoderErrorCallback, void *);

// Keeps the plugin's record and, when tracing, stands in front of its write
// and error callbacks; decoders of anyone else pass untouched.
void Note(FLAC__StreamDecoder *decoder, FLAC__StreamDecoderReadCallback read_callback,
          FLAC__StreamDecoderWriteCallback &write_callback, FLAC__StreamDecoderErrorCallback &error_callback,
          void *client_data)
{
    if (read_callback != FlacReadCallback)
        return;
    lastRecord = static_cast<FlacStream *>(client_data);
    divergences()[decoder] = Divergence{};
    write_callback = WatchedWrite;
    error_callback = WatchedError;
}

} // namespace

namespace fuzz {

FlacStream *TakeLastRecord()
{
    FlacStream *record = lastRecord;
    lastRecord = nullptr;
    return record;
}

unsigned GapBlocks(const FlacStream *record)
{
    const auto it = divergences().find(record->decoder);
    return it == divergences().end() ? 0 : it->second.gap_blocks;
}

bool Diverged(const FlacStream *record)
{
    const auto it = divergences().find(record->decoder);
    return it != divergences().end() &&
           (it->second.flushed != 0 || it->second.rewound != 0 || it->second.errors != 0);
}

} // namespace fuzz

extern "C" FLAC__StreamDecoderInitStatus FLAC__stream_decoder_init_stream(
    FLAC__StreamDecoder *decoder, FLAC__StreamDecoderReadCallback read_callback,
    FLAC__StreamDecoderSeekCallback seek_callback, FLAC__StreamDecoderTellCallback tell_callback,
    FLAC__StreamDecoderLengthCallback length_callback, FLAC__StreamDecoderEofCallback eof_callback,
    FLAC__StreamDecoderWriteCallback write_callback, FLAC__StreamDecoderMetadataCallback metadata_callback,
    FLAC__StreamDecoderErrorCallback error_callback, void *client_data)
{
    static const auto real = reinterpret_cast<InitFunction>(dlsym(RTLD_NEXT, "FLAC__stream_decoder_init_stream"));
    Note(decoder, read_callback, write_callback, error_callback, client_data);
    return real(decoder, read_callback, seek_callback, tell_callback, length_callback, eof_callback, write_callback,
                metadata_callback, error_callback, client_data);
}

extern "C" FLAC__StreamDecoderInitStatus FLAC__stream_decoder_init_ogg_stream(
    FLAC__StreamDecoder *decoder, FLAC__StreamDecoderReadCallback read_callback,
    FLAC__StreamDecoderSeekCallback seek_callback, FLAC__StreamDecoderTellCallback tell_callback,
    FLAC__StreamDecoderLengthCallback length_callback, FLAC__StreamDecoderEofCallback eof_callback,
    FLAC__StreamDecoderWriteCallback write_callback, FLAC__StreamDecoderMetadataCallback metadata_callback,
    FLAC__StreamDecoderErrorCallback error_callback, void *client_data)
{
    static const auto real = reinterpret_cast<InitFunction>(dlsym(RTLD_NEXT, "FLAC__stream_decoder_init_ogg_stream"));
    Note(decoder, read_callback, write_callback, error_callback, client_data);
    return real(decoder, read_callback, seek_callback, tell_callback, length_callback, eof_callback, write_callback,
                metadata_callback, error_callback, client_data);
}

// Counts the failed decodes the stream procedure answers with a flush (all
// but those that leave libFLAC searching for the next frame) and, when
// tracing, shows every decode with libFLAC's answer.
extern "C" FLAC__bool FLAC__stream_decoder_process_single(FLAC__StreamDecoder *decoder)
{
    using ProcessFunction = FLAC__bool (*)(FLAC__StreamDecoder *);
    static const auto real = reinterpret_cast<ProcessFunction>(dlsym(RTLD_NEXT, "FLAC__stream_decoder_process_single"));
    const FLAC__bool ok = real(decoder);
    const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(decoder);
    const auto counted = divergences().find(decoder);
    if (!ok && state != FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC && counted != divergences().end())
        counted->second.flushed++;
    if (Tracing())
        std::fprintf(stderr, "  libFLAC: decode %s, now %s\n", ok ? "done" : "failed",
                     FLAC__StreamDecoderStateString[FLAC__stream_decoder_get_state(decoder)]);
    return ok;
}

// A move starts the numbering afresh at its target.
extern "C" FLAC__bool FLAC__stream_decoder_seek_absolute(FLAC__StreamDecoder *decoder, FLAC__uint64 sample)
{
    using SeekFunction = FLAC__bool (*)(FLAC__StreamDecoder *, FLAC__uint64);
    static const auto real = reinterpret_cast<SeekFunction>(dlsym(RTLD_NEXT, "FLAC__stream_decoder_seek_absolute"));
    const auto it = divergences().find(decoder);
    if (it != divergences().end())
        it->second.next_known = false;
    return real(decoder, sample);
}
