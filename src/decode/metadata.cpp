// Metadata capture: the STREAMINFO copy, the tag list and the vendor string.
#include "decode/flac_stream.h"

#include <string.h>

namespace {

// The tag list is one block of NUL-terminated entries ended by an empty entry,
// so a reader stops at the first empty one. Comments with no text (length 0,
// or a NUL as their first byte) would be such an empty entry and hide every
// comment after them, so they are left out. A comment is read up to its
// declared length or its first NUL, whichever comes first.
//
// The list is rebuilt from its first byte for every block that has comments,
// so a later VORBIS_COMMENT block replaces an earlier one's list; one whose
// comments are all empty leaves no list, as it would as the first block. A
// block with no comments at all keeps the list. Sizes are in size_t: a comment
// length is 32-bit, so written + length + 2 cannot overflow.
void CaptureTags(FlacStream *stream, const FLAC__StreamMetadata_VorbisComment &block)
{
    size_t written = 0;
    for (FLAC__uint32 i = 0; i < block.num_comments; i++) {
        const FLAC__StreamMetadata_VorbisComment_Entry &comment = block.comments[i];
        if (comment.length == 0 || comment.entry == nullptr || comment.entry[0] == 0)
            continue;
        const size_t text = strnlen(reinterpret_cast<const char *>(comment.entry), comment.length);
        // Room for this entry, its NUL and the list's final NUL.
        void *grown = FlacRealloc(stream->tags, written + text + 2);
        if (!grown) {
            // Keep what was copied; the previous size leaves room for the
            // final NUL. Before the first entry nothing has been overwritten
            // and an earlier list stays whole.
            if (written == 0)
                return;
            break;
        }
        stream->tags = static_cast<char *>(grown);
        memcpy(stream->tags + written, comment.entry, text);
        written += text;
        stream->tags[written++] = 0;
    }
    if (written != 0) {
        stream->tags[written] = 0;
    } else if (block.num_comments != 0) {
        FlacRelease(stream->tags);
        stream->tags = nullptr;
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
    char *copy = static_cast<char *>(FlacAlloc(text + 1));
    if (copy) {
        memcpy(copy, vendor.entry, text);
        copy[text] = 0;
    }
    FlacRelease(stream->vendor);
    stream->vendor = copy;
}

} // namespace

// Called during the metadata pass at creation with STREAMINFO and every
// VORBIS_COMMENT block, in stream order. The block is libFLAC's and is gone
// when this returns, so everything kept is a copy.
void FlacMetadataCallback(const FLAC__StreamDecoder *, const FLAC__StreamMetadata *metadata, void *client_data)
{
    FlacStream *stream = static_cast<FlacStream *>(client_data);
    switch (metadata->type) {
    case FLAC__METADATA_TYPE_STREAMINFO:
        stream->info = metadata->data.stream_info;
        break;
    case FLAC__METADATA_TYPE_VORBIS_COMMENT:
        CaptureTags(stream, metadata->data.vorbis_comment);
        CaptureVendor(stream, metadata->data.vorbis_comment.vendor_string);
        break;
    default:
        break;
    }
}
