/*
 * libzevoflac: FLAC and Ogg FLAC decoding for the libzevo host library.
 *
 * The creators take the arguments of the host's matching open operation, less
 * its final constant 1 (see zevo_host.h for their meaning), have the host open
 * the source and make a stream over it. Each returns the stream's handle, or 0
 * with the cause in the host's error code:
 *   ERR_HOST_VERSION         the host is not version 2.4 (the source is not opened)
 *   ERR_UNRECOGNISED_FORMAT  neither native FLAC ("fLaC") nor Ogg FLAC ("OggS"),
 *                            or the metadata cannot be read
 *   ERR_MEMORY               the stream's storage could not be had
 *   anything the host's open or stream creation reported
 * On failure the creator closes the source it had opened.
 *
 * Flag word: the bits of CREATE_FLAGS_MASK pass on to the stream;
 * FLAG_FLOAT_SAMPLES asks for 32-bit float output. Without it 8-bit sources
 * play as 8-bit unsigned samples and every other depth as 16-bit signed.
 * ZEVOFLAC_KEEP_PICTURES (below) is the plugin's own.
 */
#ifndef ZEVOFLAC_H
#define ZEVOFLAC_H

#include "zevo_host.h"

#ifdef __cplusplus
extern "C" {
#endif

#define STREAM_TYPE_FLAC     0x10900u /* native FLAC */
#define STREAM_TYPE_FLAC_OGG 0x10901u /* FLAC in Ogg */

/* The plugin's version word, as its format table reports it: major and minor
 * version in the high half, as the host's word has them, and the release
 * within that line in the low half. 0x02040002 is version 2.4.2. */
#define ZEVOFLAC_VERSION_WORD 0x02040002u

ZEVO_EXPORT StreamHandle ZEVO_FLAC_StreamCreateFile(uint32_t mem, const void *file, uint64_t offset,
                                                    uint64_t length, uint32_t flags);
ZEVO_EXPORT StreamHandle ZEVO_FLAC_StreamCreateURL(const char *url, uint64_t offset, uint32_t flags);
ZEVO_EXPORT StreamHandle ZEVO_FLAC_StreamCreateFileUser(uint32_t system, uint32_t flags,
                                                        const ZevoFileProcs *procs, void *user);

/* ---- Answers of the plugin's own to the tag query --------------------------
 *
 * A host hands every tag query it does not answer itself to the plugin (the
 * tags slot of the stream's operations table) with the kind the application
 * gave, so the plugin answers kinds of its own beside TAGS_VORBIS and
 * TAGS_VENDOR. Each carries the plugin's type code STREAM_TYPE_FLAC in its
 * high bits: the host's own kinds are small numbers (TAGS_VORBIS 2,
 * TAGS_VENDOR 9), and a kind made of a plugin's type code belongs to the
 * plugin whose format table announces that code, so neither a host kind nor
 * another plugin's kind is one of these. A host never asks for them unasked.
 * Any other kind answers null.
 *
 * Every answer (the tag list, the vendor string, and each record below)
 * belongs to the stream and stays valid and unchanged until the stream is
 * freed: do not free or write it. An answer that would now read otherwise
 * (the link record after the stream has gone into another link, the tags of
 * the link now being played) is a new one; asking again when nothing has
 * changed gives the same pointer. What the stream keeps for answers already
 * handed out is bounded: the tags of the first 256 links, and 4 MiB of
 * everything else (link and damage records, and the tags of later links of
 * a live stream, some twenty thousand track changes of ordinary radio tags);
 * once that is spent, a query that would need a new answer gets null.
 */
#define ZEVOFLAC_TAGS_BASE (STREAM_TYPE_FLAC << 12) /* 0x10900000 */

/* The link being played, for chained Ogg sources (files joined end to end,
 * internet radio starting a new stream at every track change); a native FLAC
 * stream or an Ogg one of a single link answers link 0 of 1. Ask after a read
 * or a move, as for the length: `changes` tells that the stream has gone into
 * another link since the last answer, and the tag query then gives that
 * link's tags. */
#define TAGS_FLAC_LINK (ZEVOFLAC_TAGS_BASE + 1u)

typedef struct ZevoFlacLink {
    uint32_t link;           /* the link being played, counted from 0 in the order played */
    uint32_t links;          /* the links known so far, the one being played among them */
    uint32_t all_known;      /* 1 when those are all the source holds (found when the stream was
                                made); 0 while links are met as they come (live streams, sources
                                that cannot move, a download still arriving) */
    uint32_t changes;        /* times the stream has gone into another link, playing on or moving */
    uint64_t position;       /* output byte position at which the link being played begins */
    uint64_t source_offset;  /* source offset at which its data begins */
    uint32_t refused;        /* 1 when the stream has ended at a link it cannot carry (another
                                sample rate, channel count or depth, or not FLAC); a move clears it,
                                and the stream plays up to that link again */
    uint32_t reserved;       /* 0 */
    uint64_t refused_offset; /* source offset at which that link begins, once known (0 for none):
                                the rest of the source from there can be opened as a stream of
                                its own, e.g. ZEVO_FLAC_StreamCreateFile(0, path, refused_offset,
                                0, flags) */
} ZevoFlacLink;

/* ---- Damage -------------------------------------------------------------
 *
 * The damage the stream has met since it was made: libFLAC's reports of
 * damaged data by kind, and the sample frames it made up in their place. The
 * stream plays on through damage as libFLAC resynchronises, so a stream can
 * play to its end, its length right, with some of its audio replaced by
 * silence; this record is how an application learns of it (and `flac -t`
 * fails such a file). Ask at any time: after a read, at the end.
 *
 * Counts only grow over the stream's life: a move does not reset them, and
 * data decoded again after a move back is counted again. libFLAC reports
 * nothing while it seeks, so a move itself adds nothing, whether it lands or
 * fails in damaged data; what the decoding after it meets is counted as
 * ever. Reports made while the metadata is read count too (bad_metadata, at
 * creation or on entering a link of a chained source).
 *
 * Where libFLAC cannot decode audio it puts silence of the same length in
 * its place, so that every later sample keeps its place: for frames missing
 * from the sample numbering (cut out, or lost with an Ogg page whose
 * checksum failed, which libFLAC drops without a report), and for a frame
 * whose CRC does not match (libFLAC 1.4 drops it and fills the gap it
 * leaves; earlier versions deliver it as silence). filled_frames counts those
 * sample frames. Bytes between Ogg pages are passed over without a report
 * and lose nothing, so they count as no damage. A stream is undamaged when
 * every count is 0.
 *
 * Later versions of the plugin only add fields after these; `size` says how
 * many bytes of the record this plugin fills, so read a field only when size
 * reaches past it. */
#define TAGS_FLAC_DAMAGE (ZEVOFLAC_TAGS_BASE + 2u)

/* What the first report or gap was (ZevoFlacDamage.first_kind). */
#define ZEVOFLAC_DAMAGE_NONE           0u /* no damage met */
#define ZEVOFLAC_DAMAGE_LOST_SYNC      1u /* libFLAC's FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC */
#define ZEVOFLAC_DAMAGE_BAD_HEADER     2u /* ..._BAD_HEADER */
#define ZEVOFLAC_DAMAGE_CRC_MISMATCH   3u /* ..._FRAME_CRC_MISMATCH */
#define ZEVOFLAC_DAMAGE_UNPARSEABLE    4u /* ..._UNPARSEABLE_STREAM */
#define ZEVOFLAC_DAMAGE_BAD_METADATA   5u /* ..._BAD_METADATA */
#define ZEVOFLAC_DAMAGE_MISSING_FRAMES 6u /* a gap filled with silence, no report before it */

typedef struct ZevoFlacDamage {
    uint32_t size;               /* bytes of this record the plugin fills: sizeof (ZevoFlacDamage) */
    uint32_t first_kind;         /* ZEVOFLAC_DAMAGE_*: what was met first */
    uint64_t lost_sync;          /* reports of each kind, as libFLAC's error callback gives them */
    uint64_t bad_header;
    uint64_t crc_mismatch;
    uint64_t unparseable;
    uint64_t bad_metadata;
    uint64_t filled_frames;      /* sample frames of silence delivered in place of lost audio */
    uint64_t first_frame;        /* output sample frame at which the stream stood when the first
                                    damage was met: the first frame not yet delivered, where the
                                    damaged or missing audio begins (0 for damage met while the
                                    metadata was read at creation); valid when first_kind is not 0 */
} ZevoFlacDamage;

/* ---- Pictures -------------------------------------------------------------
 *
 * Cover art and the other pictures a file carries: every PICTURE metadata
 * block, in stream order, then every base64 METADATA_BLOCK_PICTURE Vorbis
 * comment (as players also accept), in comment order. For a chained Ogg
 * source they are those of the link being played, as its tags are. A block
 * or comment that does not hold a whole picture (the lengths in it do not
 * add up to its size) is not counted; a comment whose base64 turns out not
 * to be clean when its picture is read answers null.
 *
 * Opening a stream reads no picture into memory: the plugin notes where each
 * one lies while it reads the metadata, and reads a picture from the source
 * when it is first asked for, moving the source there and back between two
 * decoder reads, so that playback goes on unchanged. A source that cannot be
 * read again there (one that cannot move, a live stream, one still arriving
 * when the stream is made) gives each picture's record with a null `data`,
 * unless the stream was created with ZEVOFLAC_KEEP_PICTURES: then such a
 * source's pictures are copied as the metadata is read, and kept until the
 * stream is freed (a source that can be read again reads them when asked for
 * all the same). Memory held for pictures is that of the pictures asked for,
 * and all of a kept source's.
 */

/* Creation flag of the plugin's own: keep the pictures of a source that
 * cannot be read again. It lies outside CREATE_FLAGS_MASK, so the plugin
 * never hands it on to the host stream, and among the low bits, which tell
 * how samples are made rather than where a source comes from, so a host's
 * open has no use for it; the plugin takes 0x1 and 0x100000 in other words
 * (FLAG_8BIT_SAMPLES, FILE_FLAG_STREAM) and leaves them alone. */
#define ZEVOFLAC_KEEP_PICTURES 0x20u

/* The number of pictures (ZevoFlacPictures). */
#define TAGS_FLAC_PICTURES (ZEVOFLAC_TAGS_BASE + 3u)
/* Picture i, counted from 0 (ZevoFlacPicture), for i below the count. The
 * pictures take a range of kinds of their own, 0x10910000 to 0x1091FFFF: past
 * the plugin's single kinds (the base plus a small number, which can grow up
 * to 0xFFFF without meeting it) and still inside the kinds made of the
 * plugin's own type codes (0x109xx, as STREAM_TYPE_FLAC and
 * STREAM_TYPE_FLAC_OGG), which no host or other plugin kind falls in. Files
 * carry a handful of pictures; those past the 65,536th are not counted. */
#define TAGS_FLAC_PICTURE (ZEVOFLAC_TAGS_BASE + 0x10000u)
#define ZEVOFLAC_MAX_PICTURES 0x10000u

typedef struct ZevoFlacPictures {
    uint32_t count;       /* pictures of the link being played */
    uint32_t front_cover; /* the index of the first front cover (type 3), or count when none */
} ZevoFlacPictures;

typedef struct ZevoFlacPicture {
    uint32_t type;            /* the ID3v2 APIC picture type: 0 other, 1 file icon, 2 other file icon,
                                 3 front cover, 4 back cover, 5 leaflet page, 6 media, 7 lead artist,
                                 8 artist, 9 conductor, 10 band, 11 composer, 12 lyricist,
                                 13 recording location, 14 during recording, 15 during performance,
                                 16 screen capture, 17 bright coloured fish, 18 illustration,
                                 19 band logotype, 20 publisher logotype */
    uint32_t width;           /* in pixels, as the file says (0 when it does not) */
    uint32_t height;
    uint32_t depth;           /* bits per pixel */
    uint32_t colors;          /* colours of an indexed picture (GIF), 0 for others */
    uint32_t from_comment;    /* 1 for a METADATA_BLOCK_PICTURE comment, 0 for a PICTURE block */
    const char *mime;         /* the MIME type ("image/png"; "-->" when data is a URL), never null */
    const char *description;  /* UTF-8, "" when none; never null. Both are cut at a NUL they hold */
    uint64_t data_bytes;      /* the length of the picture's data */
    const unsigned char *data; /* data_bytes bytes of it; null when they cannot be had (see above) */
} ZevoFlacPicture;

/* ---- Cue sheets -----------------------------------------------------------
 *
 * The tracks of a whole-disc rip: the CUESHEET metadata block, or, when the
 * link has none, a cue sheet stored as text in a CUESHEET Vorbis comment (as
 * rippers do), parsed strictly into the same record with each track's TITLE
 * and PERFORMER. A text cue sheet that is not well formed gives no record:
 * every line must be a known command with its arguments in range, tracks
 * numbered upwards, each with an INDEX 01, index times rising and within the
 * stream. Times in text (MM:SS:FF, 75 frames a second) become sample frames
 * at the stream's rate.
 *
 * Offsets count sample frames from the start of the link's audio, as FLAC's
 * CUESHEET does; each comes with its output byte position in the stream's
 * form, so that ZEVO stream moves reach a track directly:
 * zevo_stream_set_position(handle, track->start_bytes, POS_BYTES) plays
 * from the track's INDEX 01. (For a chained Ogg source the positions are the
 * link's: add ZevoFlacLink.position.) */
#define TAGS_FLAC_CUESHEET (ZEVOFLAC_TAGS_BASE + 4u)

typedef struct ZevoFlacCueIndex {
    uint64_t offset_frames;  /* from the track's offset, as the cue sheet stores it */
    uint64_t position_bytes; /* from the start: (track offset + offset_frames) x bytes per frame */
    uint32_t number;         /* 0 for the pre-gap, 1 where the track begins, up to 99 */
    uint32_t reserved;       /* 0 */
} ZevoFlacCueIndex;

typedef struct ZevoFlacCueTrack {
    uint64_t offset_frames;  /* where the track's first index point lies, from the start */
    uint64_t offset_bytes;
    uint64_t start_frames;   /* where the track plays from: its INDEX 01, or offset_frames
                                when it has none (the lead-out) */
    uint64_t start_bytes;
    const char *isrc;        /* the 12-character ISRC, "" when none; never null */
    const char *title;       /* from a text cue sheet; null when it gives none */
    const char *performer;   /* likewise */
    const ZevoFlacCueIndex *indices; /* index_count of them, in order */
    uint32_t number;         /* 1 to 99 on a CD; the lead-out is the last track, 170 on a CD
                                and 255 otherwise */
    uint32_t audio;          /* 1 for an audio track, 0 for data */
    uint32_t pre_emphasis;   /* 1 when recorded with pre-emphasis */
    uint32_t index_count;
} ZevoFlacCueTrack;

typedef struct ZevoFlacCueSheet {
    const char *catalog;     /* the media catalogue number (UPC/EAN), "" when none; never null */
    const char *title;       /* the disc's TITLE from a text cue sheet; null otherwise */
    const char *performer;   /* its PERFORMER; likewise */
    const ZevoFlacCueTrack *tracks; /* track_count of them, the lead-out last */
    uint64_t lead_in_frames; /* sample frames of lead-in (CD: 88200 and more), 0 when not a CD */
    uint32_t is_cd;          /* 1 when the cue sheet is that of a CD */
    uint32_t track_count;    /* the lead-out included */
    uint32_t from_text;      /* 1 when parsed from a CUESHEET comment */
    uint32_t reserved;       /* 0 */
} ZevoFlacCueSheet;

/* Plugin entry: PLUGIN_QUERY_INFO gives the const PluginInfo of the two
 * formats, PLUGIN_QUERY_CREATE the PluginCreateProc; any other query, and every
 * query while the host version is wrong, gives null. */
ZEVO_EXPORT const void *ZEVOplugin(uint32_t query);

#ifdef __cplusplus
}
#endif

#endif /* ZEVOFLAC_H */
