#include "record_seam.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {

FlacStream *lastRecord = nullptr;

// With ZEVOFLAC_FUZZ_TRACE set, every block libFLAC hands the plugin and every
// error it reports are written to standard error too.
bool Tracing()
{
    static const bool on = std::getenv("ZEVOFLAC_FUZZ_TRACE") != nullptr;
    return on;
}

FLAC__StreamDecoderWriteStatus TracedWrite(const FLAC__StreamDecoder *decoder, const FLAC__Frame *frame,
                                           const FLAC__int32 *const buffer[], void *client_data)
{
    std::fprintf(stderr, "  libFLAC: block of %u at sample %llu\n", frame->header.blocksize,
                 static_cast<unsigned long long>(frame->header.number.sample_number));
    return FlacWriteCallback(decoder, frame, buffer, client_data);
}

void TracedError(const FLAC__StreamDecoder *decoder, FLAC__StreamDecoderErrorStatus status, void *client_data)
{
    std::fprintf(stderr, "  libFLAC: %s\n", FLAC__StreamDecoderErrorStatusString[status]);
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
void Note(FLAC__StreamDecoderReadCallback read_callback, FLAC__StreamDecoderWriteCallback &write_callback,
          FLAC__StreamDecoderErrorCallback &error_callback, void *client_data)
{
    if (read_callback != FlacReadCallback)
        return;
    lastRecord = static_cast<FlacStream *>(client_data);
    if (Tracing()) {
        write_callback = TracedWrite;
        error_callback = TracedError;
    }
}

} // namespace

namespace fuzz {

FlacStream *TakeLastRecord()
{
    FlacStream *record = lastRecord;
    lastRecord = nullptr;
    return record;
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
    Note(read_callback, write_callback, error_callback, client_data);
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
    Note(read_callback, write_callback, error_callback, client_data);
    return real(decoder, read_callback, seek_callback, tell_callback, length_callback, eof_callback, write_callback,
                metadata_callback, error_callback, client_data);
}
