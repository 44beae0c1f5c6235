// The stream record: released with everything it owns, and the queries the
// host makes on it (tags, length, information), called directly so that the
// host's error code can be set beforehand and seen afterwards.
#include "decode/flac_stream.h"

#include "zevo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>

// Live heap blocks, counted by standing in for the C allocator in this
// program, so that everything the plugin and libFLAC allocate is seen. The
// sanitizer build has an allocator of its own; there LeakSanitizer does the
// same check and the count stays 0.
#if defined(__SANITIZE_ADDRESS__)
namespace {
constexpr bool kCountsBlocks = false;
long LiveBlocks()
{
    return 0;
}
} // namespace
#else
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

namespace {
constexpr bool kCountsBlocks = true;
std::atomic<long> liveBlocks{0};
long LiveBlocks()
{
    return liveBlocks.load();
}
} // namespace

extern "C" void *malloc(size_t size)
{
    void *p = __libc_malloc(size);
    if (p)
        liveBlocks++;
    return p;
}

extern "C" void *calloc(size_t count, size_t size)
{
    void *p = __libc_calloc(count, size);
    if (p)
        liveBlocks++;
    return p;
}

extern "C" void *realloc(void *old, size_t size)
{
    void *p = __libc_realloc(old, size);
    if (!old && p)
        liveBlocks++;
    else if (old && size == 0 && !p)
        liveBlocks--;
    return p;
}

extern "C" void free(void *p)
{
    if (p)
        liveBlocks--;
    __libc_free(p);
}

extern "C" void *memalign(size_t alignment, size_t size)
{
    void *p = __libc_memalign(alignment, size);
    if (p)
        liveBlocks++;
    return p;
}

extern "C" void *aligned_alloc(size_t alignment, size_t size)
{
    return memalign(alignment, size);
}

extern "C" int posix_memalign(void **out, size_t alignment, size_t size)
{
    void *p = memalign(alignment, size);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}
#endif

