/*
 * The plugin's per-stream record and the functions that work on it.
 *
 * One FlacStream exists per host stream. It is the user pointer the host hands
 * to the stream procedure and to every channel operation, and the client data
 * libFLAC hands to every decoder callback. Calls on one stream never overlap
 * (the host serialises them), so nothing here takes a lock.
 */
#ifndef ZEVOFLAC_FLAC_STREAM_H
#define ZEVOFLAC_FLAC_STREAM_H

#include <stddef.h>
#include <stdint.h>

#include <FLAC/stream_decoder.h>

#include "decode/pictures.h"
#include "ogg/chain.h"
#include "zevoflac.h"

struct FlacOggInput; /* ogg/links.h */

/* Direct output: while the stream procedure is inside a decoder call, where in
 * the host's buffer converted blocks may go straight, skipping pcm. The stream
 * procedure sets it just before the call and clears it just after; out is
 * null at every other time (a seek, the metadata pass), when blocks go to pcm.
 * The write callback fills it (FlacWriteCallback). */
struct FlacDirect {
    uint8_t *out;  /* null outside the stream procedure's decoder call */
    uint32_t room; /* bytes the host's buffer has from out on */
    uint32_t fill; /* bytes of them this decoder call's blocks have filled */
};

/* A source still arriving (a live stream, a download): how long it has
 * delivered nothing within the current decoder call, and how much must be
 * readable before a decoder call is made at all. The stall fields are reset
 * before each call into the decoder (FlacResetStall) and written only by the
 * source reads made within it (FlacSourceRead); ready_bytes is set with the
 * decoder, for each link; the stream procedure reads it and keeps the rest,
 * across its calls, for its wait test (HoldBack). */
struct FlacArrival {
    uint64_t stall_since_ms; /* when the source began delivering nothing, 0 while it delivers,
                                all ones once given up on within this decoder call */
    uint32_t stalled;        /* 1 when a read gave the decoder call up because the source, still
                                arriving, delivered nothing for too long: libFLAC has aborted */
    uint32_t ready_bytes;    /* the decoder is entered only with this many bytes readable past
                                the read position (FlacReadyBytes), or with what a host that keeps
                                less ahead holds once its readable end stops moving: */
    uint32_t held_back;      /* 1 when the last call into the stream procedure returned for too
                                little readable, at readable end held_end (low 32 bits) */
    uint32_t held_end;
    uint32_t gave_up;        /* 1 once a decoder call was given up for a stall, at readable end */
    uint32_t gave_up_end;    /*   gave_up_end (low 32 bits) */
    uint32_t speculative;    /* 1 while the decoder call is made with less than ready_bytes
                                readable (FLAC_SPECULATIVE_STALL_LIMIT_MS bounds its stalls) */
};

/* The carry: bytes taken from the source but not yet handed to libFLAC, handed
 * out before the source is read again: the signature of a source that could
 * not be rewound, the opening pages of an Ogg link read to learn its serial
 * number, the first page of the next link that the page scanner cut off.
 * bytes[pos, fill) is still to be handed out, and stands before the source's
 * read position. Owned; null (capacity 0) when the stream needs none. A seek
 * of libFLAC's and the entry into a link empty it; at creation, before the
 * decoder reads anything, finding the links of an Ogg source reads into it as
 * scratch and empties it again. */
struct FlacCarry {
    uint8_t *bytes;
    uint32_t capacity;
    uint32_t pos;
    uint32_t fill;
};

/* Answers of the tag query: storage made with FlacAnswerAlloc carries a
 * header (FlacAnswer) in front of the bytes handed out. Once an answer has
 * been handed out (FlacHandOut) it joins the list here and stays, unchanged,
 * until the stream is freed, whatever the stream does meanwhile: a chained
 * stream keeps the tags of every link it has told the application of, and a
 * record that would now read otherwise is a new one. What the record owns but
 * has not handed out (the tags of the link being played, say) it frees when
 * it no longer needs it.
 *
 * Bound: the tag lists and vendor strings of links within the link table's
 * reach (the first FLAC_OGG_MAX_LINKS links met) are kept whatever their
 * size, as the table bounds them; everything else handed out counts in
 * counted_bytes, and once that reaches FLAC_KEPT_ANSWER_BYTES a query that
 * would need a new answer gets null. */
