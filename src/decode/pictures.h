/*
 * What a stream keeps of the pictures and the cue sheet of the link being
 * played, for the picture and cue-sheet kinds of the tag query: where each
 * picture lies (read when first asked for), and the cue sheet's record,
 * made while the metadata is read and handed out when asked for.
 */
#ifndef ZEVOFLAC_PICTURES_H
#define ZEVOFLAC_PICTURES_H

#include <stddef.h>
#include <stdint.h>

#include <FLAC/format.h>

#include "zevoflac.h"

struct FlacStream;

/* Where a picture comes from, and so how its data is had when asked for. */
constexpr uint32_t FLAC_PICTURE_NATIVE = 0;  /* a PICTURE block of native FLAC: read at data_at */
constexpr uint32_t FLAC_PICTURE_OGG = 1;     /* a PICTURE packet of Ogg FLAC: the ogg_ordinal-th one */
constexpr uint32_t FLAC_PICTURE_COMMENT = 2; /* a METADATA_BLOCK_PICTURE comment: its base64 text */

/* One picture of the link being played. Its fields (in `fields`, the data
 * pointer null) and its text are known from the metadata pass on; answer is
 * made when the picture is first asked for, or during the pass when the
 * stream keeps pictures, and once handed out it stays until the stream is
 * freed. */
struct FlacPictureEntry {
    ZevoFlacPicture fields;  /* mime and description point into text */
    char *text;              /* owned: the MIME type, a NUL, the description, a NUL */
    uint32_t origin;         /* FLAC_PICTURE_* */
    uint32_t ogg_ordinal;    /* FLAC_PICTURE_OGG: which of the link's PICTURE blocks, from 0 */
    uint64_t data_at;        /* FLAC_PICTURE_NATIVE: source offset of the data */
    const char *comment;     /* FLAC_PICTURE_COMMENT: the base64 text, in the link's tag list */
    size_t comment_bytes;
    ZevoFlacPicture *answer; /* made with FlacAnswerAlloc; null until made */
};

/* The metadata blocks of native FLAC as they pass to libFLAC in the metadata
 * pass: libFLAC is told to skip PICTURE blocks (it would read each into
 * memory), so this follows the block headers in the bytes the read callback
 * hands out and keeps each picture's fields and where its data lies. Active
 * only during a native metadata pass; no read, no seek of its own. */
struct FlacBlockScan {
    uint64_t seen;         /* bytes handed to libFLAC so far in the pass (offsets from `start`) */
    uint32_t active;       /* 1 during the pass */
    uint32_t phase;        /* signature, block header, block body, done */
    uint32_t have;         /* bytes of the signature or the header seen */
    uint8_t header[4];
    uint32_t picture;      /* 1 while the body is a PICTURE block's */
    uint32_t left;         /* bytes of the body still to pass */
    uint32_t body_bytes;   /* the body's length */
    uint8_t *head;         /* owned while a picture passes: its bytes up to its data */
    uint32_t head_have;
    uint32_t head_capacity;
    uint32_t head_done;    /* 1 once the fields before the data have passed and are kept */
    uint64_t data_filled;  /* bytes of data copied into a kept picture's answer */
};

struct FlacPictures {
    FlacPictureEntry *entries; /* owned: count of them, in the order they are answered */
    uint32_t count;
    uint32_t capacity;
    uint32_t blocks;           /* of them, the PICTURE blocks (they come first) */
    uint32_t ogg_blocks;       /* PICTURE packets met in the Ogg metadata pass, valid or not */
    uint32_t keep;             /* copy pictures as they pass: the stream was made with
                                  ZEVOFLAC_KEEP_PICTURES over a source that cannot be read again */
    uint32_t rereadable;       /* the source can be moved back to a picture and read again */
    uint32_t comments_read;    /* 1 once the tag list's picture comments are among the entries:
                                  looked for when pictures are first asked for, so that an
                                  open costs nothing for them */
    FlacBlockScan scan;
};

/* The cue sheet of the link being played: its record, made while the
 * metadata is read (byte positions filled in when first handed out, once the
 * stream's form is known). */
struct FlacCue {
    ZevoFlacCueSheet *sheet; /* made with FlacAnswerAlloc; null when the link has none */
    uint32_t from_block;     /* 1 when a CUESHEET block made it (a text one then yields) */
    uint32_t text_read;      /* 1 once a CUESHEET comment was looked for (when first asked) */
    uint32_t positioned;     /* 1 once the byte positions are filled in */
};

