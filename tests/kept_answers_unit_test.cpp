// What a stream keeps of the answers it hands out, on a live stream of
// several hundred track changes: every answer the application took, and
// nothing of the links whose tags it never asked for.
#include "chains.h"
#include "last_record.h"
#include "stream_checks.h"
#include "test_sources.h"
#include "zevo.h"
#include "zevoflac.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(KeptAnswersLive, WhatWasTakenAndNoMore)
{
    std::vector<fixtures::LinkPlan> plans;
    for (unsigned i = 0; i < 400; i++)
        plans.push_back({700 + i, 44100, static_cast<long>(20000 + i), false,
                         {"TITLE=track " + std::to_string(i), "ARTIST=radio"}});
    const fixtures::Chain chain = fixtures::MakeChain(plans, false, 1152);
    fixtures::ScriptedSource source;
    source.data = chain.image;
    source.refuse_seeks = true;
    lastRecord = nullptr;
    const StreamHandle handle =
        ZEVO_FLAC_StreamCreateFileUser(FILE_SYSTEM_NOBUFFER, 0, &fixtures::ScriptedSource::procs, &source);
    ASSERT_NE(0u, handle) << "error " << zevo_error();
    FlacStream *record = lastRecord;
    ASSERT_NE(nullptr, record);

    // The application takes the link record at every change, and the tags of
    // every other link only.
    struct Taken {
        const char *pointer;
        std::string bytes;
    };
    std::vector<Taken> taken;
    uint64_t taken_bytes = 0;
    uint32_t changes = UINT32_MAX;
    std::vector<uint8_t> buffer(4096);
    while (!zevo_stream_ended(handle)) {
        ASSERT_NE(ZEVO_FAIL64, zevo_stream_read(handle, buffer.data(), buffer.size()));
        const char *answer = zevo_stream_tags(handle, TAGS_FLAC_LINK);
        ASSERT_NE(nullptr, answer);
        ZevoFlacLink link{};
        std::memcpy(&link, answer, sizeof link);
        if (link.changes == changes)
            continue;
        changes = link.changes;
        taken.push_back({answer, std::string(answer, sizeof link)});
        taken_bytes += sizeof link;
        if (link.link % 2 == 0) {
            const char *tags = zevo_stream_tags(handle, TAGS_VORBIS);
            ASSERT_NE(nullptr, tags);
            taken.push_back({tags, fixtures::TagListBytes(tags)});
            taken_bytes += taken.back().bytes.size();
        }
    }
    EXPECT_EQ(399u, changes);
    for (const Taken &t : taken)
        ASSERT_EQ(0, std::memcmp(t.pointer, t.bytes.data(), t.bytes.size()));
    // What the stream keeps: each answer taken, with its header.
    const uint64_t kept = FlacKeptAnswerBytes(record);
    EXPECT_GE(kept, taken_bytes);
    EXPECT_LE(kept, taken_bytes + taken.size() * 64) << "more kept than what was taken";
    EXPECT_LE(record->answers.counted_bytes, FLAC_KEPT_ANSWER_BYTES);
    RecordProperty("kept_bytes", std::to_string(kept));
    RecordProperty("answers_taken", std::to_string(taken.size()));
    zevo_stream_free(handle);
}

} // namespace