struct FlacAnswer;
struct FlacAnswers {
    FlacAnswer *given;      /* owned: every answer handed out, the latest first */
    uint64_t counted_bytes; /* of them, the bytes that count against the bound */
    uint32_t link_number;   /* the link being played, counted in the order played from 0 */
    uint32_t links_met;     /* links met so far (all of them when the links are known) */
    uint32_t changes;       /* times the stream has gone into another link */
    const void *link_record; /* the last link record handed out (a ZevoFlacLink); null before */
};

/* The damage met so far (TAGS_FLAC_DAMAGE), counted in place while the
 * stream decodes, with nothing allocated; the tag query hands out a copy.
 * The error callback counts libFLAC's reports; the write callback, told by
 * the stream procedure when its decoder call begins and ends, counts the
 * blocks of silence libFLAC delivers in place of audio it could not decode
 * (damage.cpp). */
struct FlacDamage {
    ZevoFlacDamage counts;        /* size is 0 here; the copy handed out carries it */
    const void *given;            /* the last copy handed out (a ZevoFlacDamage); null before */
    uint32_t in_call;             /* 1 while the stream procedure's decoder call runs: the only
                                     time libFLAC fills gaps (a seek's target block is trimmed and
                                     may look like a made-up one) */
    uint32_t crc_pending;         /* 1 from a CRC mismatch report until the next block or report */
    uint64_t pending_frames;      /* a block of this call that looks made up and is the call's
                                     last so far: a gap's fill when another block follows it, or
                                     when the call reports damage after it (the frame found after
                                     the gap was damaged too); else a real frame of silence */
    uint64_t pending_at;          /* the output sample frame where that block begins */
    uint64_t reports_at_pending;  /* the reports counted when that block came */
};

/* The most bytes of answers kept beyond the tags of the link table's links. */
constexpr uint64_t FLAC_KEPT_ANSWER_BYTES = uint64_t{4} << 20;

struct FlacStream {
    StreamHandle handle;  /* the host stream made for this record; 0 until it exists */
    uint32_t flags;       /* the flag word the host stream was created with */
    uint32_t frame_bytes; /* output bytes per sample frame (one sample of every channel) */
    HostFile file;        /* the source; not owned (the creator or the host closes it) */
    FLAC__StreamDecoder *decoder;         /* owned; null only when its creation failed */
    FLAC__StreamMetadata_StreamInfo info; /* copy of STREAMINFO; all zero until it arrives */
    uint32_t is_ogg;      /* 1 for Ogg FLAC, 0 for native FLAC */
    uint64_t length;      /* total_samples x frame_bytes until the end is reached, then exact */
    uint8_t *pcm;         /* owned: converted samples of the most recent block */
    uint32_t pcm_fill;    /* bytes of pcm holding output */
    uint32_t pcm_pos;     /* bytes of pcm already delivered */
    char *tags;           /* owned, may be null: NUL-terminated entries ended by an empty one */
    char *vendor;         /* owned, may be null: the Vorbis comment vendor string */

    /* The fields above keep their order. Of the stream's own state that
     * follows, pcm_capacity belongs with pcm; the rest says where decoding
     * stands and which part of the source libFLAC reads. The stream procedure,
     * positioning, the write callback and the change of links all read and
     * write it, so it stays here rather than in any one's sub-record. */
    size_t pcm_capacity;  /* bytes pcm can hold; grows when a block is longer than announced
                             or one decoder call delivers several blocks */
    uint64_t next_sample; /* libFLAC's number of the sample after the last block delivered */
    uint32_t halted;      /* 1 once decoding cannot go on: the stream has ended until a move */
    uint32_t resume_pending; /* 1 after a failed move in Ogg: before the next decode, seek to
                                resume_sample so that decoding goes on where it stood */
    uint64_t resume_sample;
    uint64_t trim_before; /* after going back to an earlier Ogg page (a stalled source): blocks are
                             delivered from this sample on, those before it went out already;
                             0 once decoding has passed it, or when nothing is to be dropped */
    uint64_t start;       /* where the FLAC stream libFLAC reads begins in the source: past an
                             ID3v2 tag, or where the current Ogg link begins; else 0.
                             libFLAC's offsets count from here. */
    uint64_t read_limit;  /* reads stop at this source offset (the end of the current Ogg
                             link); 0 for none */

