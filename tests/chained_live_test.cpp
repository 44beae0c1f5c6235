// Internet radio serving Ogg FLAC from a server on 127.0.0.1: a new link (its
// own serial number, STREAMINFO and comments) at every track change, sent as
// one answer without a length, paced in bursts like a live encoder's output,
// each link encoded as live encoders do, with no total and no frame sizes.
// The stream plays across three track changes with no gap and no sample
// twice, and after each change the tags are the new track's and the host
// reports where it began.
#include "decode_checks.h"
#include "fixtures.h"
#include "http_replies.h"
#include "http_server.h"
#include "stream_checks.h"
#include "zevo.h"
#include "zevoflac.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using fixtures::Bytes;

struct Track {
    Bytes encoded;
    Bytes expected;
    std::string tags;
};

TEST(ChainedLive, ThreeTrackChangesOverHttp)
{
    std::vector<Track> tracks;
    Bytes body;
    for (unsigned i = 0; i < 4; i++) {
        const std::vector<int32_t> signal = fixtures::Signal(44100 + 7000 * i, 2, 16, 40 + i);
        fixtures::Encoding e;
        e.ogg = true;
        e.ogg_serial = 6000 + static_cast<long>(i);
        e.total_samples = false;
        const std::vector<std::string> comments = {"TITLE=track " + std::to_string(i), "ARTIST=radio"};
        e.comments = comments;
        Track t{fixtures::Encode(signal, e), fixtures::As16Bit(signal, 16), fixtures::TagListOf(comments)};
        body.insert(body.end(), t.encoded.begin(), t.encoded.end());
        tracks.push_back(t);
    }
    fixtures::Serving serving;
    serving.ranges = false;
    serving.length = false;
    serving.burst_bytes = 64 * 1024;
    serving.gap = std::chrono::milliseconds(150);
    fixtures::HttpServer server([&](const fixtures::HttpRequest &request, fixtures::HttpReply &reply) {
        fixtures::ServeBytes(request, reply, body, serving);
    });

    const StreamHandle handle = ZEVO_FLAC_StreamCreateURL(server.url("/radio.oga").c_str(), 0, 0);
    ASSERT_NE(0u, handle) << "error " << zevo_error() << ": " << zevo_open_failure_text();
    HostStreamInfo info{};
    ASSERT_TRUE(zevo_stream_info(handle, &info));
    EXPECT_EQ(FILE_FLAG_STREAM, info.flags & FILE_FLAG_STREAM) << "a live stream";

    Bytes out;
    std::vector<uint8_t> buffer(3000);
    uint32_t seen_changes = 0;
    uint64_t track_start = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    EXPECT_EQ(tracks[0].tags, fixtures::TagListBytes(zevo_stream_tags(handle, TAGS_VORBIS)));
    while (!zevo_stream_ended(handle) && std::chrono::steady_clock::now() < deadline) {
        const uint64_t got = zevo_stream_read(handle, buffer.data(), buffer.size());
        ASSERT_NE(ZEVO_FAIL64, got);
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<long>(got));
        ZevoLinkInfo link{};
        ASSERT_TRUE(zevo_stream_link(handle, &link));
        if (link.changes != seen_changes) {
            ASSERT_EQ(seen_changes + 1, link.changes) << "a track change was not told";
            seen_changes = link.changes;
            track_start += tracks[seen_changes - 1].expected.size();
            SCOPED_TRACE("track change " + std::to_string(seen_changes));
            EXPECT_EQ(seen_changes, link.link);
            EXPECT_EQ(track_start, link.position);
            EXPECT_EQ(0u, link.refused);
            EXPECT_EQ(tracks[seen_changes].tags, fixtures::TagListBytes(zevo_stream_tags(handle, TAGS_VORBIS)));
        }
        if (got < buffer.size() && !zevo_stream_ended(handle))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(zevo_stream_ended(handle));
    EXPECT_EQ(3u, seen_changes);
    Bytes expected;
    for (const Track &t : tracks)
        expected.insert(expected.end(), t.expected.begin(), t.expected.end());
    EXPECT_TRUE(out == expected) << fixtures::FirstDifference(out, expected);
    EXPECT_EQ(expected.size(), zevo_stream_length(handle, POS_BYTES));
    zevo_stream_free(handle);
}

} // namespace
