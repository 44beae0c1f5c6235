// The body of a picture block, as a PICTURE metadata block holds it and as a
// METADATA_BLOCK_PICTURE comment holds it in base64: big-endian 32-bit
// fields, the MIME type and the description counted by their lengths, then
// the data:
//   type, MIME length, MIME, description length, description,
//   width, height, depth, colours, data length, data
#include "decode/flac_stream.h"
#include "decode/pictures.h"

#include <string.h>

namespace {

uint32_t Be32(const uint8_t *p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// The fields before the MIME type, between it and the description, and after
// the description up to the data.
constexpr uint64_t kBeforeMime = 8;
constexpr uint64_t kBeforeDescription = 4;
constexpr uint64_t kAfterDescription = 20;

} // namespace

uint64_t FlacPictureHeadBytes(const uint8_t *body, size_t have)
{
    if (have < kBeforeMime)
        return kBeforeMime;
    const uint64_t description_at = kBeforeMime + Be32(body + 4) + kBeforeDescription;
    if (have < description_at)
        return description_at;
    return description_at + Be32(body + description_at - 4) + kAfterDescription;
}

bool FlacTakePictureHead(FlacPictureEntry *entry, const uint8_t *head, uint64_t head_bytes, uint64_t body_bytes)
{
    const uint64_t mime_bytes = Be32(head + 4);
    const uint8_t *description = head + kBeforeMime + mime_bytes + kBeforeDescription;
    const uint64_t description_bytes = Be32(description - 4);
    const uint8_t *after = description + description_bytes;
    const uint64_t data_bytes = Be32(after + 16);
    if (head_bytes > body_bytes || body_bytes - head_bytes != data_bytes)
        return false;
    // Each text up to its first NUL, as the tag list is.
    const size_t mime = strnlen(reinterpret_cast<const char *>(head + kBeforeMime), mime_bytes);
    const size_t text = strnlen(reinterpret_cast<const char *>(description), description_bytes);
    char *copy = static_cast<char *>(FlacAlloc(mime + text + 2));
    if (!copy)
        return false;
    memcpy(copy, head + kBeforeMime, mime);
    copy[mime] = 0;
    memcpy(copy + mime + 1, description, text);
    copy[mime + 1 + text] = 0;
    FlacRelease(entry->text);
    entry->text = copy;
    ZevoFlacPicture &fields = entry->fields;
    fields = ZevoFlacPicture{};
    fields.type = Be32(head);
    fields.width = Be32(after);
    fields.height = Be32(after + 4);
    fields.depth = Be32(after + 8);
    fields.colors = Be32(after + 12);
    fields.from_comment = entry->origin == FLAC_PICTURE_COMMENT ? 1u : 0u;
    fields.mime = copy;
    fields.description = copy + mime + 1;
    fields.data_bytes = data_bytes;
    return true;
}

// One block: the record, its two texts, and the data when it is to hold it.
ZevoFlacPicture *FlacMakePictureAnswer(const FlacPictureEntry *entry, bool with_data)
{
    const ZevoFlacPicture &fields = entry->fields;
    const size_t mime = strlen(fields.mime) + 1;
    const size_t description = strlen(fields.description) + 1;
    const uint64_t data = with_data ? fields.data_bytes : 0;
    const uint64_t bytes = sizeof(ZevoFlacPicture) + mime + description + data;
    if (bytes > SIZE_MAX)
        return nullptr;
    ZevoFlacPicture *answer = static_cast<ZevoFlacPicture *>(FlacAnswerAlloc(static_cast<size_t>(bytes)));
    if (!answer)
        return nullptr;
    char *text = reinterpret_cast<char *>(answer + 1);
    memcpy(text, fields.mime, mime);
    memcpy(text + mime, fields.description, description);
    *answer = fields;
    answer->mime = text;
    answer->description = text + mime;
    answer->data = with_data ? reinterpret_cast<const unsigned char *>(text + mime + description) : nullptr;
    return answer;
}
