// The cue sheet of the link being played, made into its record while the
// metadata is read: from a CUESHEET block, or, when the link has none, from a
// text cue sheet in a CUESHEET comment. The record is one block of storage:
// the sheet, its tracks, their index points, then the texts.
#include "decode/flac_stream.h"
#include "decode/pictures.h"

#include <string.h>
#include <strings.h>

namespace {

// Lays the record out in one block: first counted (block null), then written.
class CueWriter {
public:
    // Sizes counted by a first pass over the same calls.
    void Size(uint32_t tracks, uint32_t indices, size_t text_bytes)
    {
        tracks_ = tracks;
        indices_ = indices;
        text_bytes_ = text_bytes;
    }

    bool Allocate()
    {
        const size_t bytes = sizeof(ZevoFlacCueSheet) + tracks_ * sizeof(ZevoFlacCueTrack) +
                             indices_ * sizeof(ZevoFlacCueIndex) + text_bytes_;
        sheet_ = static_cast<ZevoFlacCueSheet *>(FlacAnswerAlloc(bytes));
        if (!sheet_)
            return false;
        memset(sheet_, 0, bytes);
        track_ = reinterpret_cast<ZevoFlacCueTrack *>(sheet_ + 1);
        index_ = reinterpret_cast<ZevoFlacCueIndex *>(track_ + tracks_);
        text_ = reinterpret_cast<char *>(index_ + indices_);
        sheet_->tracks = track_;
        return true;
    }

    bool counting() const { return sheet_ == nullptr; }
    ZevoFlacCueSheet *sheet() { return sheet_; }

    // A text of `n` bytes up to its first NUL, NUL-terminated; null for a
    // null one.
    const char *Text(const char *text, size_t n)
    {
        if (!text)
            return nullptr;
        n = strnlen(text, n);
        counted_text_ += n + 1;
        if (counting())
            return nullptr;
        char *at = text_;
        memcpy(at, text, n);
        at[n] = 0;
        text_ += n + 1;
        return at;
    }

    ZevoFlacCueTrack *Track()
    {
        counted_tracks_++;
        if (counting())
            return nullptr;
        sheet_->track_count++;
        ZevoFlacCueTrack *track = track_++;
        track->indices = index_;
        return track;
    }

    // An index point of the track last begun.
    void Index(ZevoFlacCueTrack *track, uint32_t number, uint64_t offset_frames)
    {
        counted_indices_++;
        if (counting())
            return;
        ZevoFlacCueIndex *index = index_++;
        index->number = number;
        index->offset_frames = offset_frames;
        track->index_count++;
        if (number == 1)
            track->start_frames = track->offset_frames + offset_frames;
    }

