// libFLAC alone, the benchmark's floor: a stream decoder over bytes in memory
// with the full set of callbacks, as the plugin sets up its own, and a write
// callback that touches none of the decoded samples.
#pragma once

#include <FLAC/stream_decoder.h>

#include <cstdint>
#include <vector>

namespace bench {

class PlainDecoder {
public:
    // Initialises the decoder over `image` (which must outlive it); with
    // `with_tags` it also responds to VORBIS_COMMENT blocks, which libFLAC then
    // reads into memory, as it does for the plugin. Exits with a message when
    // libFLAC refuses.
    PlainDecoder(const std::vector<uint8_t> &image, bool ogg, bool with_tags = false);
    ~PlainDecoder();
    PlainDecoder(const PlainDecoder &) = delete;
    PlainDecoder &operator=(const PlainDecoder &) = delete;

    // Reads the metadata; exits with a message when libFLAC cannot.
    void ReadMetadata();

    FLAC__StreamDecoder *decoder() { return decoder_; }
    const FLAC__StreamMetadata_StreamInfo &info() const { return info_; }
    // Sample frames of the blocks delivered so far.
    uint64_t frames_decoded() const { return frames_decoded_; }

private:
    static FLAC__StreamDecoderReadStatus Read(const FLAC__StreamDecoder *, FLAC__byte buffer[], size_t *bytes,
                                              void *client);
    static FLAC__StreamDecoderSeekStatus Seek(const FLAC__StreamDecoder *, FLAC__uint64 offset, void *client);
    static FLAC__StreamDecoderTellStatus Tell(const FLAC__StreamDecoder *, FLAC__uint64 *offset, void *client);
    static FLAC__StreamDecoderLengthStatus Length(const FLAC__StreamDecoder *, FLAC__uint64 *length, void *client);
    static FLAC__bool Eof(const FLAC__StreamDecoder *, void *client);
    static FLAC__StreamDecoderWriteStatus Write(const FLAC__StreamDecoder *, const FLAC__Frame *frame,
                                                const FLAC__int32 *const buffer[], void *client);
    static void Metadata(const FLAC__StreamDecoder *, const FLAC__StreamMetadata *metadata, void *client);
    static void Error(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus, void *);

    const std::vector<uint8_t> &image_;
    size_t position_ = 0;
    FLAC__StreamDecoder *decoder_ = nullptr;
    FLAC__StreamMetadata_StreamInfo info_{};
    uint64_t frames_decoded_ = 0;
};

} // namespace bench