/* ---- Picture blocks (picture_block.cpp) ---------------------------------- */

/* How much of a picture block's body (as a PICTURE block or a decoded
 * METADATA_BLOCK_PICTURE holds it) comes before its data, as far as its
 * first `have` bytes tell: when the answer is at most `have`, that is the
 * length of the head; when more, those are the bytes needed to tell more. */
uint64_t FlacPictureHeadBytes(const uint8_t *body, size_t have);
/* Reads the fields of a picture from its head (FlacPictureHeadBytes bytes)
 * into an entry: the fields and the text (allocated). False when the lengths
 * do not add up to `body_bytes` or the text cannot be had. */
bool FlacTakePictureHead(FlacPictureEntry *entry, const uint8_t *head, uint64_t head_bytes, uint64_t body_bytes);
/* The entry's answer, made without data or with room for data_bytes of it;
 * null when the storage cannot be had. */
ZevoFlacPicture *FlacMakePictureAnswer(const FlacPictureEntry *entry, bool with_data);

/* ---- Base64 (base64.cpp) ---------------------------------------------------- */

/* The bytes a base64 text of `n` characters decodes to, padding taken off;
 * false when its length is not a whole number of groups of four. */
bool FlacBase64Bytes(const char *text, size_t n, uint64_t *bytes);
/* Decodes the first groups of `text` into out, at most `most` bytes (whole
 * groups, the last cut to fit); false when a character is not base64 or the
 * padding is out of place. */
bool FlacBase64Decode(const char *text, size_t n, uint8_t *out, size_t most);

/* ---- Capture (picture_capture.cpp) --------------------------------------- */

/* Grows the table by one entry; null when the storage cannot be had or the
 * table holds ZEVOFLAC_MAX_PICTURES. */
FlacPictureEntry *FlacNewPictureEntry(FlacPictures *pictures);
/* Follows the metadata blocks in `bytes`, the next ones handed to libFLAC in
 * a native metadata pass. */
void FlacScanBlocks(FlacStream *stream, const uint8_t *bytes, size_t n);
/* A PICTURE block given whole by libFLAC (Ogg FLAC). */
void FlacCaptureOggPicture(FlacStream *stream, const FLAC__StreamMetadata_Picture &picture);
/* When pictures are first asked for: those of the tag list's comments,
 * after the blocks'. */
void FlacCaptureCommentPictures(FlacStream *stream);
/* Before a link's metadata is read, and at release: frees the pictures of
 * the link left, but for the answers handed out. */
void FlacLeavePictures(FlacStream *stream);

/* ---- Reading a picture when asked (picture_read.cpp) --------------------- */

/* Fills the data of an entry's answer (made with room for it) from where the
 * picture lies, leaving the decoder's source where it stood. False when it
 * cannot be read. */
bool FlacReadPictureData(FlacStream *stream, const FlacPictureEntry &entry, ZevoFlacPicture *answer);

/* ---- Cue sheets (cue_capture.cpp, cue_text.cpp) ---------------------------- */

/* A CUESHEET block (it wins over a text cue sheet). */
void FlacCaptureCueBlock(FlacStream *stream, const FLAC__StreamMetadata_CueSheet &block);
/* When the cue sheet is first asked for: a CUESHEET comment, when no block
 * gave a cue sheet. */
void FlacCaptureCueText(FlacStream *stream);
/* Before a link's metadata is read, and at release. */
void FlacLeaveCueSheet(FlacStream *stream);

/* One track as a text cue sheet gives it, for the record builder. */
struct FlacCueTextSink {
    /* Called once per command that sets something; `context` is the builder's. */
    void *context;
    void (*disc)(void *context, const char *catalog, size_t catalog_bytes, const char *title, size_t title_bytes,
                 const char *performer, size_t performer_bytes);
    void (*track)(void *context, uint32_t number, bool audio, bool pre_emphasis, const char *isrc,
                  const char *title, size_t title_bytes, const char *performer, size_t performer_bytes);
    void (*index)(void *context, uint32_t number, uint64_t frame);
};

/* Parses a text cue sheet strictly, telling `sink` its disc, then each track
 * followed by its index points (at sample frames of `rate` from the start),
 * in order. False, having perhaps told some of it, when the text is not a
 * well-formed cue sheet of one file whose index points rise and lie before
 * `total_frames` (when that is not 0). */
bool FlacParseCueText(const char *text, size_t n, uint32_t rate, uint64_t total_frames, const FlacCueTextSink &sink);

#endif /* ZEVOFLAC_PICTURES_H */
