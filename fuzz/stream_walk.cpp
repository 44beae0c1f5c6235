#include "stream_walk.h"

#include "fuzz_check.h"
#include "record_seam.h"

#include "decode/flac_stream.h"
#include "zevo.h"
#include "zevoflac.h"

#include <ogg/ogg.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace fuzz {
namespace {

// The most one stream may deliver in a walk, over all its reads: a damaged
// header can announce hours of audio, and libFLAC fills gaps in the sample
// numbering with silence, so without a cap an input of a few bytes could
// keep a run busy for minutes.
constexpr uint64_t kOutputCap = 1u << 19;

// With ZEVOFLAC_FUZZ_TRACE set, every step of a walk is written to standard
// error: the way to follow a kept input through the replay program.
void Trace(const char *format, ...)
{
    static const bool on = std::getenv("ZEVOFLAC_FUZZ_TRACE") != nullptr;
    if (!on)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

// Sizes drawn from a seed (xorshift32): mostly small, now and then up to the
// most asked for, so that reads end inside samples, frames and pages.
class Sizes {
public:
    explicit Sizes(uint32_t seed) : state_(seed | 1u) {}
    uint32_t Next(uint32_t most)
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        const uint32_t bits = 1u + (state_ >> 27) % 17u; // 1 .. 2^17
        const uint32_t size = 1u + (state_ & ((1u << bits) - 1u));
        return std::min(size, most);
    }

private:
    uint32_t state_;
};

// ---- a callback source over the input -------------------------------------

struct CallbackSource {
    const uint8_t *data = nullptr;
    uint64_t size = 0;
    uint64_t position = 0;
    bool size_unknown = false;
    Sizes reads{1};
    // While arriving, only `arrived` bytes are readable; a read that finds
    // nothing more readable lets the next step arrive first (the bytes came
    // while the reader waited), so no read of an arriving source comes back
    // empty and no stall ever pauses a run.
    bool arriving = false;
    uint64_t arrived = 0;
    Sizes steps{1};
    // Set once the stream is made: the source cannot move any more, as a
    // network source past the start it keeps for the rewind of creation.
    bool refuse_seeks = false;
    unsigned closes = 0;

    uint64_t Readable() const { return arriving ? std::min(arrived, size) : size; }
    bool Pending() const { return arriving && arrived < size; }
    // Lets the next step arrive; false when everything has arrived.
    bool Arrive()
    {
        if (!Pending())
            return false;
        arrived = std::min<uint64_t>(size, arrived + steps.Next(1u << 16));
        return true;
    }
};

CallbackSource *Self(void *user)
{
    return static_cast<CallbackSource *>(user);
}

void SourceClose(void *user)
{
    Self(user)->closes++;
}

uint64_t SourceLength(void *user)
{
    return Self(user)->size_unknown ? 0 : Self(user)->size;
}

uint32_t SourceRead(void *buffer, uint32_t length, void *user)
{
    CallbackSource *s = Self(user);
    if (s->position >= s->Readable())
        s->Arrive();
    if (s->position >= s->Readable())
        return 0;
    const uint64_t left = s->Readable() - s->position;
    const uint32_t give = static_cast<uint32_t>(std::min<uint64_t>(s->reads.Next(length), left));
    std::memcpy(buffer, s->data + s->position, give);
    Trace("  source: read of %u at %llu gives %u", length, static_cast<unsigned long long>(s->position), give);
    s->position += give;
    return give;
}

int SourceSeek(uint64_t offset, void *user)
{
    CallbackSource *s = Self(user);
    Trace("  source: seek from %llu to %llu%s", static_cast<unsigned long long>(s->position),
          static_cast<unsigned long long>(offset), s->refuse_seeks ? ", refused" : "");
    if (s->refuse_seeks || offset > s->size)
        return 0;
    s->position = offset;
    return 1;
}

uint64_t SourceCurrent(void *user)
{
    return Self(user)->position;
}

uint64_t SourceReadableEnd(void *user)
{
    return Self(user)->Readable();
}

uint64_t SourcePending(void *user)
{
    return Self(user)->Pending() ? 1 : 0;
}

int SourceAtEnd(void *user)
{
    const CallbackSource *s = Self(user);
    return !s->Pending() && s->position >= s->size ? 1 : 0;
}

const ZevoFileProcs kProcs = {
    SourceClose, SourceLength, SourceRead, SourceSeek, SourceCurrent, SourceReadableEnd, SourcePending, SourceAtEnd,
    nullptr, // flags: the host's own answer (0 with a seek)
};

// ---- one stream and what must hold for it ----------------------------------

enum class SourceKind { Memory, Callback, Arriving };

// An answer the application was handed, with what it read then: it must read
// the same until the stream is freed, whatever the stream did since.
struct HeldAnswer {
    const char *pointer;
    Bytes bytes;
};

struct Stream {
    StreamHandle handle = 0;
    FlacStream *record = nullptr;
    std::unique_ptr<CallbackSource> source; // null for a memory source
    uint32_t frame_bytes = 0;
    uint64_t delivered = 0; // over every read, for the cap
    bool at_cap = false;
    const char *name = "";
    std::vector<HeldAnswer> held;
    bool allocations_fail = false; // allocations made to fail on purpose may cost it answers
    uint64_t damage_reports = 0;   // the damage record's counts when last asked, which never fall
    uint64_t damage_filled = 0;