    FlacDirect direct;
    FlacArrival arrival;
    FlacCarry carry;
    FlacOggChain chain;   /* Ogg only: the links of the source (ogg/chain.h) */
    FlacAnswers answers;
    FlacPictures pictures; /* those of the link being played (decode/pictures.h) */
    FlacCue cue;           /* its cue sheet */
    FlacDamage damage;
};

/* Set once at load by CheckHostVersion; read by the entry and the creators. */
extern uint32_t hostVersionBad;

/* ---- Record and its storage (flac_stream.cpp) ---------------------------- */

/* Releases the record and everything it owns: decoder (if made), pcm, tags,
 * vendor, carry, the link table. Never closes the source and never calls the
 * host. Null does nothing. */
void FreeFlacStream(FlacStream *stream);

/* The plugin's allocations, all of them made while a stream is being created
 * or (rarely) when a block outgrows pcm. They go through these so that a test
 * build can make any one of them fail. */
void *FlacAllocZeroed(size_t bytes);
void *FlacAlloc(size_t bytes);
void *FlacRealloc(void *block, size_t bytes);
void FlacRelease(void *block);
FLAC__StreamDecoder *FlacNewDecoder(void);

#ifdef ZEVOFLAC_ALLOC_HOOK
/* Test builds only: the allocation numbered `n` from now on (0 the next one)
 * fails, and every later one succeeds; -1 turns failures off. Returns the number
 * of allocations made since the last call. */
long FlacFailAllocation(long n);
#endif

/* Makes sure pcm holds at least `bytes`; returns false, leaving pcm as it was,
 * when the storage cannot be had. */
bool FlacReservePcm(FlacStream *stream, size_t bytes);

/* What pcm is made to hold for a stream: the longest block STREAMINFO
 * announces (the longest FLAC allows when it does not say) in the widest
 * output sample. */
size_t FlacPcmBytes(const FLAC__StreamMetadata_StreamInfo &info);

/* ---- Answers of the tag query (answers.cpp) ------------------------------ */

/* Storage for an answer the tag query may hand out: `bytes` of it, aligned
 * as malloc's; null when it cannot be had. */
void *FlacAnswerAlloc(size_t bytes);
/* Frees an answer that has not been handed out; one that has is the stream's
 * until it is freed, and this does nothing. Null does nothing. */
void FlacAnswerFree(void *answer);
/* Hands `answer` out for `kind`: from now on it stays until the stream is
 * freed. Gives the answer, or null when the bound on kept answers forbids
 * (only answers that count against it, `counted`) or `answer` is null. */
const void *FlacHandOut(FlacStream *stream, void *answer, uint32_t kind, bool counted);
/* A record answer (the link record, the damage record): `bytes` of `now`
 * handed out as a copy, or `*last`, the copy handed out before, when that
 * reads the same; a record handed out never changes, so a new state is a new
 * copy, kept with the others until the stream is freed and counted against
 * the bound on what is kept. *last becomes the answer. Null when the copy
 * cannot be had or kept. */
const void *FlacRecordAnswer(FlacStream *stream, const void *now, size_t bytes, uint32_t kind, const void **last);
/* The tags and vendor string of the link that begins at source offset `key`,
 * as they were handed out; null when they were not. */
char *FlacGivenAnswer(const FlacStream *stream, uint32_t kind, uint64_t key);
/* Leaving the link being played: its tags and vendor string are freed unless
 * they were handed out. */
void FlacLeaveLinkAnswers(FlacStream *stream);
/* Frees every answer handed out (FreeFlacStream). */
void FlacReleaseAnswers(FlacStream *stream);
/* The bytes of every answer handed out and kept, headers included. */
uint64_t FlacKeptAnswerBytes(const FlacStream *stream);

/* ---- Decoder callbacks (input_bridge.cpp, metadata.cpp, block_convert.cpp) */

/* How long a source may deliver nothing, while saying it is not exhausted,
 * before the read callback takes it as ended; and the pause between tries. */
