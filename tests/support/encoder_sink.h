// libFLAC's encoder writing into memory: the write, seek and tell it needs to
// go back and complete STREAMINFO, and the read its Ogg encoder needs for the
// same. Header-only, so that the benchmark, which builds without the tests'
// library, encodes its files through it too.
#pragma once

#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace fixtures {

struct EncoderSink {
    std::vector<uint8_t> bytes;
    size_t position = 0;

    static EncoderSink *Of(void *client) { return static_cast<EncoderSink *>(client); }

    static FLAC__StreamEncoderWriteStatus Write(const FLAC__StreamEncoder *, const FLAC__byte buffer[], size_t bytes,
                                                uint32_t, uint32_t, void *client)
    {
        EncoderSink *sink = Of(client);
        if (sink->position + bytes > sink->bytes.size())
            sink->bytes.resize(sink->position + bytes);
        std::memcpy(sink->bytes.data() + sink->position, buffer, bytes);
        sink->position += bytes;
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }

    static FLAC__StreamEncoderSeekStatus Seek(const FLAC__StreamEncoder *, FLAC__uint64 offset, void *client)
    {
        Of(client)->position = offset;
        return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
    }

    static FLAC__StreamEncoderTellStatus Tell(const FLAC__StreamEncoder *, FLAC__uint64 *offset, void *client)
    {
        *offset = Of(client)->position;
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    }

    static FLAC__StreamEncoderReadStatus Read(const FLAC__StreamEncoder *, FLAC__byte buffer[], size_t *bytes,
                                              void *client)
    {
        EncoderSink *sink = Of(client);
        const size_t left = sink->bytes.size() - std::min(sink->position, sink->bytes.size());
        *bytes = std::min(*bytes, left);
        if (*bytes == 0)
            return FLAC__STREAM_ENCODER_READ_STATUS_END_OF_STREAM;
        std::memcpy(buffer, sink->bytes.data() + sink->position, *bytes);
        sink->position += *bytes;
        return FLAC__STREAM_ENCODER_READ_STATUS_CONTINUE;
    }
};

} // namespace fixtures
