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

/* The damage the stream has met since it was made: libFLAC's reports of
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

/* Plugin entry: PLUGIN_QUERY_INFO gives the const PluginInfo of the two
 * formats, PLUGIN_QUERY_CREATE the PluginCreateProc; any other query, and every
 * query while the host version is wrong, gives null. */
ZEVO_EXPORT const void *ZEVOplugin(uint32_t query);

#ifdef __cplusplus
}
#endif

#endif /* ZEVOFLAC_H */