    Stream() = default;
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;
    ~Stream() { Free(); }

    // Every source is closed exactly once: at release, or by a creation that
    // fails.
    void Free()
    {
        if (!handle)
            return;
        for (const HeldAnswer &answer : held)
            FUZZ_CHECK(std::memcmp(answer.pointer, answer.bytes.data(), answer.bytes.size()) == 0,
                       "%s: an answer handed out changed before the stream was freed", name);
        held.clear();
        const uint64_t open_before = zevo_source_count();
        FUZZ_CHECK(zevo_stream_free(handle) != 0, "%s: free failed with %d", name, zevo_error());
        handle = 0;
        damage_reports = damage_filled = 0;
        FUZZ_CHECK(zevo_source_count() == open_before - 1, "%s: the release left its source open", name);
        if (source)
            FUZZ_CHECK(source->closes == 1, "%s: source closed %u times at release", name, source->closes);
    }
};

bool Open(Stream &stream, const Bytes &file, SourceKind kind, const WalkPlan &plan)
{
    const uint64_t open_before = zevo_source_count();
    if (kind == SourceKind::Memory) {
        stream.handle = ZEVO_FLAC_StreamCreateFile(1, file.data(), 0, file.size(), plan.flags);
    } else {
        stream.source = std::make_unique<CallbackSource>();
        CallbackSource &s = *stream.source;
        s.data = file.data();
        s.size = file.size();
        s.size_unknown = plan.size_unknown;
        s.reads = Sizes(plan.source_seed);
        s.steps = Sizes(plan.source_seed ^ 0x9E3779B9u);
        if (kind == SourceKind::Arriving) {
            s.arriving = true;
            s.Arrive();
        }
        stream.handle = ZEVO_FLAC_StreamCreateFileUser(kind == SourceKind::Arriving ? FILE_SYSTEM_BUFFER
                                                                                    : FILE_SYSTEM_NOBUFFER,
                                                       plan.flags, &kProcs, &s);
        if (kind == SourceKind::Callback && plan.unseekable)
            s.refuse_seeks = true;
    }
    stream.record = TakeLastRecord();
    Trace("%s: created %u (error %d) over %zu bytes, flags %#x", stream.name, stream.handle, zevo_error(),
          file.size(), plan.flags);
    if (!stream.handle) {
        const int32_t code = zevo_error();
        // ERR_MEMORY also without an armed failure: libFLAC refuses to
        // allocate what a damaged metadata block claims to hold.
        FUZZ_CHECK(code == ERR_UNRECOGNISED_FORMAT || code == ERR_MEMORY, "%s: creation failed with %d",
                   stream.name, code);
        FUZZ_CHECK(zevo_source_count() == open_before, "%s: a failed creation left its source open", stream.name);
        if (stream.source)
            FUZZ_CHECK(stream.source->closes == 1, "%s: failed creation closed its source %u times", stream.name,
                       stream.source->closes);
        return false;
    }
    FUZZ_CHECK(zevo_error() == ERR_NONE, "%s: creation succeeded with error %d", stream.name, zevo_error());
    Trace("%s: length %llu", stream.name,
          static_cast<unsigned long long>(zevo_stream_length(stream.handle, POS_BYTES)));
    FUZZ_CHECK(stream.record != nullptr, "%s: no decoder was initialised", stream.name);
    FUZZ_CHECK(zevo_source_count() == open_before + 1, "%s: the new stream's source is not open", stream.name);
    if (stream.source)
        FUZZ_CHECK(stream.source->closes == 0, "%s: creation closed the source it bound", stream.name);
    return true;
}

bool IsOgg(const Bytes &file)
{
    return file.size() >= 4 && std::memcmp(file.data(), "OggS", 4) == 0;
}

// What the queries answer; equal for every stream over the same bytes.
struct Answers {
    uint64_t length = 0;
    HostStreamInfo info{};
    Bytes tags;
    Bytes vendor;