    // After the first pass: the sizes it counted.
    void TakeCounts() { Size(counted_tracks_, counted_indices_, counted_text_); }

private:
    ZevoFlacCueSheet *sheet_ = nullptr;
    ZevoFlacCueTrack *track_ = nullptr;
    ZevoFlacCueIndex *index_ = nullptr;
    char *text_ = nullptr;
    uint32_t tracks_ = 0, indices_ = 0;
    size_t text_bytes_ = 0;
    uint32_t counted_tracks_ = 0, counted_indices_ = 0;
    size_t counted_text_ = 0;
};

void WriteBlock(CueWriter &writer, const FLAC__StreamMetadata_CueSheet &block)
{
    const char *catalog = writer.Text(block.media_catalog_number, sizeof block.media_catalog_number - 1);
    if (!writer.counting()) {
        ZevoFlacCueSheet *sheet = writer.sheet();
        sheet->catalog = catalog;
        sheet->lead_in_frames = block.lead_in;
        sheet->is_cd = block.is_cd ? 1u : 0u;
    }
    for (uint32_t t = 0; t < block.num_tracks; t++) {
        const FLAC__StreamMetadata_CueSheet_Track &from = block.tracks[t];
        ZevoFlacCueTrack *track = writer.Track();
        const char *isrc = writer.Text(from.isrc, sizeof from.isrc - 1);
        if (track) {
            track->number = from.number;
            track->offset_frames = from.offset;
            track->start_frames = from.offset;
            track->isrc = isrc;
            track->audio = from.type == 0 ? 1u : 0u;
            track->pre_emphasis = from.pre_emphasis ? 1u : 0u;
        }
        for (uint32_t i = 0; i < from.num_indices; i++)
            writer.Index(track, from.indices[i].number, from.indices[i].offset);
    }
}

// What a text cue sheet tells, written into the record: the parser's calls go
// to this, once counting and once writing.
struct TextBuild {
    CueWriter *writer;
    ZevoFlacCueTrack *track; // the track whose index points come now
    bool is_cd;
};

TextBuild *Build(void *context)
{
    return static_cast<TextBuild *>(context);
}

void TextDisc(void *context, const char *catalog, size_t catalog_bytes, const char *title, size_t title_bytes,
              const char *performer, size_t performer_bytes)
{
    CueWriter &writer = *Build(context)->writer;
    const char *catalog_copy = writer.Text(catalog ? catalog : "", catalog ? catalog_bytes : 0);
    const char *title_copy = writer.Text(title, title_bytes);
    const char *performer_copy = writer.Text(performer, performer_bytes);
    if (ZevoFlacCueSheet *sheet = writer.sheet()) {
        sheet->catalog = catalog_copy;
        sheet->title = title_copy;
        sheet->performer = performer_copy;
        sheet->from_text = 1;
        // As flac records a CD's cue sheet: two seconds of lead-in.
        sheet->is_cd = Build(context)->is_cd ? 1u : 0u;
        sheet->lead_in_frames = Build(context)->is_cd ? 88200u : 0u;
    }
}

void TextTrack(void *context, uint32_t number, bool audio, bool pre_emphasis, const char *isrc, const char *title,
               size_t title_bytes, const char *performer, size_t performer_bytes)
{
    TextBuild *build = Build(context);
    CueWriter &writer = *build->writer;
    ZevoFlacCueTrack *track = writer.Track();
    const char *isrc_copy = writer.Text(isrc ? isrc : "", isrc ? 12 : 0);
    const char *title_copy = writer.Text(title, title_bytes);
    const char *performer_copy = writer.Text(performer, performer_bytes);
    build->track = track;
    if (track) {
        track->number = number;
        track->audio = audio ? 1u : 0u;
        track->pre_emphasis = pre_emphasis ? 1u : 0u;
        track->isrc = isrc_copy;
        track->title = title_copy;
        track->performer = performer_copy;
        track->offset_frames = UINT64_MAX; // set by its first index point
    }
}

void TextIndex(void *context, uint32_t number, uint64_t frame)
{
    TextBuild *build = Build(context);
    ZevoFlacCueTrack *track = build->track;
    if (track && track->offset_frames == UINT64_MAX)
        track->offset_frames = track->start_frames = frame;
    build->writer->Index(track, number, track ? frame - track->offset_frames : 0);
}

// The lead-out FLAC ends every cue sheet with: where the audio ends.
void LeadOut(CueWriter &writer, bool is_cd, uint64_t total_frames)
{
    ZevoFlacCueTrack *track = writer.Track();
    const char *isrc = writer.Text("", 0);
    if (track) {
        track->number = is_cd ? 170u : 255u;
        track->offset_frames = track->start_frames = total_frames;
        track->isrc = isrc;
        track->audio = 1;
    }
}

// A comment "CUESHEET=..." of the tag list, its text and length; null when
// there is none.
const char *CueComment(const char *tags, size_t *bytes)
{
    static const char kField[] = "CUESHEET=";
    for (const char *tag = tags; tag && *tag; tag += strlen(tag) + 1) {
        if (strncasecmp(tag, kField, sizeof kField - 1) == 0) {
            *bytes = strlen(tag) - (sizeof kField - 1);
            return tag + sizeof kField - 1;
        }
    }
    return nullptr;
}

} // namespace

void FlacCaptureCueBlock(FlacStream *stream, const FLAC__StreamMetadata_CueSheet &block)
{
    CueWriter writer;
    WriteBlock(writer, block);
    writer.TakeCounts();
    if (!writer.Allocate())
        return;
    WriteBlock(writer, block);
    FlacLeaveCueSheet(stream);
    stream->cue.sheet = writer.sheet();
    stream->cue.from_block = 1;
}

void FlacCaptureCueText(FlacStream *stream)
{
    if (stream->cue.from_block || stream->cue.text_read)
        return;
    stream->cue.text_read = 1;
    size_t bytes = 0;
    const char *text = CueComment(stream->tags, &bytes);
    if (!text)
        return;
    const FLAC__StreamMetadata_StreamInfo &info = stream->info;
    CueWriter writer;
    TextBuild build{&writer, nullptr, info.sample_rate == 44100};
    const FlacCueTextSink sink{&build, TextDisc, TextTrack, TextIndex};
    if (!FlacParseCueText(text, bytes, info.sample_rate, info.total_samples, sink))
        return;
    if (info.total_samples != 0)
        LeadOut(writer, build.is_cd, info.total_samples);
    writer.TakeCounts();
    if (!writer.Allocate())
        return;
    build.track = nullptr;
    FlacParseCueText(text, bytes, info.sample_rate, info.total_samples, sink);
    if (info.total_samples != 0)
        LeadOut(writer, build.is_cd, info.total_samples);
    stream->cue.sheet = writer.sheet();
}

void FlacLeaveCueSheet(FlacStream *stream)
{
    FlacAnswerFree(stream->cue.sheet);
    stream->cue = FlacCue{};
}
