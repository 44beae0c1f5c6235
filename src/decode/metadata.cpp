// Metadata capture: the STREAMINFO copy, the tag list and the vendor string.
#include "decode/flac_stream.h"
#include "decode/text_copy.h"

#include <stdint.h>
#include <string.h>

namespace {

// The tag list is one block of NUL-terminated entries ended by an empty entry,
// so a reader stops at the first empty one. Comments with no text (length 0,
// or a NUL as their first byte) would be such an empty entry and hide every
// comment after them, so they are left out. A comment is read up to its
// declared length or its first NUL, whichever comes first.
//
// The list is rebuilt for every block that has comments, so a later
// VORBIS_COMMENT block replaces an earlier one's list; one whose comments are
// all empty leaves no list, as it would as the first block. A block with no
// comments at all keeps the list.
//
// The list is sized once and allocated once: each comment's declared length
// and a NUL, and the list's final NUL, which is the exact size unless some
// comment is empty or holds a NUL (its unused bytes are left at the end). The
// sum is taken in 64 bits, where a count and lengths of 32 bits cannot
// overflow. If the storage cannot be had, an earlier list stays whole.
void CaptureTags(FlacStream *stream, const FLAC__StreamMetadata_VorbisComment &block)
{
    const FLAC__StreamMetadata_VorbisComment_Entry *const comments = block.comments;
    const FLAC__uint32 count = block.num_comments;
    if (count == 0)
        return;
    uint64_t bytes = 1;
    for (FLAC__uint32 i = 0; i < count; i++)
        bytes += uint64_t{comments[i].length} + 1;
    char *const list = bytes <= SIZE_MAX ? static_cast<char *>(FlacAnswerAlloc(static_cast<size_t>(bytes))) : nullptr;
    if (!list)
        return;
    char *at = list;
    for (FLAC__uint32 i = 0; i < count; i++) {
        const char *const text = reinterpret_cast<const char *>(comments[i].entry);
        if (text == nullptr)
            continue;
        // May fill the comment's whole slot; a comment without text adds nothing.
        const size_t copied = FlacCopyText(at, text, comments[i].length);
        if (copied != 0) {
            at += copied;
            *at++ = 0;
        }
    }
    FlacAnswerFree(stream->tags);
    if (at == list) {
        FlacAnswerFree(list);
        stream->tags = nullptr;
    } else {
        *at = 0;
        stream->tags = list;
    }
}

// A vendor string comes with its bytes unless it is empty; libFLAC ends it
// with a NUL of its own, and the copy is cut at the first NUL. When the copy
// cannot be made the stream has no vendor string rather than a stale one.
void CaptureVendor(FlacStream *stream, const FLAC__StreamMetadata_VorbisComment_Entry &vendor)
{
    if (vendor.entry == nullptr || vendor.length == 0)
        return;
    const size_t text = strnlen(reinterpret_cast<const char *>(vendor.entry), vendor.length);
    char *copy = static_cast<char *>(FlacAnswerAlloc(text + 1));
    if (copy) {
        memcpy(copy, vendor.entry, text);
        copy[text] = 0;
    }
    FlacAnswerFree(stream->vendor);
    stream->vendor = copy;
}

} // namespace

// Called during the metadata pass at creation with STREAMINFO, every
// VORBIS_COMMENT and CUESHEET block and, for Ogg, every PICTURE block, in
// stream order. The block is libFLAC's and is gone
// when this returns, so everything kept is a copy.
void FlacMetadataCallback(const FLAC__StreamDecoder *, const FLAC__StreamMetadata *metadata, void *client_data)
{
    FlacStream *stream = static_cast<FlacStream *>(client_data);
    switch (metadata->type) {
    case FLAC__METADATA_TYPE_STREAMINFO:
        stream->info = metadata->data.stream_info;
        // pcm is made now, before libFLAC reads the comments: made after
        // their many small blocks have come and gone, it would cost the
        // allocator far more. Creation makes it should this fail.
        FlacReservePcm(stream, FlacPcmBytes(stream->info));
        break;
    case FLAC__METADATA_TYPE_VORBIS_COMMENT:
        CaptureTags(stream, metadata->data.vorbis_comment);
        CaptureVendor(stream, metadata->data.vorbis_comment.vendor_string);
        break;
    case FLAC__METADATA_TYPE_PICTURE: // Ogg only: native FLAC's are followed as they pass
        FlacCaptureOggPicture(stream, metadata->data.picture);
        break;
    case FLAC__METADATA_TYPE_CUESHEET:
        FlacCaptureCueBlock(stream, metadata->data.cue_sheet);
        break;
    default:
        break;
    }
}
