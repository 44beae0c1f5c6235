// Stream creation: the three exported creators and the creation routine that
// the plugin entry hands out.
#include "decode/flac_stream.h"
#include "ogg/links.h"

#include <string.h>

namespace {

// Bytes per second of the encoded source, for a source that wants the host to
// know: its size over its duration in whole seconds, or, when that cannot be
// had (no total sample count, shorter than a second, a size of 0), half the
// byte rate of the decoded samples.
uint32_t EncodedByteRate(const FlacStream *stream)
{
    const FLAC__StreamMetadata_StreamInfo &info = stream->info;
    uint32_t rate = 0;
    if (info.total_samples != 0) {
        const uint64_t seconds = info.total_samples / info.sample_rate;
        if (seconds != 0)
            rate = static_cast<uint32_t>(_.FilePosition(stream->file, FILEPOS_SIZE) / seconds);
    }
    if (rate == 0)
        rate = info.sample_rate * info.channels * info.bits_per_sample / 16;
    return rate;
}

// The signature may arrive in pieces: a source's read gives what it has, and
// one with nothing yet (but not exhausted) is waited for as the decoder's
// reads wait. FlacSourceRead does both; a record on the stack carries its
// stall clock, so nothing is allocated.
bool ReadExactly(HostFile file, uint8_t *bytes, size_t count)
{
    FlacStream probe{};
    probe.file = file;
    size_t got = 0;
    while (got < count) {
        size_t asked = count - got;
        if (FlacSourceRead(&probe, bytes + got, &asked) != FLAC__STREAM_DECODER_READ_STATUS_CONTINUE)
            return false;
        got += asked;
    }
    return true;
}

// Some taggers put an ID3v2 tag before "fLaC". Its 10-byte header: "ID3", a
// major version and a revision (neither 0xFF), flags, and the size of what
// follows the header as four 7-bit bytes ("syncsafe"); a footer of another 10
// bytes comes after when flag 0x10 is set. Gives the tag's whole length, or 0
// when the header is not a valid one.
uint64_t Id3v2TagBytes(const uint8_t header[10])
{
    if (memcmp(header, "ID3", 3) != 0 || header[3] == 0xFF || header[4] == 0xFF)
        return 0;
    uint64_t size = 0;
    for (int i = 6; i < 10; i++) {
        if (header[i] & 0x80)
            return 0;
        size = (size << 7) | header[i];
    }
    return 10 + size + ((header[5] & 0x10) ? 10 : 0);
}

enum class Container { Unknown, Native, Ogg };

// Recognises the source by its first four bytes, or, past an ID3v2 tag, by
// the four after it: only native FLAC is found behind a tag, and `start` is
// then where it begins. The tag is skipped here rather than by libFLAC, which
// does not know the footer of version 4. A source that cannot move past its
// tag is not recognised. The source is rewound whenever recognition has moved
// it further and failed.
Container Recognise(HostFile file, uint64_t *start)
{
    *start = 0;
    uint8_t header[10];
    if (!ReadExactly(file, header, 4))
        return Container::Unknown;
    if (memcmp(header, "OggS", 4) == 0)
        return Container::Ogg;
    if (memcmp(header, "fLaC", 4) == 0)
        return Container::Native;
    if (memcmp(header, "ID3", 3) != 0)
        return Container::Unknown;

    uint8_t after[4];
    if (ReadExactly(file, header + 4, 6)) {
        const uint64_t tag = Id3v2TagBytes(header);
        if (tag != 0 && _.FileSeek(file, tag) && ReadExactly(file, after, 4) && memcmp(after, "fLaC", 4) == 0) {
            *start = tag;
            return Container::Native;
        }
    }
    _.FileSeek(file, 0);
    return Container::Unknown;
}

// Reports the cause of a failure after the record exists, releases the record
// and gives 0.
StreamHandle Refuse(FlacStream *stream, int32_t code)
{
    FreeFlacStream(stream);
    _.HostSetError(code);
    return 0;
}

bool DecoderOutOfMemory(const FLAC__StreamDecoder *decoder)
{
    return FLAC__stream_decoder_get_state(decoder) == FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR;
}

// Whatever the creator's open operation gave is handed on; a failed creation
// closes the source again, since nobody else will.
StreamHandle CreateOverOpened(HostFile file, uint32_t flags)
{
    if (!file)
        return 0; // the open operation has set its own error code
    const StreamHandle handle = CreateFlacStream(file, flags);
    if (!handle)
        _.FileClose(file);
    return handle;
}

} // namespace