    // What the first link's metadata settles: all but the length.
    bool SameMetadata(const Answers &o) const
    {
        return info.rate == o.info.rate && info.channels == o.info.channels && info.flags == o.info.flags &&
               info.type == o.info.type && info.depth == o.info.depth && tags == o.tags && vendor == o.vendor;
    }
    bool operator==(const Answers &o) const { return length == o.length && SameMetadata(o); }
};

Answers Query(Stream &stream, const Bytes &file)
{
    Answers a;
    a.length = zevo_stream_length(stream.handle, POS_BYTES);
    FUZZ_CHECK(a.length != ZEVO_FAIL64, "%s: length query failed with %d", stream.name, zevo_error());
    FUZZ_CHECK(zevo_stream_length(stream.handle, POS_BYTES + 1) == ZEVO_FAIL64 &&
                   zevo_error() == ERR_MODE_UNAVAILABLE,
               "%s: a length mode other than bytes was not refused", stream.name);

    FUZZ_CHECK(zevo_stream_info(stream.handle, &a.info) != 0, "%s: info failed", stream.name);
    FUZZ_CHECK(a.info.type == (IsOgg(file) ? STREAM_TYPE_FLAC_OGG : STREAM_TYPE_FLAC), "%s: type %#x", stream.name,
               a.info.type);
    FUZZ_CHECK(a.info.depth >= 1 && a.info.depth <= 32, "%s: depth %u", stream.name, a.info.depth);
    FUZZ_CHECK(a.info.channels >= 1 && a.info.channels <= 8 && a.info.rate > 0, "%s: %u channels at %u Hz",
               stream.name, a.info.channels, a.info.rate);
    FUZZ_CHECK(((a.info.flags & FLAG_8BIT_SAMPLES) != 0) == (a.info.depth == 8),
               "%s: 8-bit flag %#x for depth %u", stream.name, a.info.flags, a.info.depth);
    const uint32_t sample_bytes = (a.info.flags & FLAG_FLOAT_SAMPLES) ? 4 : a.info.depth == 8 ? 1 : 2;
    stream.frame_bytes = sample_bytes * a.info.channels;
    FUZZ_CHECK(a.length % stream.frame_bytes == 0, "%s: length %llu is not whole frames of %u", stream.name,
               static_cast<unsigned long long>(a.length), stream.frame_bytes);

    // The tag list: entries up to the first empty one, all of it readable.
    if (const char *tags = zevo_stream_tags(stream.handle, TAGS_VORBIS)) {
        const char *p = tags;
        while (*p)
            p += std::strlen(p) + 1;
        a.tags.assign(tags, p + 1);
    }
    if (const char *vendor = zevo_stream_tags(stream.handle, TAGS_VENDOR))
        a.vendor.assign(vendor, vendor + std::strlen(vendor) + 1);
    FUZZ_CHECK(zevo_stream_tags(stream.handle, 0x10000u) == nullptr, "%s: tags of an unknown kind", stream.name);
    Trace("%s: length %llu, %u Hz, %u channels, depth %u, flags %#x, %zu bytes of tags, vendor of %zu", stream.name,
          static_cast<unsigned long long>(a.length), a.info.rate, a.info.channels, a.info.depth, a.info.flags,
          a.tags.size(), a.vendor.size());
    return a;
}

// After the end flag: the length is what the stream delivered since its start
// or its last move (plus that move's target), and the stream procedure, called
// as the host would not, gives no byte more.
void CheckEnded(Stream &stream)
{
    const uint64_t length = zevo_stream_length(stream.handle, POS_BYTES);
    const uint64_t position = zevo_stream_position(stream.handle);
    FUZZ_CHECK(length == position, "%s: length %llu at the end, %llu delivered", stream.name,
               static_cast<unsigned long long>(length), static_cast<unsigned long long>(position));
    FUZZ_CHECK(length % stream.frame_bytes == 0, "%s: end length %llu is not whole frames of %u", stream.name,
               static_cast<unsigned long long>(length), stream.frame_bytes);
    uint8_t probe[4096];
    for (uint32_t ask : {1u, 7u, 4096u}) {
        const uint32_t result = FlacStreamProc(stream.handle, probe, ask, stream.record);
        FUZZ_CHECK(result == STREAMPROC_END, "%s: %u bytes (result %#x) after the end flag", stream.name,
                   result & ~STREAMPROC_END, result);
    }
    FUZZ_CHECK(zevo_stream_length(stream.handle, POS_BYTES) == length, "%s: the length changed after the end",
               stream.name);
}

// The pictures' count and the first few pictures, every byte of each
// readable: the record, its texts, its data.
template <typename Hold>
void HoldPictures(Stream &stream, Hold hold)
{
    const char *answer = zevo_stream_tags(stream.handle, TAGS_FLAC_PICTURES);
    if (answer == nullptr) {
        FUZZ_CHECK(stream.allocations_fail, "%s: no picture count", stream.name);
        return;
    }
    ZevoFlacPictures count;
    std::memcpy(&count, answer, sizeof count);
    FUZZ_CHECK(count.count <= ZEVOFLAC_MAX_PICTURES && count.front_cover <= count.count,
               "%s: %u pictures, the front cover at %u", stream.name, count.count, count.front_cover);
    hold(answer, sizeof count);
    FUZZ_CHECK(zevo_stream_tags(stream.handle, TAGS_FLAC_PICTURE + count.count) == nullptr,
               "%s: a picture past the count", stream.name);
    for (uint32_t i = 0; i < count.count && i < 4; i++) {
        const char *picture = zevo_stream_tags(stream.handle, TAGS_FLAC_PICTURE + i);
        if (picture == nullptr)
            continue; // not clean base64, or an allocation made to fail
        ZevoFlacPicture p;
        std::memcpy(&p, picture, sizeof p);
        FUZZ_CHECK(p.mime != nullptr && p.description != nullptr && p.from_comment <= 1,
                   "%s: picture %u without its texts", stream.name, i);
        FUZZ_CHECK(i != count.front_cover || p.type == 3, "%s: the front cover is of type %u", stream.name, p.type);
        hold(picture, sizeof p);
        hold(p.mime, std::strlen(p.mime) + 1);
        hold(p.description, std::strlen(p.description) + 1);
        if (p.data)
            hold(reinterpret_cast<const char *>(p.data), static_cast<size_t>(p.data_bytes));
    }
}

// The cue sheet, every track and index point, and their offsets in order.
template <typename Hold>
void HoldCueSheet(Stream &stream, Hold hold)
{
    const char *answer = zevo_stream_tags(stream.handle, TAGS_FLAC_CUESHEET);
    if (answer == nullptr)
        return;
    ZevoFlacCueSheet sheet;
    std::memcpy(&sheet, answer, sizeof sheet);
    FUZZ_CHECK(sheet.catalog != nullptr && sheet.is_cd <= 1 && sheet.from_text <= 1 && sheet.reserved == 0 &&
                   (sheet.track_count == 0 || sheet.tracks != nullptr),
               "%s: cue sheet of %u tracks", stream.name, sheet.track_count);
    hold(answer, sizeof sheet);
    hold(sheet.catalog, std::strlen(sheet.catalog) + 1);
    hold(reinterpret_cast<const char *>(sheet.tracks), sheet.track_count * sizeof(ZevoFlacCueTrack));
    for (uint32_t t = 0; t < sheet.track_count; t++) {
        const ZevoFlacCueTrack &track = sheet.tracks[t];
        FUZZ_CHECK(track.isrc != nullptr && track.audio <= 1 && track.pre_emphasis <= 1 &&
                       track.offset_bytes == track.offset_frames * stream.frame_bytes &&
                       track.start_bytes == track.start_frames * stream.frame_bytes,
                   "%s: cue track %u", stream.name, t);
        // A text cue sheet's index points rise over the whole disc.
        if (sheet.from_text && t > 0)
            FUZZ_CHECK(track.offset_frames > sheet.tracks[t - 1].offset_frames && track.number > 0,
                       "%s: text cue track %u does not follow the one before", stream.name, t);
        hold(track.isrc, std::strlen(track.isrc) + 1);
        if (track.title)
            hold(track.title, std::strlen(track.title) + 1);
        if (track.performer)
            hold(track.performer, std::strlen(track.performer) + 1);
        hold(reinterpret_cast<const char *>(track.indices), track.index_count * sizeof(ZevoFlacCueIndex));
        for (uint32_t i = 0; i < track.index_count; i++)
            FUZZ_CHECK(track.indices[i].position_bytes ==
                           (track.offset_frames + track.indices[i].offset_frames) * stream.frame_bytes,
                       "%s: cue track %u index %u", stream.name, t, i);
    }
}

// One application read of `ask` bytes (less near the cap); appends what came.
// Returns false once the stream has ended or reached the cap.
// The tag list, the vendor string, the link record and the damage record as
// they stand, kept with what they read. The link record tells a link the
// stream has; its position, where that link begins, is one the stream has
// passed.
void HoldAnswers(Stream &stream)
{
    auto hold = [&stream](const char *pointer, size_t bytes) {
        if (!pointer)
            return;
        for (const HeldAnswer &answer : stream.held)
            if (answer.pointer == pointer)
                return;
        stream.held.push_back(HeldAnswer{pointer, Bytes(pointer, pointer + bytes)});
    };
    if (const char *tags = zevo_stream_tags(stream.handle, TAGS_VORBIS)) {
        const char *p = tags;
        while (*p)
            p += std::strlen(p) + 1;
        hold(tags, static_cast<size_t>(p + 1 - tags));
    }
    if (const char *vendor = zevo_stream_tags(stream.handle, TAGS_VENDOR))
        hold(vendor, std::strlen(vendor) + 1);
    HoldPictures(stream, hold);
    HoldCueSheet(stream, hold);
    // A record of the plugin's own, copied; only allocations made to fail
    // excuse its absence (its storage, or the bound on what is kept).
    const auto record = [&stream](uint32_t kind, void *copy, size_t bytes, const char *what) -> const char * {
        const char *answer = zevo_stream_tags(stream.handle, kind);
        if (answer == nullptr)
            FUZZ_CHECK(stream.allocations_fail, "%s: no %s", stream.name, what);
        else
            std::memcpy(copy, answer, bytes);
        return answer;
    };
    ZevoFlacLink link;
    const char *answer = record(TAGS_FLAC_LINK, &link, sizeof link, "link record");
    if (answer == nullptr)
        return;
    FUZZ_CHECK(link.links >= 1 && link.link < link.links && link.all_known <= 1 && link.refused <= 1 &&
                   link.reserved == 0,
               "%s: link record: link %u of %u, all known %u, refused %u", stream.name, link.link, link.links,
               link.all_known, link.refused);
    FUZZ_CHECK(stream.frame_bytes == 0 || link.position % stream.frame_bytes == 0,
               "%s: a link begins at %llu, inside a sample frame", stream.name,
               static_cast<unsigned long long>(link.position));
    hold(answer, sizeof link);
    // The damage record: counts that only grow, a first damage once any.
    ZevoFlacDamage damage;
    const char *damage_answer = record(TAGS_FLAC_DAMAGE, &damage, sizeof damage, "damage record");
    if (damage_answer == nullptr)
        return;
    const uint64_t reports =
        damage.lost_sync + damage.bad_header + damage.crc_mismatch + damage.unparseable + damage.bad_metadata;
    FUZZ_CHECK(damage.size == sizeof damage && damage.first_kind <= ZEVOFLAC_DAMAGE_MISSING_FRAMES &&
                   (damage.first_kind == ZEVOFLAC_DAMAGE_NONE) == (reports == 0 && damage.filled_frames == 0) &&
                   reports >= stream.damage_reports && damage.filled_frames >= stream.damage_filled,
               "%s: damage record: size %u, first kind %u, %llu reports (%llu before), %llu frames filled (%llu before)",
               stream.name, damage.size, damage.first_kind, static_cast<unsigned long long>(reports),
               static_cast<unsigned long long>(stream.damage_reports),
               static_cast<unsigned long long>(damage.filled_frames),
               static_cast<unsigned long long>(stream.damage_filled));
    stream.damage_reports = reports;
    stream.damage_filled = damage.filled_frames;
    hold(damage_answer, sizeof damage);
}

bool ReadOnce(Stream &stream, uint32_t ask, Bytes &out)
{
    if (zevo_stream_ended(stream.handle) || stream.at_cap)
        return false;
    ask = static_cast<uint32_t>(std::min<uint64_t>(ask, kOutputCap - stream.delivered));
    const size_t at = out.size();
    out.resize(at + ask);
    const uint64_t got = zevo_stream_read(stream.handle, out.data() + at, ask);
    FUZZ_CHECK(got != ZEVO_FAIL64 && got <= ask, "%s: read of %u gave %llu", stream.name, ask,
               static_cast<unsigned long long>(got));
    out.resize(at + got);
    stream.delivered += got;
    HoldAnswers(stream);
    const bool ended = zevo_stream_ended(stream.handle) != 0;
    Trace("%s: read %u gave %llu%s, position %llu, source at %llu", stream.name, ask,
          static_cast<unsigned long long>(got), ended ? " and the end" : "",
          static_cast<unsigned long long>(zevo_stream_position(stream.handle)),
          stream.source ? static_cast<unsigned long long>(stream.source->position) : 0ull);
    if (ended)
        CheckEnded(stream);
    // Short of the ask without the end only while the source is arriving.
    const bool pending = stream.source && stream.source->Pending();
    FUZZ_CHECK(ended || got == ask || pending, "%s: %llu of %u bytes without the end, nothing pending",
               stream.name, static_cast<unsigned long long>(got), ask);
    if (stream.delivered >= kOutputCap)
        stream.at_cap = true;
    return !ended && !stream.at_cap;
}

// A move the application asks for. A failed one changes nothing the
// application can see: position, length and the end stay as they were (and
// what is delivered next is checked against a twin by the caller).
bool Move(Stream &stream, uint64_t target)
{
    const uint64_t position = zevo_stream_position(stream.handle);
    const uint64_t length = zevo_stream_length(stream.handle, POS_BYTES);
    const bool ended = zevo_stream_ended(stream.handle) != 0;
    const char *link_before = zevo_stream_tags(stream.handle, TAGS_FLAC_LINK);
    const bool moved = zevo_stream_set_position(stream.handle, target, POS_BYTES) != 0;
    const int32_t code = zevo_error();
    HoldAnswers(stream);
    Trace("%s: move to %llu of %llu %s (error %d)", stream.name, static_cast<unsigned long long>(target),
          static_cast<unsigned long long>(length), moved ? "made" : "failed", zevo_error());
    if (moved) {
        const uint64_t rounded = target - target % stream.frame_bytes;
        FUZZ_CHECK(zevo_stream_position(stream.handle) == rounded, "%s: moved to %llu, position %llu", stream.name,
                   static_cast<unsigned long long>(rounded),
                   static_cast<unsigned long long>(zevo_stream_position(stream.handle)));
        stream.at_cap = stream.delivered >= kOutputCap;
        return true;
    }
    FUZZ_CHECK(code == ERR_BAD_POSITION, "%s: failed move with %d", stream.name, code);
    FUZZ_CHECK(zevo_stream_position(stream.handle) == position, "%s: a failed move changed the position",
               stream.name);
    FUZZ_CHECK(zevo_stream_length(stream.handle, POS_BYTES) == length,
               "%s: a failed move changed the length from %llu to %llu", stream.name,
               static_cast<unsigned long long>(length),
               static_cast<unsigned long long>(zevo_stream_length(stream.handle, POS_BYTES)));
    FUZZ_CHECK((zevo_stream_ended(stream.handle) != 0) == ended, "%s: a failed move changed the end", stream.name);
    FUZZ_CHECK(stream.allocations_fail || zevo_stream_tags(stream.handle, TAGS_FLAC_LINK) == link_before,
               "%s: a failed move changed the link record", stream.name);
    if (ended)
        CheckEnded(stream);
    return false;
}

uint64_t MoveTarget(uint32_t fraction, uint64_t length, uint32_t frame_bytes)
{
    const uint64_t span = length + length / 4 + frame_bytes;
    // span x fraction / 2^32, in two halves so that nothing overflows.
    return (span >> 32) * fraction + (((span & 0xFFFFFFFFu) * fraction) >> 32);
}

void CheckSame(const Bytes &a, const Bytes &b, const char *a_name, const char *b_name, const char *when)
{
    if (a == b)
        return;
    const size_t common = std::min(a.size(), b.size());
    const size_t at = static_cast<size_t>(std::mismatch(a.begin(), a.begin() + static_cast<long>(common), b.begin()).first -
                                          a.begin());
    FUZZ_CHECK(a == b, "%s gave %zu bytes and %s %zu %s; they differ from byte %zu", a_name, a.size(), b_name,
               b.size(), when, at);
}

// ---- a lane: a stream, and its twin that makes every move but the failed --

struct Lane {
    Stream main;
    Stream twin;
    bool has_twin = false;
    bool comparable = true; // main and twin, until either diverges (Diverged, GapBlocks)
    bool dropped = false;   // main diverged at some point
    bool failed_move = false;
    unsigned gaps_at_failure = 0; // gap blocks of both when main's first move failed
    Bytes output;      // everything main delivered
    Bytes before_move; // what main delivered before its first move
    std::vector<bool> moved;
};

bool OpenLane(Lane &lane, const Bytes &file, SourceKind kind, const WalkPlan &plan)
{
    // (A failure armed for the running stream of an earlier lane may still be
    // waiting, and then strikes this creation.)
    if (plan.fail_creation >= 0)
        FlacFailAllocation(plan.fail_creation);
    lane.main.allocations_fail = plan.fail_creation >= 0 || plan.fail_running >= 0;
    const bool opened = Open(lane.main, file, kind, plan);
    FlacFailAllocation(plan.fail_running);
    if (!opened)
        return false;
    if (plan.twins) {
        FUZZ_CHECK(plan.fail_creation < 0 && plan.fail_running < 0,
                   "twins follow only walks without allocation failures");
        FUZZ_CHECK(Open(lane.twin, file, kind, plan), "%s: the same bytes opened once only", lane.twin.name);
        lane.has_twin = true;
    }
    return true;
}

// Reads main (and its twin, with the same asks) until both end or reach the
// cap, or `reads` reads have been made when non-zero. Main and twin must give
// the same bytes.
void ReadLane(Lane &lane, Sizes &asks, unsigned reads)
{
    for (unsigned n = 0; reads == 0 || n < reads; n++) {
        const uint32_t ask = asks.Next(1u << 18);
        Bytes mine, theirs;
        const bool more = ReadOnce(lane.main, ask, mine);
        if (lane.has_twin) {
            ReadOnce(lane.twin, ask, theirs);
            if (Diverged(lane.main.record) || Diverged(lane.twin.record))
                lane.comparable = false;
            // A gap filled (or not) after a failed move: see GapBlocks.
            if (lane.failed_move &&
                GapBlocks(lane.main.record) + GapBlocks(lane.twin.record) != lane.gaps_at_failure)
                lane.comparable = false;
            if (lane.comparable) {
                CheckSame(mine, theirs, lane.main.name, lane.twin.name, "for the same read");
                FUZZ_CHECK((zevo_stream_ended(lane.main.handle) != 0) ==
                               (zevo_stream_ended(lane.twin.handle) != 0),
                           "%s and its twin disagree about the end", lane.main.name);
            }
        }
        lane.output.insert(lane.output.end(), mine.begin(), mine.end());
        if (!more)
            break;
    }
}

void MoveLane(Lane &lane, uint64_t target)
{
    const bool moved = Move(lane.main, target);
    lane.moved.push_back(moved);
    if (!moved && !lane.failed_move && lane.has_twin) {
        lane.failed_move = true;
        lane.gaps_at_failure = GapBlocks(lane.main.record) + GapBlocks(lane.twin.record);
    }
    if (moved && lane.has_twin && lane.comparable) {
        // The twin made every successful move and no failed one; the same
        // move from there must succeed too.
        FUZZ_CHECK(Move(lane.twin, target), "%s: a move made by the stream failed on its twin", lane.twin.name);
    }
}

} // namespace

