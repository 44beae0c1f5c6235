// The pictures of the link being played, as its metadata is read: PICTURE
// blocks of native FLAC followed in the bytes libFLAC is handed (libFLAC
// skips them, reading past them without keeping them), PICTURE packets of
// Ogg FLAC as libFLAC gives them, and METADATA_BLOCK_PICTURE comments of the
// tag list. What is kept of each is its fields and where its data lies; the
// data itself only for a stream that keeps pictures.
#include "decode/flac_stream.h"
#include "decode/pictures.h"

#include <string.h>
#include <strings.h>

namespace {

constexpr uint32_t kSignature = 0;
constexpr uint32_t kHeader = 1;
constexpr uint32_t kBody = 2;
constexpr uint32_t kDone = 3;

// Drops the entry last made, which did not come to a whole picture.
void DropLastEntry(FlacPictures &pictures)
{
    FlacPictureEntry &entry = pictures.entries[--pictures.count];
    FlacAnswerFree(entry.answer);
    FlacRelease(entry.text);
    entry = FlacPictureEntry{};
}

// The picture's head has passed whole, its data beginning at source offset
// `data_at`: its fields are kept, and a stream that keeps pictures makes the
// answer that the data then passes into.
void HeadPassed(FlacStream *stream, uint64_t head_bytes, uint64_t data_at)
{
    FlacPictures &pictures = stream->pictures;
    FlacBlockScan &scan = pictures.scan;
    FlacPictureEntry *entry = FlacNewPictureEntry(&pictures);
    if (!entry)
        return;
    entry->origin = FLAC_PICTURE_NATIVE;
    entry->data_at = data_at;
    if (!FlacTakePictureHead(entry, scan.head, head_bytes, scan.body_bytes) ||
        (pictures.keep && !(entry->answer = FlacMakePictureAnswer(entry, true)))) {
        DropLastEntry(pictures);
        return;
    }
    scan.head_done = 1;
    scan.data_filled = 0;
}

// Bytes of a PICTURE block's body, the first of them `at` bytes from the
// start of the FLAC stream: into the head until it is whole, then, for a
// stream that keeps pictures, into the answer. The head buffer grows with
// what comes, not with what the lengths in it claim.
void PictureBytes(FlacStream *stream, const uint8_t *bytes, uint32_t n, uint64_t at)
{
    FlacBlockScan &scan = stream->pictures.scan;
    if (scan.head_done) {
        FlacPictureEntry &entry = stream->pictures.entries[stream->pictures.count - 1];
        if (entry.answer) {
            memcpy(const_cast<unsigned char *>(entry.answer->data) + scan.data_filled, bytes, n);
            scan.data_filled += n;
        }
        return;
    }
    if (scan.head_have + n > scan.head_capacity) {
        uint32_t capacity = scan.head_capacity ? scan.head_capacity : 256;
        while (capacity < scan.head_have + n)
            capacity *= 2;
        uint8_t *grown = static_cast<uint8_t *>(FlacRealloc(scan.head, capacity));
        if (!grown) {
            scan.picture = 0; // the rest of the block passes unlooked at
            return;
        }
        scan.head = grown;
        scan.head_capacity = capacity;
    }
    memcpy(scan.head + scan.head_have, bytes, n);
    scan.head_have += n;
    const uint64_t head = FlacPictureHeadBytes(scan.head, scan.head_have);
    if (head > scan.body_bytes) {
        scan.picture = 0; // its lengths run past the block: no picture
        return;
    }
    if (head > scan.head_have)
        return;
    // What came after the head in this piece is data.
    const uint32_t data = scan.head_have - static_cast<uint32_t>(head);
    HeadPassed(stream, head, stream->start + at + n - data);
    if (!scan.head_done) {
        scan.picture = 0;
        return;
    }
    scan.head_have = static_cast<uint32_t>(head);
    PictureBytes(stream, bytes + n - data, data, at + n - data);
}

// A PICTURE block's body has passed: the picture counts when all of it came.
void PictureEnded(FlacStream *stream)
{
    FlacPictures &pictures = stream->pictures;
    FlacBlockScan &scan = pictures.scan;
    if (scan.head_done) {
        const FlacPictureEntry &entry = pictures.entries[pictures.count - 1];
        if (entry.answer && scan.data_filled != entry.fields.data_bytes)
            DropLastEntry(pictures);
        else
            pictures.blocks++;
    }
    scan.picture = 0;
    scan.head_done = 0;
    scan.head_have = 0;
}

} // namespace