namespace {

// Answer storage, as the metadata pass makes it.
char *Copy(const char *text, size_t size)
{
    char *out = static_cast<char *>(FlacAnswerAlloc(size));
    std::memcpy(out, text, size);
    return out;
}

FLAC__StreamDecoderWriteStatus NoWrite(const FLAC__StreamDecoder *, const FLAC__Frame *, const FLAC__int32 *const[],
                                       void *)
{
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
}

void NoError(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus, void *)
{
}

FLAC__StreamDecoderReadStatus NoRead(const FLAC__StreamDecoder *, FLAC__byte[], size_t *bytes, void *)
{
    *bytes = 0;
    return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

// A record holding each thing a record can own, the way creation makes them.
FlacStream *FullRecord(bool with_decoder, bool initialised)
{
    auto *stream = static_cast<FlacStream *>(FlacAllocZeroed(sizeof(FlacStream)));
    if (with_decoder) {
        stream->decoder = FlacNewDecoder();
        // An initialised decoder holds more storage of its own.
        if (initialised) {
            EXPECT_EQ(FLAC__stream_decoder_init_stream(stream->decoder, NoRead, nullptr, nullptr, nullptr, nullptr,
                                                       NoWrite, nullptr, NoError, stream),
                      FLAC__STREAM_DECODER_INIT_STATUS_OK);
        }
    }
    EXPECT_TRUE(FlacReservePcm(stream, 65536 * 8 * 4));
    stream->tags = Copy("A=1\0B=2\0", 9);
    stream->vendor = Copy("vendor", 7);
    return stream;
}

TEST(StreamRecord, ReleasedWithEverythingItOwns)
{
    struct Case {
        const char *name;
        bool decoder, initialised;
    };
    for (const Case c : {Case{"InitialisedDecoder", true, true}, Case{"DecoderNeverInitialised", true, false},
                         Case{"DecoderNeverMade", false, false}}) {
        SCOPED_TRACE(c.name);
        const long before = LiveBlocks();
        FlacStream *stream = FullRecord(c.decoder, c.initialised);
        const long held = LiveBlocks() - before;
        FreeFlacStream(stream);
        const long left = LiveBlocks() - before;
        // Record, pcm, tags and vendor at least, and a decoder's own blocks.
        EXPECT_GE(held, kCountsBlocks ? (c.decoder ? 5 : 4) : 0);
        EXPECT_EQ(left, 0);
    }
}

TEST(StreamRecord, EmptyRecordAndNull)
{
    const long before = LiveBlocks();
    FreeFlacStream(static_cast<FlacStream *>(FlacAllocZeroed(sizeof(FlacStream))));
    FreeFlacStream(nullptr);
    EXPECT_EQ(LiveBlocks() - before, 0);
}

TEST(StreamRecord, PcmGrowsAndKeepsItsStorageOnFailure)
{
    FlacStream stream{};
    ASSERT_TRUE(FlacReservePcm(&stream, 100));
    uint8_t *first = stream.pcm;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(stream.pcm_capacity, 100u);
    std::memset(stream.pcm, 0x5A, 100);
    // Enough room already: nothing changes.
    EXPECT_TRUE(FlacReservePcm(&stream, 50));
    EXPECT_EQ(stream.pcm, first);
    EXPECT_EQ(stream.pcm_capacity, 100u);
    // Growth that cannot be had leaves the old storage.
    FlacFailAllocation(0);
    EXPECT_FALSE(FlacReservePcm(&stream, 1000));
    FlacFailAllocation(-1);
    EXPECT_EQ(stream.pcm, first);
    EXPECT_EQ(stream.pcm_capacity, 100u);
    EXPECT_EQ(stream.pcm[99], 0x5A);
    EXPECT_TRUE(FlacReservePcm(&stream, 1000));
    EXPECT_EQ(stream.pcm_capacity, 1000u);
    EXPECT_EQ(stream.pcm[99], 0x5A) << "growth keeps what was there";
    FlacRelease(stream.pcm);
}

// ---- Queries ---------------------------------------------------------------------

TEST(StreamQueries, TagsLeaveTheErrorCodeAsItWas)
{
    FlacStream stream{};
    char *const tags = Copy("A=1\0", 5);
    char *const vendor = Copy("v", 2);
    stream.tags = tags;
    stream.vendor = vendor;
    for (int32_t before : {ERR_NONE, ERR_HANDLE, ERR_UNKNOWN}) {
        _.HostSetError(before);
        EXPECT_EQ(FlacGetTags(&stream, TAGS_VORBIS), tags);
        EXPECT_EQ(FlacGetTags(&stream, TAGS_VENDOR), vendor);
        for (uint32_t kind : {0u, 1u, 3u, 8u, 10u, 0x102u, 0x109u, 0xFFFFFFFFu})
            EXPECT_EQ(FlacGetTags(&stream, kind), nullptr) << kind;
        EXPECT_EQ(zevo_error(), before);
    }
    // What was handed out is the stream's until it is freed.
    FlacReleaseAnswers(&stream);
    FlacStream bare{};
    _.HostSetError(ERR_HANDLE);
    EXPECT_EQ(FlacGetTags(&bare, TAGS_VORBIS), nullptr);
    EXPECT_EQ(FlacGetTags(&bare, TAGS_VENDOR), nullptr);
    EXPECT_EQ(zevo_error(), ERR_HANDLE);
}

TEST(StreamQueries, LengthSetsItsOwnErrorCode)
{
    FlacStream stream{};
    stream.length = (uint64_t{1} << 40) + 12;
    _.HostSetError(ERR_HANDLE);
    EXPECT_EQ(FlacGetLength(&stream, POS_BYTES), (uint64_t{1} << 40) + 12);
    EXPECT_EQ(zevo_error(), ERR_NONE);
    for (uint32_t mode : {1u, 0x100u, 0x10000u, 0xFFFFFFFFu}) {
        _.HostSetError(ERR_NONE);
        EXPECT_EQ(FlacGetLength(&stream, mode), UINT64_MAX) << mode;
        EXPECT_EQ(zevo_error(), ERR_MODE_UNAVAILABLE) << mode;
    }
}

TEST(StreamQueries, InfoFillsTypeAndDepthOnly)
{
    for (uint32_t ogg : {0u, 1u}) {
        for (unsigned depth : {8u, 12u, 16u, 24u, 32u}) {
            FlacStream stream{};
            stream.is_ogg = ogg;
            stream.info.bits_per_sample = depth;
            stream.flags = FLAG_FLOAT_SAMPLES; // the output form has no say
            HostStreamInfo info{44100, 2, 0x1234, 0xDEAD, 0xBEEF, 7};
            FlacGetInfo(&stream, &info);
            EXPECT_EQ(info.type, ogg ? 0x10901u : 0x10900u);
            EXPECT_EQ(info.depth, depth);
            EXPECT_EQ(info.rate, 44100u);
            EXPECT_EQ(info.channels, 2u);
            EXPECT_EQ(info.flags, 0x1234u);
            EXPECT_EQ(info.plugin, 7u);
        }
    }
}

// The table the host calls the stream's operations through: a leading word of
// 0, each operation in its slot, and nothing in the slots the plugin does not
// offer (a host gives those slots meanings of its own).
TEST(OperationsTable, EachOperationInItsSlotAndTheRestNull)
{
    const ChannelFunctions &t = flacFunctions;
    EXPECT_EQ(0u, t.flags);
    EXPECT_EQ(&FlacFree, t.Free);
    EXPECT_EQ(&FlacGetLength, t.GetLength);
    EXPECT_EQ(&FlacGetTags, t.GetTags);
    EXPECT_EQ(&FlacGetInfo, t.GetInfo);
    EXPECT_EQ(&FlacCanSetPosition, t.CanSetPosition);
    EXPECT_EQ(&FlacSetPosition, t.SetPosition);
    for (const void *slot : {t.slot4, t.slot8, t.slot9, t.slot10, t.slot11, t.slot12, t.slot13})
        EXPECT_EQ(nullptr, slot);
    // Fourteen entries: the leading word and thirteen slots, as the host lays
    // them out.
    EXPECT_EQ(offsetof(ChannelFunctions, Free), sizeof(void *));
    EXPECT_EQ(sizeof(ChannelFunctions), 14 * sizeof(void *));
}

// A second STREAMINFO block (libFLAC hands on every one it meets) replaces
// the copy whole, every field of it.
TEST(MetadataCapture, ASecondStreamInfoReplacesTheCopyWhole)
{
    FlacStream stream{};
    FLAC__StreamMetadata first{}, second{};
    first.type = second.type = FLAC__METADATA_TYPE_STREAMINFO;
    first.data.stream_info = {4096, 4096, 14, 9000, 44100, 2, 16, 1000000, {1, 2, 3}};
    second.data.stream_info = {192, 1152, 0, 0, 48000, 6, 24, 0, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6}};
    FlacMetadataCallback(nullptr, &first, &stream);
    FlacMetadataCallback(nullptr, &second, &stream);
    EXPECT_EQ(0, std::memcmp(&stream.info, &second.data.stream_info, sizeof stream.info));
    FlacRelease(stream.pcm);
}

// Answers handed out are kept until the stream is freed, within a bound:
// the tags of the links the table reaches whatever their size, and
// FLAC_KEPT_ANSWER_BYTES of everything else, after which a query that needs
// a new answer gets null while every earlier one still reads as it did.
TEST(KeptAnswers, BoundedAndEveryEarlierOneIntact)
{
    FlacStream stream{};
    stream.tags = Copy("A=1\0\0", 6);
    // One link record per change of link: kept until the bound is reached.
    std::vector<const char *> records;
    uint64_t kept = 0;
    for (;;) {
        stream.answers.changes++;
        stream.answers.link_number = stream.answers.changes;
        const char *record = FlacLinkAnswer(&stream);
        if (record == nullptr)
            break;
        records.push_back(record);
        kept += sizeof(ZevoFlacLink);
        ASSERT_LE(kept, FLAC_KEPT_ANSWER_BYTES);
    }
    EXPECT_GT(kept + sizeof(ZevoFlacLink), FLAC_KEPT_ANSWER_BYTES) << "refused before the bound";
    for (size_t i = 0; i < records.size(); i++) {
        ZevoFlacLink record{};
        std::memcpy(&record, records[i], sizeof record);
        ASSERT_EQ(i + 1, record.changes);
    }
    // Asked again with nothing changed: the same record, no new storage.
    stream.answers.changes--;
    stream.answers.link_number--;
    EXPECT_EQ(records.back(), FlacLinkAnswer(&stream));
    // Tags of a link the table reaches still come; those of a later link of a
    // live stream count against the bound, which is spent.
    stream.answers.link_number = 3;
    EXPECT_EQ(stream.tags, FlacGetTags(&stream, TAGS_VORBIS));
    // Larger than what the bound has left (less than one more record).
    const std::string entry = "COMMENT=" + std::string(100, 'x');
    char *later = Copy((entry + std::string(2, '\0')).c_str(), entry.size() + 2);
    FlacAnswerFree(stream.tags); // handed out: stays with the stream
    stream.tags = later;
    stream.answers.link_number = FLAC_OGG_MAX_LINKS + 5;
    EXPECT_EQ(nullptr, FlacGetTags(&stream, TAGS_VORBIS));
    FlacAnswerFree(stream.tags);
    FlacReleaseAnswers(&stream);
}

} // namespace