// Recognises native FLAC ("fLaC", also behind an ID3v2 tag) or Ogg FLAC
// ("OggS") by the first bytes, reads every metadata block and makes the host
// stream. On failure it returns 0 and leaves the source open for its caller.
StreamHandle CreateFlacStream(HostFile file, uint32_t flags)
{
    const uint32_t file_flags = _.FileFlags(file);

    // Recognition allocates nothing, so a refusal leaves nothing behind and
    // the host can offer the source elsewhere.
    uint64_t start = 0;
    const Container container = Recognise(file, &start);
    if (container == Container::Unknown) {
        _.HostSetError(ERR_UNRECOGNISED_FORMAT);
        return 0;
    }
    const bool is_ogg = container == Container::Ogg;
    // A source that cannot be rewound (standard input, a live stream) has
    // its signature handed to the decoder again by the read callback.
    const bool rewound = _.FileSeek(file, start) != 0;

    FlacStream *stream = static_cast<FlacStream *>(FlacAllocZeroed(sizeof(FlacStream)));
    if (!stream) {
        _.HostSetError(ERR_MEMORY);
        return 0;
    }
    stream->file = file;
    stream->is_ogg = is_ogg ? 1u : 0u;
    stream->start = start;
    // carry: for Ogg, whose links' opening pages are read into it; for native
    // FLAC only to hand the signature of a source that could not be rewound
    // to the decoder again.
    const uint32_t carry_bytes = is_ogg ? FLAC_OGG_CARRY_BYTES : rewound ? 0u : 4u;
    if (carry_bytes) {
        stream->carry.bytes = static_cast<uint8_t *>(FlacAlloc(carry_bytes));
        if (!stream->carry.bytes)
            return Refuse(stream, ERR_MEMORY);
        stream->carry.capacity = carry_bytes;
    }
    if (!rewound) {
        memcpy(stream->carry.bytes, is_ogg ? "OggS" : "fLaC", 4);
        stream->carry.fill = 4;
    }
    if (is_ogg) {
        FlacOggChain &chain = stream->chain;
        chain.links = static_cast<FlacOggLink *>(FlacAlloc(sizeof(FlacOggLink) * FLAC_OGG_MAX_LINKS));
        if (!chain.links)
            return Refuse(stream, ERR_MEMORY);
        chain.link_capacity = FLAC_OGG_MAX_LINKS;
        // The opening pages say which logical stream is FLAC; an Ogg source
        // without one is not ours.
        FLAC__StreamMetadata_StreamInfo first{};
        uint32_t serial = 0;
        if (!FlacOggReadGroup(&chain, FlacHeldInput(stream), 0, &serial, &first, &chain.group_end))
            return Refuse(stream, ERR_UNRECOGNISED_FORMAT);
        chain.links[0] = FlacOggLink{0, UINT64_MAX, 0, 0, serial};
        chain.link_count = 1;
        FlacOggScanReset(&chain, 0, true);
        if (rewound && _.FilePosition(file, FILEPOS_PENDING) == 0) {
            // What carry holds can be read again: finding the links reads
            // into it as scratch, and leaves the source at its start.
            FlacOggFindLinks(&chain, file, stream->carry.bytes, stream->carry.capacity, first);
            stream->read_limit = FlacOggReadLimit(&chain);
            stream->carry.pos = stream->carry.fill = 0;
        }
    }
    // Pictures are read when asked for from a source that can move back to
    // them; one that cannot, or is still arriving, has them only if kept,
    // and only such a source keeps them.
    stream->pictures.rereadable =
        rewound && !(file_flags & FILE_FLAG_STREAM) && _.FilePosition(file, FILEPOS_PENDING) == 0 ? 1u : 0u;
    stream->pictures.keep = (flags & ZEVOFLAC_KEEP_PICTURES) && !stream->pictures.rereadable ? 1u : 0u;
    // Every link when they were found; else the first, and those met later.
    stream->answers.links_met = is_ogg ? stream->chain.link_count : 1;
    stream->decoder = FlacNewDecoder();
    if (!stream->decoder)
        return Refuse(stream, ERR_MEMORY);

    bool metadata_read = false;
    const FLAC__StreamDecoderInitStatus init = FlacStartDecoder(stream, &metadata_read);
    if (init == FLAC__STREAM_DECODER_INIT_STATUS_MEMORY_ALLOCATION_ERROR)
        return Refuse(stream, ERR_MEMORY);
    if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return Refuse(stream, ERR_UNRECOGNISED_FORMAT);
    if (!metadata_read)
        return Refuse(stream, DecoderOutOfMemory(stream->decoder) ? ERR_MEMORY : ERR_UNRECOGNISED_FORMAT);
    const FLAC__StreamMetadata_StreamInfo &info = stream->info;
    if (info.sample_rate == 0) // no STREAMINFO arrived
        return Refuse(stream, ERR_UNRECOGNISED_FORMAT);

    uint32_t stream_flags = (flags & CREATE_FLAGS_MASK) | (file_flags & FILE_FLAG_STREAM);
    if (info.bits_per_sample == 8)
        stream_flags |= FLAG_8BIT_SAMPLES;

    // The sample buffer comes before the host stream, so that no host stream
    // ever has to be undone. The metadata callback made it already when
    // STREAMINFO came; this makes it when that failed, or grows it for a later
    // STREAMINFO.
    if (!FlacReservePcm(stream, FlacPcmBytes(info)))
        return Refuse(stream, ERR_MEMORY);

    stream->handle = _.HostCreateStream(info.sample_rate, info.channels, stream_flags, FlacStreamProc, stream,
                                        &flacFunctions);
    if (!stream->handle) {
        FreeFlacStream(stream); // the host has reported why
        return 0;
    }
    stream->flags = stream_flags;
    stream->frame_bytes = info.channels * FlacSampleBytes(stream_flags);
    stream->length = info.total_samples * stream->frame_bytes;
    if (stream->chain.links_known && stream->chain.link_count > 1) {
        const FlacOggLink &last = stream->chain.links[stream->chain.link_count - 1];
        stream->length = (last.first_sample + last.samples) * stream->frame_bytes;
    }
    _.FileBindStream(file, stream->handle);

    // No flush after the announcement: the metadata pass may have buffered the
    // start of the audio already, and a flush would throw it away.
    if (file_flags & FILE_FLAG_RATE)
        _.FileAnnounceRate(file, EncodedByteRate(stream), 0);

    _.HostSetError(ERR_NONE);
    return stream->handle;
}

extern "C" ZEVO_EXPORT StreamHandle ZEVO_FLAC_StreamCreateFile(uint32_t mem, const void *file, uint64_t offset,
                                                               uint64_t length, uint32_t flags)
{
    if (hostVersionBad) {
        _.HostSetError(ERR_HOST_VERSION);
        return 0;
    }
    return CreateOverOpened(_.FileOpen(mem, file, offset, length, flags, 1), flags);
}

extern "C" ZEVO_EXPORT StreamHandle ZEVO_FLAC_StreamCreateURL(const char *url, uint64_t offset, uint32_t flags)
{
    if (hostVersionBad) {
        _.HostSetError(ERR_HOST_VERSION);
        return 0;
    }
    return CreateOverOpened(_.FileOpenURL(url, offset, flags, 1), flags);
}

extern "C" ZEVO_EXPORT StreamHandle ZEVO_FLAC_StreamCreateFileUser(uint32_t system, uint32_t flags,
                                                                   const ZevoFileProcs *procs, void *user)
{
    if (hostVersionBad) {
        _.HostSetError(ERR_HOST_VERSION);
        return 0;
    }
    return CreateOverOpened(_.FileOpenUser(system, flags, procs, user, 1), flags);
}