WalkPlan TakePlan(FuzzedDataProvider &input)
{
    WalkPlan plan;
    const uint8_t form = input.ConsumeIntegral<uint8_t>();
    plan.flags = (form & 1) ? FLAG_FLOAT_SAMPLES : 0;
    // Bits the host keeps for itself; the plugin passes them on untouched.
    if (form & 2)
        plan.flags |= 0x4u;
    plan.unseekable = (form & 4) != 0;
    // The plugin's own: pictures of a source that cannot move read at creation.
    if (form & 64)
        plan.flags |= ZEVOFLAC_KEEP_PICTURES;
    plan.size_unknown = (form & 8) != 0;
    plan.reads_per_move = (form >> 4) & 3u;
    plan.read_seed = input.ConsumeIntegral<uint32_t>();
    plan.source_seed = input.ConsumeIntegral<uint32_t>();
    const unsigned moves = input.ConsumeIntegralInRange<unsigned>(0, 4);
    for (unsigned i = 0; i < moves; i++)
        plan.moves.push_back(input.ConsumeIntegral<uint32_t>());
    return plan;
}

// An Ogg input whose pages (as libogg finds them, checksums and all) follow
// one another from its first byte, the last one perhaps cut short. Where they
// do not, a source whose links are met as they come (a live or arriving one,
// whose page scanner follows the page headers it hands libFLAC and checks
// only the checksums of pages that would begin a link) and one whose links
// are found at creation (by pages whose checksums hold) may see different
// links in the same bytes, and so take or refuse them differently.
bool OggPagesFollowOneAnother(const Bytes &file)
{
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char *buffer = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
    bool clean = buffer != nullptr;
    if (clean) {
        std::memcpy(buffer, file.data(), file.size());
        ogg_sync_wrote(&sync, static_cast<long>(file.size()));
        ogg_page page;
        long got;
        while ((got = ogg_sync_pageseek(&sync, &page)) > 0) {
        }
        clean = got == 0; // a negative answer skipped bytes that are no page
    }
    ogg_sync_clear(&sync);
    return clean;
}

