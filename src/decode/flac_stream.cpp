// The stream record's release and the plugin's allocations.
#include "decode/flac_stream.h"

#include <stdlib.h>

#ifdef ZEVOFLAC_ALLOC_HOOK
#include <atomic>

namespace {
// Test builds count allocations and can make a chosen one fail, so that every
// failure path of creation can be walked.
std::atomic<long> allocFailAt{-1};
std::atomic<long> allocCount{0};

bool AllocationFails()
{
    const long n = allocCount.fetch_add(1);
    const long at = allocFailAt.load();
    return at >= 0 && n == at;
}
} // namespace

long FlacFailAllocation(long n)
{
    const long made = allocCount.exchange(0);
    allocFailAt.store(n);
    return made;
}
#define FLAC_ALLOCATION_FAILS() AllocationFails()
#else
#define FLAC_ALLOCATION_FAILS() false
#endif

void *FlacAllocZeroed(size_t bytes)
{
    return FLAC_ALLOCATION_FAILS() ? nullptr : calloc(1, bytes);
}

void *FlacAlloc(size_t bytes)
{
    return FLAC_ALLOCATION_FAILS() ? nullptr : malloc(bytes);
}

void *FlacRealloc(void *block, size_t bytes)
{
    return FLAC_ALLOCATION_FAILS() ? nullptr : realloc(block, bytes);
}

void FlacRelease(void *block)
{
    free(block);
}

FLAC__StreamDecoder *FlacNewDecoder(void)
{
    return FLAC_ALLOCATION_FAILS() ? nullptr : FLAC__stream_decoder_new();
}

bool FlacReservePcm(FlacStream *stream, size_t bytes)
{
    if (bytes <= stream->pcm_capacity && stream->pcm)
        return true;
    void *grown = FlacRealloc(stream->pcm, bytes ? bytes : 1);
    if (!grown)
        return false;
    stream->pcm = static_cast<uint8_t *>(grown);
    stream->pcm_capacity = bytes;
    return true;
}

size_t FlacPcmBytes(const FLAC__StreamMetadata_StreamInfo &info)
{
    constexpr uint32_t kLongestBlock = 65536;
    const uint32_t longest = info.max_blocksize ? info.max_blocksize : kLongestBlock;
    return static_cast<size_t>(longest) * info.channels * 4;
}

void FreeFlacStream(FlacStream *stream)
{
    if (!stream)
        return;
    // A record whose decoder could not be made has none to delete.
    if (stream->decoder)
        FLAC__stream_decoder_delete(stream->decoder);
    FlacRelease(stream->pcm);
    FlacLeavePictures(stream);
    FlacLeaveCueSheet(stream);
    FlacAnswerFree(stream->tags);
    FlacAnswerFree(stream->vendor);
    FlacReleaseAnswers(stream);
    FlacRelease(stream->carry.bytes);
    FlacRelease(stream->chain.links);
    FlacRelease(stream);
}

uint32_t FlacFrameBound(const FLAC__StreamMetadata_StreamInfo &info)
{
    if (info.max_framesize != 0)
        return info.max_framesize;
    // A frame header takes at most 16 bytes with its CRC, the footer 2; each
    // subframe header 1 byte and its wasted-bits count up to 4 more.
    const uint64_t block = info.max_blocksize ? info.max_blocksize : 65535;
    const uint64_t verbatim = (block * (info.bits_per_sample + 1) + 7) / 8;
    const uint64_t bound = 18 + uint64_t{info.channels} * (5 + verbatim);
    return bound > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bound);
}

uint32_t FlacReadyBytes(const FlacStream *stream)
{
    constexpr uint32_t kOggReadAhead = 8192;  // libFLAC's bit reader, which the Ogg layer fills whole
    constexpr uint32_t kOggLargestPage = 65307; // 27 + 255 + 255 x 255
    // No more than a host keeps ahead of the reader: a stream of frames so
    // large (an unsized stream of 65,535-sample blocks over many channels)
    // would otherwise wait for ever. Past it, the stall bound guards.
    constexpr uint64_t kMostReady = 1u << 20;
    const uint64_t ready = uint64_t{FlacFrameBound(stream->info)} +
                           (stream->is_ogg ? uint64_t{kOggReadAhead} + kOggLargestPage : 0u);
    return ready > kMostReady ? static_cast<uint32_t>(kMostReady) : static_cast<uint32_t>(ready);
}
