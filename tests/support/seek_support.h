// Helpers for the tests of sample-exact moves: where the frames of a file
// image start (found by a plain libFLAC decode), the whole output a stream must
// deliver, reads through the host, and byte comparisons that name the first
// sample frame that differs.
#pragma once

#include "fixtures.h"
#include "zevo.h"
#include "zevoflac.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

struct FrameSpan {
    uint64_t first; // sample number of the frame's first sample
    uint32_t count; // samples in the frame (its block size)
};

// Every frame of a native or Ogg FLAC image in stream order. Throws when
// libFLAC cannot decode the image to its end.
std::vector<FrameSpan> FrameMap(const Bytes &image, bool ogg);

// The whole output the plugin must deliver for `samples` of depth `bits`:
// float when asked, 8-bit for depth 8, 16-bit otherwise.
Bytes ExpectedOutput(const std::vector<int32_t> &samples, unsigned bits, bool as_float);

// A file image with everything a seek test compares against.
struct SeekSubject {
    Bytes image;
    bool ogg = false;
    uint32_t flags = 0;       // stream flag word to create with
    uint32_t frame_bytes = 0; // output bytes per sample frame
    Bytes expected;           // the whole output, from an independent decode
    std::vector<FrameSpan> frames;
    uint32_t longest_block = 0;
    uint64_t sample_frames() const { return frame_bytes ? expected.size() / frame_bytes : 0; }
};

// A fixture encoded here from fixtures::Signal; the expected output is the
// signal itself converted by the output rules.
SeekSubject FixtureSubject(unsigned frames, const Encoding &encoding, bool as_float);
// A testbench file by the start of its name ("24 - "); the expected output is
// the flac tool's decode. `found` is false when the file is not there.
SeekSubject TestbenchSubject(const std::string &prefix, bool as_float, bool *found);

// A stream over the subject's image in memory (which must outlive it). Inline,
// so that the creator comes from whichever plugin build the test links.
inline StreamHandle OpenSubject(const SeekSubject &subject)
{
    return ZEVO_FLAC_StreamCreateFile(1, subject.image.data(), 0, subject.image.size(), subject.flags);
}

// Up to `length` bytes through zevo_stream_read.
Bytes ReadUpTo(StreamHandle handle, uint64_t length);
// Everything until the stream reports its end; a stream that keeps delivering
// nothing without ending is read a bounded number of times.
Bytes ReadToEnd(StreamHandle handle);

// `actual` equals `expected` from byte `offset` on, for actual.size() bytes; on
// a difference the message names the first sample frame that differs.
::testing::AssertionResult SameBytesFrom(const Bytes &expected, uint64_t offset, const Bytes &actual,
                                         uint32_t frame_bytes);

} // namespace fixtures