// Whether a first page (BOS) opens a serial number that an earlier first page
// opened: links met as they come take it for the start of a new link (a live
// stream begun anew), finding the links at creation goes by serial numbers
// and takes it for part of the link it is in.
bool ReopensASerial(const Bytes &file)
{
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char *buffer = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
    bool reopens = false;
    if (buffer != nullptr) {
        std::memcpy(buffer, file.data(), file.size());
        ogg_sync_wrote(&sync, static_cast<long>(file.size()));
        std::vector<int> opened;
        ogg_page page;
        long got;
        while (!reopens && (got = ogg_sync_pageseek(&sync, &page)) != 0) {
            if (got < 0 || !ogg_page_bos(&page))
                continue;
            const int serial = ogg_page_serialno(&page);
            reopens = std::find(opened.begin(), opened.end(), serial) != opened.end();
            opened.push_back(serial);
        }
    }
    ogg_sync_clear(&sync);
    return reopens;
}

// An Ogg source whose links were found at creation knows the length they add
// up to; one whose links are met as they come knows only its first link's
// until it reaches the next (fuzz/regressions/ogg-chained-arriving-length, and
// ogg-truncated-page-holds-links, where the search at creation took pages
// inside a page cut short for links).
bool LengthsComparable(const Stream &a, const Stream &b)
{
    auto several_found = [](const Stream &s) { return s.record->chain.links_known && s.record->chain.link_count > 1; };
    return several_found(a) == several_found(b);
}