FlacPictureEntry *FlacNewPictureEntry(FlacPictures *pictures)
{
    if (pictures->count == ZEVOFLAC_MAX_PICTURES)
        return nullptr;
    if (pictures->count == pictures->capacity) {
        const uint32_t capacity = pictures->capacity ? pictures->capacity * 2 : 4;
        void *grown = FlacRealloc(pictures->entries, sizeof(FlacPictureEntry) * capacity);
        if (!grown)
            return nullptr;
        pictures->entries = static_cast<FlacPictureEntry *>(grown);
        pictures->capacity = capacity;
    }
    FlacPictureEntry *entry = &pictures->entries[pictures->count++];
    *entry = FlacPictureEntry{};
    return entry;
}

// "fLaC", then blocks of a 4-byte header (last-block bit and type, 24-bit
// body length) and a body, until the block marked last. libFLAC checks them;
// this only follows them, and stops at the last one.
void FlacScanBlocks(FlacStream *stream, const uint8_t *bytes, size_t n)
{
    FlacBlockScan &scan = stream->pictures.scan;
    size_t i = 0;
    while (i < n && scan.phase != kDone) {
        if (scan.phase == kSignature) {
            const size_t take = n - i < 4 - scan.have ? n - i : 4 - scan.have;
            scan.have += static_cast<uint32_t>(take);
            i += take;
            if (scan.have == 4) {
                scan.phase = kHeader;
                scan.have = 0;
            }
        } else if (scan.phase == kHeader) {
            scan.header[scan.have++] = bytes[i++];
            if (scan.have < 4)
                continue;
            scan.have = 0;
            scan.body_bytes = uint32_t{scan.header[1]} << 16 | uint32_t{scan.header[2]} << 8 | scan.header[3];
            scan.left = scan.body_bytes;
            scan.picture = (scan.header[0] & 0x7F) == FLAC__METADATA_TYPE_PICTURE ? 1u : 0u;
            scan.phase = kBody;
        }
        if (scan.phase != kBody)
            continue;
        const uint32_t take = n - i < scan.left ? static_cast<uint32_t>(n - i) : scan.left;
        if (scan.picture && take != 0)
            PictureBytes(stream, bytes + i, take, scan.seen + i);
        i += take;
        scan.left -= take;
        if (scan.left == 0) {
            if ((scan.header[0] & 0x7F) == FLAC__METADATA_TYPE_PICTURE)
                PictureEnded(stream);
            scan.phase = (scan.header[0] & 0x80) ? kDone : kHeader;
        }
    }
    scan.seen += n;
}

