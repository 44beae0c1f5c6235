#include "record_seam.h"

#include <dlfcn.h>

namespace {

FlacStream *lastRecord = nullptr;

using InitFunction = FLAC__StreamDecoderInitStatus (*)(FLAC__StreamDecoder *, FLAC__StreamDecoderReadCallback,
                                                       FLAC__StreamDecoderSeekCallback, FLAC__StreamDecoderTellCallback,
                                                       FLAC__StreamDecoderLengthCallback, FLAC__StreamDecoderEofCallback,
                                                       FLAC__StreamDecoderWriteCallback,
                                                       FLAC__StreamDecoderMetadataCallback,
                                                       FLAC__StreamDecoderErrorCallback, void *);

void Note(FLAC__StreamDecoderReadCallback read_callback, void *client_data)
{
    if (read_callback == FlacReadCallback)
        lastRecord = static_cast<FlacStream *>(client_data);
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
    Note(read_callback, client_data);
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
    Note(read_callback, client_data);
    return real(decoder, read_callback, seek_callback, tell_callback, length_callback, eof_callback, write_callback,
                metadata_callback, error_callback, client_data);
}