void WalkWhole(const Bytes &file, const WalkPlan &plan)
{
    const uint64_t open_at_start = zevo_source_count();
    FlacFailAllocation(-1);
    Trace("plan: flags %#x%s%s, %zu moves, %u reads after each, failing allocation %ld at creation, %ld later",
          plan.flags, plan.unseekable ? ", callback source refusing moves" : "",
          plan.size_unknown ? ", size unknown" : "", plan.moves.size(), plan.reads_per_move, plan.fail_creation,
          plan.fail_running);
    // libFLAC's seek needs the source's size; without it every move fails.
    const bool callback_seekable = !plan.unseekable && !plan.size_unknown;
    {
        Lane memory, callback;
        memory.main.name = "memory source";
        memory.twin.name = "memory twin";
        callback.main.name = plan.unseekable ? "callback source refusing moves" : "callback source";
        callback.twin.name = "callback twin";

        // A memory source needs a length; an empty input opens no source.
        const bool have_memory = !file.empty() && OpenLane(memory, file, SourceKind::Memory, plan);
        const bool have_callback = OpenLane(callback, file, SourceKind::Callback, plan);
        // Both see the same bytes: both are made or neither, unless an
        // allocation failed on purpose (fuzz/regressions/ogg-size-unknown-refused
        // was an Ogg source of unknown size refused where the same bytes of
        // known size were taken).
        const bool failing = plan.fail_creation >= 0 || plan.fail_running >= 0;
        const bool same_links =
            !IsOgg(file) || !plan.size_unknown || (OggPagesFollowOneAnother(file) && !ReopensASerial(file));
        if (!failing && !file.empty() && same_links)
            FUZZ_CHECK(have_memory == have_callback, "memory source %s, callback source %s",
                       have_memory ? "made" : "refused", have_callback ? "made" : "refused");

        Lane *lanes[] = {have_memory ? &memory : nullptr, have_callback ? &callback : nullptr};
        Answers answers[2];
        for (int i = 0; i < 2; i++) {
            if (!lanes[i])
                continue;
            answers[i] = Query(lanes[i]->main, file);
            if (lanes[i]->has_twin)
                FUZZ_CHECK(Query(lanes[i]->twin, file) == answers[i], "%s: queries differ from its twin's",
                           lanes[i]->main.name);
        }
        // A failed allocation may cost one stream its tags or vendor string.
        if (lanes[0] && lanes[1] && !failing)
            FUZZ_CHECK(answers[0].SameMetadata(answers[1]) &&
                           (!LengthsComparable(memory.main, callback.main) || answers[0].length == answers[1].length),
                       "the two sources' queries differ: lengths %llu and %llu",
                       static_cast<unsigned long long>(answers[0].length),
                       static_cast<unsigned long long>(answers[1].length));

        for (int i = 0; i < 2; i++) {
            Lane *lane = lanes[i];
            if (!lane)
                continue;
            Sizes asks(plan.read_seed);
            ReadLane(*lane, asks, 0);
            lane->before_move = lane->output;
            for (uint32_t fraction : plan.moves) {
                // The length is taken now: after the end it is exact.
                const uint64_t length = zevo_stream_length(lane->main.handle, POS_BYTES);
                MoveLane(*lane, MoveTarget(fraction, length, lane->main.frame_bytes));
                ReadLane(*lane, asks, plan.reads_per_move);
            }
            lane->dropped = Diverged(lane->main.record);
            lane->main.Free();
            lane->twin.Free();
        }

        // The sizes a source's reads come in change nothing: over the same
        // bytes both sources give the same audio, and the same audio after
        // the same moves. (A source that refuses to move gives less on
        // damaged input: libFLAC seeks back to resynchronise after a frame
        // that fails its check.)
        if (lanes[0] && lanes[1] && !failing && callback_seekable && !memory.dropped && !callback.dropped) {
            CheckSame(memory.before_move, callback.before_move, memory.main.name, callback.main.name,
                      "before any move");
            // libFLAC's own seek over a file cut short can succeed or fail
            // with the sizes of the reads (the kept input
            // fuzz/regressions/seek-follows-read-sizes); where every move
            // fared alike, so must the audio.
            if (memory.moved == callback.moved)
                CheckSame(memory.output, callback.output, memory.main.name, callback.main.name, "in all");
        }
    }
    FlacFailAllocation(-1);
    FUZZ_CHECK(zevo_source_count() == open_at_start, "%llu sources left open",
               static_cast<unsigned long long>(zevo_source_count() - open_at_start));
}