void FlacCaptureOggPicture(FlacStream *stream, const FLAC__StreamMetadata_Picture &picture)
{
    FlacPictures &pictures = stream->pictures;
    const uint32_t ordinal = pictures.ogg_blocks++;
    FlacPictureEntry *entry = FlacNewPictureEntry(&pictures);
    if (!entry)
        return;
    entry->origin = FLAC_PICTURE_OGG;
    entry->ogg_ordinal = ordinal;
    const char *mime = picture.mime_type ? picture.mime_type : "";
    const char *description = picture.description ? reinterpret_cast<const char *>(picture.description) : "";
    const size_t mime_bytes = strlen(mime), description_bytes = strlen(description);
    entry->text = static_cast<char *>(FlacAlloc(mime_bytes + description_bytes + 2));
    if (!entry->text) {
        DropLastEntry(pictures);
        return;
    }
    memcpy(entry->text, mime, mime_bytes + 1);
    memcpy(entry->text + mime_bytes + 1, description, description_bytes + 1);
    ZevoFlacPicture &fields = entry->fields;
    fields.type = picture.type;
    fields.width = picture.width;
    fields.height = picture.height;
    fields.depth = picture.depth;
    fields.colors = picture.colors;
    fields.mime = entry->text;
    fields.description = entry->text + mime_bytes + 1;
    fields.data_bytes = picture.data_length;
    if (pictures.keep) {
        entry->answer = FlacMakePictureAnswer(entry, true);
        if (!entry->answer) {
            DropLastEntry(pictures);
            return;
        }
        memcpy(const_cast<unsigned char *>(entry->answer->data), picture.data, picture.data_length);
    }
    pictures.blocks++;
}

namespace {
const char kPictureField[] = "METADATA_BLOCK_PICTURE=";
} // namespace

// Each METADATA_BLOCK_PICTURE comment whose base64 holds a whole picture
// (the lengths its head gives add up to what the text decodes to), looked
// for once, when the pictures are first asked for. Only the head is decoded
// now; the text stays in the tag list, which lives as long as the entries
// do, and is decoded whole when the picture is asked for.
void FlacCaptureCommentPictures(FlacStream *stream)
{
    constexpr size_t kFieldBytes = sizeof kPictureField - 1;
    FlacPictures &pictures = stream->pictures;
    if (pictures.comments_read)
        return;
    pictures.comments_read = 1;
    if (!stream->tags)
        return;
    for (const char *tag = stream->tags; *tag; tag += strlen(tag) + 1) {
        if (strncasecmp(tag, kPictureField, kFieldBytes) != 0)
            continue;
        const char *text = tag + kFieldBytes;
        const size_t text_bytes = strlen(text);
        uint64_t body_bytes = 0;
        if (!FlacBase64Bytes(text, text_bytes, &body_bytes))
            continue;
        // The head is decoded a little at a time: its lengths say how far.
        uint8_t small[512];
        uint8_t *head = small;
        uint64_t need = 8, head_bytes = 0;
        bool whole = false;
        // Each step decodes what the lengths decoded so far say is needed.
        while (need <= body_bytes) {
            if (need > sizeof small) {
                uint8_t *grown = static_cast<uint8_t *>(FlacRealloc(head == small ? nullptr : head, need));
                if (!grown)
                    break;
                head = grown;
            }
            const size_t chars = static_cast<size_t>((need + 2) / 3 * 4);
            if (!FlacBase64Decode(text, chars < text_bytes ? chars : text_bytes, head, static_cast<size_t>(need)))
                break;
            head_bytes = FlacPictureHeadBytes(head, static_cast<size_t>(need));
            if (head_bytes <= need) {
                whole = true;
                break;
            }
            need = head_bytes;
        }
        FlacPictureEntry *entry = whole ? FlacNewPictureEntry(&pictures) : nullptr;
        if (entry) {
            entry->origin = FLAC_PICTURE_COMMENT;
            entry->comment = text;
            entry->comment_bytes = text_bytes;
            if (!FlacTakePictureHead(entry, head, head_bytes, body_bytes))
                DropLastEntry(pictures);
        }
        if (head != small)
            FlacRelease(head);
    }
}

void FlacLeavePictures(FlacStream *stream)
{
    FlacPictures &pictures = stream->pictures;
    for (uint32_t i = 0; i < pictures.count; i++) {
        FlacAnswerFree(pictures.entries[i].answer);
        FlacRelease(pictures.entries[i].text);
    }
    FlacRelease(pictures.entries);
    FlacRelease(pictures.scan.head);
    const FlacPictures kept = pictures;
    pictures = FlacPictures{};
    pictures.keep = kept.keep;
    pictures.rereadable = kept.rereadable;
}