constexpr unsigned FLAC_STALL_LIMIT_MS = 3000;
constexpr unsigned FLAC_STALL_PAUSE_MS = 20;
/* The bound for a decoder call made with less than a whole frame readable,
 * from a host whose readable end had stopped moving: one that keeps less
 * ahead refills as soon as it is read from, so a longer silence is a pause of
 * the source, and the call is given up (and made again, losing nothing, once
 * more has come) rather than held up. */
constexpr unsigned FLAC_SPECULATIVE_STALL_LIMIT_MS = 250;

/* Called before each call into the decoder: a stall is measured within one
 * decoder call, not across the application's pauses between calls. */
inline void FlacResetStall(FlacStream *stream)
{
    stream->arrival.stall_since_ms = 0;
    stream->arrival.stalled = 0;
}

/* The most bytes a frame of this stream can take: STREAMINFO's max_framesize
 * when it records one, else the largest a frame of the stream's block size,
 * channel count and depth can be (every subframe verbatim, the side channel
 * one bit wider, the longest header and the footer). */
uint32_t FlacFrameBound(const FLAC__StreamMetadata_StreamInfo &info);

/* How much must be readable past the read position of a source still
 * arriving before the decoder can decode the next frame without waiting for
 * more: a whole largest frame; for Ogg, also what libFLAC's Ogg layer reads
 * ahead (it hands a read over only once it holds as much packet data as
 * libFLAC asked for, up to its 8 KiB bit reader, and only whole pages, of up
 * to 65,307 bytes). At most 1 MiB. */
uint32_t FlacReadyBytes(const FlacStream *stream);

/* One read of the source for the decoder's input, `*bytes` at most, with the
 * stall handling described at its definition. */
FLAC__StreamDecoderReadStatus FlacSourceRead(FlacStream *stream, uint8_t *buffer, size_t *bytes);

/* The bytes ahead of libFLAC's read position as the Ogg code peeks at them:
 * held in carry, read into it from the source with FlacSourceRead. */
FlacOggInput FlacHeldInput(FlacStream *stream);

FLAC__StreamDecoderReadStatus FlacReadCallback(const FLAC__StreamDecoder *decoder, FLAC__byte buffer[],
                                               size_t *bytes, void *client_data);
FLAC__StreamDecoderSeekStatus FlacSeekCallback(const FLAC__StreamDecoder *decoder, FLAC__uint64 absolute_byte_offset,
                                               void *client_data);
FLAC__StreamDecoderTellStatus FlacTellCallback(const FLAC__StreamDecoder *decoder, FLAC__uint64 *absolute_byte_offset,
                                               void *client_data);
FLAC__StreamDecoderLengthStatus FlacLengthCallback(const FLAC__StreamDecoder *decoder, FLAC__uint64 *stream_length,
                                                   void *client_data);
FLAC__bool FlacEofCallback(const FLAC__StreamDecoder *decoder, void *client_data);
void FlacErrorCallback(const FLAC__StreamDecoder *decoder, FLAC__StreamDecoderErrorStatus status, void *client_data);
void FlacMetadataCallback(const FLAC__StreamDecoder *decoder, const FLAC__StreamMetadata *metadata, void *client_data);
FLAC__StreamDecoderWriteStatus FlacWriteCallback(const FLAC__StreamDecoder *decoder, const FLAC__Frame *frame,
                                                 const FLAC__int32 *const buffer[], void *client_data);

/* Converts `blocksize` samples of `frame_channels` channel arrays in the
 * stream's output form and appends them to pcm at pcm_fill. One decoder call
 * can deliver several blocks (libFLAC fills a gap left by missing frames with
 * blocks of silence before the frame it found); the caller empties pcm before
 * each decoder call, so they all reach the host, in order. The write callback
 * sends here what does not go straight into the host's buffer. */
void FlacConvertBlock(FlacStream *stream, const FLAC__int32 *const channels[], uint32_t frame_channels,
                      uint32_t blocksize);

/* ---- Damage met (damage.cpp) ---------------------------------------------- */

/* libFLAC's report of damaged data (the error callback). */
void FlacCountReport(FlacStream *stream, FLAC__StreamDecoderErrorStatus status);
/* A block the write callback delivers, `blocksize` sample frames of it
 * (after any trim): made up to fill a gap, a frame silenced for a CRC
 * mismatch, or audio. */