void WalkArriving(const Bytes &file, const WalkPlan &plan)
{
    const uint64_t open_at_start = zevo_source_count();
    {
        Stream whole, arriving;
        whole.name = "memory source";
        arriving.name = "arriving source";
        // An Ogg source still arriving meets its links as they come, and the
        // same bytes whole have them found at creation; both take the same
        // bytes, unless the pages are damaged (OggPagesFollowOneAnother;
        // fuzz/regressions/ogg-arriving-refused and ogg-noise-taken-for-a-link
        // differed over whole pages, and ogg-damaged-pages-links-differ is
        // one with damaged pages).
        const bool same_links = !IsOgg(file) || (OggPagesFollowOneAnother(file) && !ReopensASerial(file));
        if (file.empty() || !Open(whole, file, SourceKind::Memory, plan)) {
            Open(arriving, file, SourceKind::Arriving, plan);
            if (same_links)
                FUZZ_CHECK(arriving.handle == 0, "an arriving source was taken, the same bytes whole were not");
            return;
        }
        const bool opened = Open(arriving, file, SourceKind::Arriving, plan);
        if (!opened && !same_links)
            return;
        FUZZ_CHECK(opened, "an arriving source was refused, the same bytes whole were not");
        // Every query is settled by the metadata, which has arrived by the
        // time creation returns, and the length by the links known then.
        Answers whole_answers = Query(whole, file);
        Answers arriving_answers = Query(arriving, file);
        FUZZ_CHECK(whole_answers.SameMetadata(arriving_answers) &&
                       (!LengthsComparable(whole, arriving) || whole_answers.length == arriving_answers.length),
                   "queries differ between the arriving and the whole source: lengths %llu and %llu",
                   static_cast<unsigned long long>(whole_answers.length),
                   static_cast<unsigned long long>(arriving_answers.length));

        Bytes expected;
        while (ReadOnce(whole, 1u << 18, expected)) {
        }

        Bytes got;
        Sizes asks(plan.read_seed);
        for (;;) {
            const uint64_t before = got.size();
            const bool more = ReadOnce(arriving, asks.Next(1u << 18), got);
            if (!more)
                break;
            // A short read: nothing more readable for now. Let more arrive;
            // once everything has, a read must make progress.
            if (!arriving.source->Arrive())
                FUZZ_CHECK(got.size() > before || zevo_stream_ended(arriving.handle),
                           "no progress with everything arrived");
        }
        if (same_links && !Diverged(whole.record) && !Diverged(arriving.record)) {
            CheckSame(expected, got, whole.name, arriving.name, "read to the end");
            FUZZ_CHECK(zevo_stream_ended(whole.handle) == zevo_stream_ended(arriving.handle),
                       "one source ended, the other did not");
            FUZZ_CHECK(zevo_stream_length(whole.handle, POS_BYTES) ==
                           zevo_stream_length(arriving.handle, POS_BYTES),
                       "lengths differ after reading to the end");
        }
    }
    FUZZ_CHECK(zevo_source_count() == open_at_start, "%llu sources left open",
               static_cast<unsigned long long>(zevo_source_count() - open_at_start));
}

} // namespace fuzz
