// Writes the generated part of the seed corpus into the folder it is given:
// small native and Ogg FLAC files of every depth (4 to 32 bits) and channel
// count (1 to 8), in short blocks so that several frames fit in the first few
// KiB, each cut to those KiB; and a few whole files with the features a walk
// should meet (seek table, no total, tags, a single frame, long blocks).
#include "fixtures.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

constexpr size_t kCut = 4096;

void Write(const std::string &dir, const std::string &name, fixtures::Bytes bytes, size_t cut)
{
    if (cut && bytes.size() > cut)
        bytes.resize(cut);
    fixtures::WriteFile(dir + "/" + name, bytes);
}

fixtures::Bytes Make(unsigned frames, const fixtures::Encoding &e, uint32_t seed)
{
    return fixtures::Encode(fixtures::Signal(frames, e.channels, e.bits, seed), e);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    unsigned written = 0;
    try {
        static const unsigned rates[] = {8000, 22050, 44100, 48000, 96000, 192000, 11025};
        for (unsigned bits = 4; bits <= 32; bits++) {
            for (unsigned channels = 1; channels <= 8; channels++) {
                for (bool ogg : {false, true}) {
                    fixtures::Encoding e;
                    e.bits = bits;
                    e.channels = channels;
                    e.rate = rates[(bits + channels) % 7];
                    e.blocksize = 64u << ((bits + channels) % 4);
                    e.level = (bits * 3 + channels) % 9;
                    e.ogg = ogg;
                    const std::string name = std::string(ogg ? "ogg" : "native") + "-" + std::to_string(bits) +
                                             "bit-" + std::to_string(channels) + "ch" + (ogg ? ".oga" : ".flac");
                    Write(dir, name, Make(2000, e, bits * 8 + channels), kCut);
                    written++;
                }
            }
        }

        struct Whole {
            const char *name;
            unsigned frames;
            fixtures::Encoding e;
        };
        std::vector<Whole> wholes;
        for (bool ogg : {false, true}) {
            const std::string suffix = ogg ? ".oga" : ".flac";
            fixtures::Encoding e;
            e.ogg = ogg;
            e.blocksize = 256;
            e.seek_points = 8;
            wholes.push_back({"seektable", 3000, e});
            e.seek_points = 0;
            e.total_samples = false;
            wholes.push_back({"no-total", 3000, e});
            e.total_samples = true;
            e.comments = {"TITLE=seed", "ARTIST=zevoflac", "ALBUM=corpus"};
            wholes.push_back({"tags", 1000, e});
            // A picture and a cue sheet in comments, each as players write them.
            e.comments = {"METADATA_BLOCK_PICTURE=AAAAAwAAAAlpbWFnZS9wbmcAAAAFQ292ZXIAAAACAAAAAgAAABgAAAAAAAAABAECAwQ=",
                          "CUESHEET=FILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"One\"\n"
                          "    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 00 00:00:10\n    INDEX 01 00:00:20\n"};
            wholes.push_back({"picture-and-cue-comments", 3000, e});
            e.comments.clear();
            e.vorbis_block = false;
            wholes.push_back({"no-tags", 1000, e});
            e.vorbis_block = true;
            wholes.push_back({"one-frame", 100, e});
            e.channels = 1;
            e.bits = 8;
            e.blocksize = 4608;
            wholes.push_back({"8bit-mono-long-blocks", 10000, e});
            for (const Whole &w : wholes)
                if (w.e.ogg == ogg) {
                    Write(dir, std::string("whole-") + w.name + suffix, Make(w.frames, w.e, 7), 0);
                    written++;
                }
        }
        // Native FLAC with two PICTURE blocks around the comments, which the
        // plugin follows as libFLAC skips them.
        {
            fixtures::Encoding e;
            e.blocksize = 256;
            e.comments = {"TITLE=pictures"};
            fixtures::NativeLayout layout = fixtures::Split(Make(2000, e, 9));
            const fixtures::Bytes picture = {0, 0, 0, 3, 0, 0, 0, 9, 'i', 'm', 'a', 'g', 'e', '/', 'p', 'n', 'g',
                                             0, 0, 0, 5, 'C', 'o', 'v', 'e', 'r', 0, 0, 0, 2, 0, 0, 0, 2, 0,
                                             0, 0, 24, 0, 0, 0, 0, 0, 0, 0, 4, 1, 2, 3, 4};
            layout.blocks.insert(layout.blocks.begin() + 1, fixtures::MetadataBlock(6, picture));
            layout.blocks.push_back(fixtures::MetadataBlock(6, picture));
            Write(dir, "whole-picture-blocks.flac", fixtures::Join(layout), 0);
            written++;
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::printf("%u seed files in %s\n", written, dir.c_str());
    return 0;
}