void FlacCountBlock(FlacStream *stream, const FLAC__Frame *frame, uint32_t blocksize);
/* Around the stream procedure's decoder call (FLAC__stream_decoder_process_single). */
void FlacDamageCallBegins(FlacStream *stream);
void FlacDamageCallEnds(FlacStream *stream);

/* ---- Decoder set-up (decoder_init.cpp, link_change.cpp) ------------------ */

/* Sets the record's decoder up, anew when it was already, for the record's
 * container and, for Ogg, the serial number of the current link's FLAC
 * stream, and reads the metadata. The tag list and vendor are the new
 * metadata's, and so is arrival.ready_bytes. Returns libFLAC's init status;
 * FLAC__STREAM_DECODER_INIT_STATUS_OK with a false *metadata_read when the
 * metadata could not be read. */
FLAC__StreamDecoderInitStatus FlacStartDecoder(FlacStream *stream, bool *metadata_read);

/* Sets the decoder up for known link `index` of a chained Ogg source from its
 * first page, its metadata read (the tags become its own). False when the
 * source cannot move there or the link cannot be read. */
bool FlacOggEnterLink(FlacStream *stream, uint32_t index);

/* Called when the decoder has reached the end of the current link and every
 * byte of it has been delivered, `written` bytes into the current stream
 * procedure call: goes on into the next link when there is one the stream can
 * carry, and counts the change for the link record. False when the stream
 * ends here (always, for native FLAC); when it ends at a link it cannot
 * carry, chain.refused_link is set and chain.refused_at is where that link
 * begins. */
bool FlacOggNextLink(FlacStream *stream, StreamHandle handle, uint32_t written);

/* Whether a move may go into another link than the one being played: any
 * link of the table when the links are known, or when they are met as they
 * come and the table still holds every one met so far. */
bool FlacOggCanMoveAmongLinks(const FlacStream *stream);

/* ---- Stream procedure (stream_proc.cpp) ---------------------------------- */

/* Failed decodes in a row, each after a flush and without the source moving
 * on, after which a stream procedure call gives the stream up as ended. */
constexpr unsigned FLAC_STUCK_RETRIES = 4;

uint32_t FlacStreamProc(StreamHandle handle, void *buffer, uint32_t length, void *user);

/* ---- Channel operations (channel/: channel_queries.cpp, positioning.cpp) - */

extern const ChannelFunctions flacFunctions;

void FlacFree(void *inst);
uint64_t FlacGetLength(void *inst, uint32_t mode);
const char *FlacGetTags(void *inst, uint32_t kind);
void FlacGetInfo(void *inst, HostStreamInfo *info);
int FlacCanSetPosition(void *inst, uint64_t position, uint32_t mode);
/* The link record (TAGS_FLAC_LINK) as things stand, handed out; the same one
 * as last time when nothing has changed since (link_answer.cpp). */
const char *FlacLinkAnswer(FlacStream *stream);
/* The number of pictures of the link being played (TAGS_FLAC_PICTURES), and
 * picture `index` (TAGS_FLAC_PICTURE + index), read when first asked for;
 * null past the count (picture_answer.cpp). */
const char *FlacPicturesAnswer(FlacStream *stream);
const char *FlacPictureAnswer(FlacStream *stream, uint32_t index);
/* The cue sheet of the link being played (TAGS_FLAC_CUESHEET); null when it
 * has none (cue_answer.cpp). */
const char *FlacCueSheetAnswer(FlacStream *stream);
/* The damage record (TAGS_FLAC_DAMAGE) as things stand, handed out in the
 * same way (damage_answer.cpp). */
const char *FlacDamageAnswer(FlacStream *stream);
uint64_t FlacSetPosition(void *inst, uint64_t position, uint32_t mode);

/* ---- Creation (host/stream_create.cpp) ----------------------------------- */

StreamHandle CreateFlacStream(HostFile file, uint32_t flags);

/* Output bytes per sample for a stream flag word: float first, then 8-bit. */
inline uint32_t FlacSampleBytes(uint32_t flags)
{
    return (flags & FLAG_FLOAT_SAMPLES) ? 4u : (flags & FLAG_8BIT_SAMPLES) ? 1u : 2u;
}

#endif /* ZEVOFLAC_FLAC_STREAM_H */
