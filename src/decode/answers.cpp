// The storage of the tag query's answers, and what the stream keeps of those
// it has handed out: an application may hold any of them until it frees the
// stream, however far the stream has played or moved since.
#include "decode/flac_stream.h"

#include <stddef.h>
#include <string.h>

// The header in front of every answer's bytes. Aligned as malloc's storage
// is, so that the bytes after it are too (the records handed out hold 64-bit
// fields).
struct alignas(alignof(max_align_t)) FlacAnswer {
    FlacAnswer *next; /* the next older answer handed out */
    uint64_t key;     /* source offset of the link it belongs to */
    uint64_t bytes;
    uint32_t kind;
    uint32_t given;   /* 1 once handed out */
};

namespace {

FlacAnswer *HeaderOf(void *answer)
{
    return static_cast<FlacAnswer *>(answer) - 1;
}

} // namespace

void *FlacAnswerAlloc(size_t bytes)
{
    if (bytes > SIZE_MAX - sizeof(FlacAnswer))
        return nullptr;
    FlacAnswer *header = static_cast<FlacAnswer *>(FlacAlloc(sizeof(FlacAnswer) + bytes));
    if (!header)
        return nullptr;
    *header = FlacAnswer{nullptr, 0, bytes, 0, 0};
    return header + 1;
}

void FlacAnswerFree(void *answer)
{
    if (answer && !HeaderOf(answer)->given)
        FlacRelease(HeaderOf(answer));
}

const void *FlacHandOut(FlacStream *stream, void *answer, uint32_t kind, bool counted)
{
    if (!answer)
        return nullptr;
    FlacAnswer *header = HeaderOf(answer);
    if (header->given)
        return answer;
    FlacAnswers &answers = stream->answers;
    if (counted) {
        if (answers.counted_bytes + header->bytes > FLAC_KEPT_ANSWER_BYTES)
            return nullptr;
        answers.counted_bytes += header->bytes;
    }
    header->given = 1;
    header->kind = kind;
    header->key = stream->start;
    header->next = answers.given;
    answers.given = header;
    return answer;
}

const void *FlacRecordAnswer(FlacStream *stream, const void *now, size_t bytes, uint32_t kind, const void **last)
{
    if (*last && memcmp(*last, now, bytes) == 0)
        return *last;
    void *record = FlacAnswerAlloc(bytes);
    if (!record)
        return nullptr;
    memcpy(record, now, bytes);
    const void *given = FlacHandOut(stream, record, kind, true);
    if (!given) {
        FlacAnswerFree(record);
        return nullptr;
    }
    *last = given;
    return given;
}

char *FlacGivenAnswer(const FlacStream *stream, uint32_t kind, uint64_t key)
{
    for (FlacAnswer *header = stream->answers.given; header; header = header->next)
        if (header->kind == kind && header->key == key)
            return reinterpret_cast<char *>(header + 1);
    return nullptr;
}

void FlacLeaveLinkAnswers(FlacStream *stream)
{
    FlacAnswerFree(stream->tags);
    FlacAnswerFree(stream->vendor);
    stream->tags = nullptr;
    stream->vendor = nullptr;
}

uint64_t FlacKeptAnswerBytes(const FlacStream *stream)
{
    uint64_t bytes = 0;
    for (const FlacAnswer *header = stream->answers.given; header; header = header->next)
        bytes += sizeof(FlacAnswer) + header->bytes;
    return bytes;
}

void FlacReleaseAnswers(FlacStream *stream)
{
    for (FlacAnswer *header = stream->answers.given; header;) {
        FlacAnswer *next = header->next;
        FlacRelease(header);
        header = next;
    }
    stream->answers.given = nullptr;
}
