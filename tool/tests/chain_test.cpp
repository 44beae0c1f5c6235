// Chained Ogg FLAC through test and decode: each link checked against its
// own STREAMINFO's MD5, and a link of another format, where the plugin ends
// the stream, reported and the rest decoded as a stream of its own into a
// further output; from a file and from standard input. The reference is
// flac's decode of each link alone.

#include "decode_support.hpp"

#include "common/position.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <ogg/ogg.h>

#include <filesystem>

namespace zevoflac::test {
namespace {

using ::testing::HasSubstr;
using json = nlohmann::json;

struct LinkPlan {
    unsigned rate = 44100;
    bool md5 = true;       // encoded to a file; else as to a pipe, no total and no MD5
    bool wrong_md5 = false; // the MD5 in its STREAMINFO changed, the page's checksum set again
};

struct ChainCase {
    const char *name;
    std::vector<LinkPlan> links;
};
void PrintTo(const ChainCase &c, std::ostream *os) { *os << c.name; }

// A part of the output: links of one format, decoded as one stream.
struct Part {
    uint32_t first_link = 1; // counted from 1
    uint32_t links = 0;
    uint64_t offset = 0;     // where its first link begins in the source
    unsigned rate = 0;
    std::string samples;     // flac's decode of its links, one after another
    bool md5 = true;         // every link has a right one
};

struct Chain {
    std::string path;
    std::vector<Part> parts;
};

// Changes one byte of the MD5 in the STREAMINFO on the link's first page.
void break_md5(fixtures::Bytes &link) {
    const size_t header = 27u + link[26];
    link[header + 17 + 18 + 3] ^= 0x40; // the mapping's 13 bytes, the block header, 18 bytes to the MD5
    ogg_page page{link.data(), static_cast<long>(header), link.data() + header,
                  static_cast<long>(fixtures::OggPageOffsets(link).at(1) - header)};
    ogg_page_checksum_set(&page);
}

Chain make_chain(const TempDir &dir, const ChainCase &c) {
    Chain chain;
    fixtures::Bytes image;
    for (size_t i = 0; i < c.links.size(); ++i) {
        const LinkPlan &plan = c.links[i];
        fixtures::Encoding e;
        e.ogg = true;
        e.rate = plan.rate;
        e.total_samples = plan.md5;
        e.ogg_serial = 900 + static_cast<long>(i);
        fixtures::Bytes link = fixtures::Encode(fixtures::Signal(20000 + 3001 * static_cast<unsigned>(i), 2, 16,
                                                                 40 + static_cast<uint32_t>(i)),
                                                e);
        const std::string alone = dir.file("link" + std::to_string(i + 1) + ".oga");
        fixtures::WriteFile(alone, link);
        if (plan.wrong_md5) break_md5(link);
        if (chain.parts.empty() || chain.parts.back().rate != plan.rate) {
            Part part;
            part.first_link = static_cast<uint32_t>(i + 1);
            part.offset = image.size();
            part.rate = plan.rate;
            chain.parts.push_back(part);
        }
        Part &part = chain.parts.back();
        part.links++;
        part.samples += flac_reference(alone);
        part.md5 = part.md5 && plan.md5 && !plan.wrong_md5;
        image.insert(image.end(), link.begin(), link.end());
    }
    chain.path = dir.file("chain.oga");
    fixtures::WriteFile(chain.path, image);
    return chain;
}

// `text` as a regular expression that matches it alone.
std::string literal(const std::string &text) {
    std::string pattern;
    for (const char ch : text) {
        if (std::string("\\^$.|?*+()[]{}").find(ch) != std::string::npos) pattern += '\\';
        pattern += ch;
    }
    return pattern;
}

// What the line of a part begins with.
std::string part_name(const std::string &input, const Part &part) {
    return part.first_link == 1 ? input : input + " (from link " + std::to_string(part.first_link) + ")";
}

// The line between two parts, after "NAME: ".
std::string refusal(const Part &next) {
    return "link " + std::to_string(next.first_link) + ", at byte " + std::to_string(next.offset) +
           " of the source, is " + std::to_string(next.rate) + " Hz, 2 channels, 16 bits";
}

using ChainParam = std::tuple<ChainCase, bool>; // the case, read from standard input

// The case's chain, and the input that names it: its file, or standard
// input reading it.
class ChainedInput : public ::testing::TestWithParam<ChainParam> {
protected:
    void SetUp() override {
        if (!have_flac()) GTEST_SKIP() << "flac is not installed";
        const auto &[c, from_stdin] = GetParam();
        chain = make_chain(dir, c);
        if (from_stdin) options.stdin_path = chain.path;
        input = from_stdin ? "-" : chain.path;
    }

    TempDir dir;
    Chain chain;
    RunOptions options;
    std::string input;
};

// test: one verdict for each part, every link checked against its own MD5,
// and the line that tells where the next part begins.
TEST_P(ChainedInput, TestChecksEveryLink) {
    const ChainCase &c = std::get<0>(GetParam());
    const RunResult run = run_tool({"test", input}, options);

    std::string expected;
    bool failed = false;
    for (size_t i = 0; i < chain.parts.size(); ++i) {
        const Part &part = chain.parts[i];
        if (i != 0)
            expected += literal(part_name(input, chain.parts[i - 1]) + ": " + refusal(part) +
                                ": tested as a stream of its own\n");
        std::string verdict;
        const std::string count = part.links > 1 ? std::to_string(part.links) + " links" : "";
        if (part.md5) {
            verdict = literal(part.links > 1 ? "ok, " + count : "ok");
        } else if (!c.links[1].md5) {
            verdict = literal("decoded, " + count + "; link 2: no MD5 stored");
        } else {
            failed = true;
            verdict = "link 2: MD5 mismatch: STREAMINFO has [0-9a-f]{32}, the decoded samples [0-9a-f]{32}";
        }
        expected += literal(part_name(input, part) + ": ") + verdict + "\n";
    }
    EXPECT_EQ(run.status, failed ? 1 : 0) << run.err;
    EXPECT_THAT(run.err, ::testing::MatchesRegex(expected)) << run.err;
}

// decode: each part into an output of its own, the first where it was asked
// for and the others beside it, named with their first link; each holds
// flac's decode of its links, and the summary says each link matched.
TEST_P(ChainedInput, DecodeWritesEachPart) {
    const std::string out = dir.file("out.wav");
    const RunResult run = run_tool({"decode", input, "-o", out}, options);
    EXPECT_EQ(run.status, 0) << run.err;
    for (size_t i = 0; i < chain.parts.size(); ++i) {
        const Part &part = chain.parts[i];
        SCOPED_TRACE("the part from link " + std::to_string(part.first_link));
        const std::string path = i == 0 ? out : dir.file("out.link" + std::to_string(part.first_link) + ".wav");
        WavFile wav;
        ASSERT_TRUE(read_wav(read_file(path), wav));
        EXPECT_EQ(wav.rate, part.rate);
        EXPECT_TRUE(same_bytes(wav.data, part.samples));
        const uint64_t frames = part.samples.size() / 4;
        std::string summary = part_name(input, part) + ": wrote " + std::to_string(frames) + " frames (" +
                              clock_time(frames, part.rate) + ") to " + path;
        if (part.md5) summary += part.links > 1 ? ", MD5 ok (" + std::to_string(part.links) + " links)" : ", MD5 ok";
        EXPECT_THAT(run.err, HasSubstr(summary + (part.md5 ? "\n" : ""))) << run.err;
        if (i + 1 < chain.parts.size()) {
            const std::string further = dir.file("out.link" + std::to_string(chain.parts[i + 1].first_link) + ".wav");
            EXPECT_THAT(run.err, HasSubstr(part_name(input, part) + ": " + refusal(chain.parts[i + 1]) +
                                           ": decoding it and what follows into " + further + "\n"));
        }
    }
    size_t outputs = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir.file("")))
        outputs += entry.path().extension() == ".wav";
    EXPECT_EQ(outputs, chain.parts.size());
}

const ChainCase kChains[] = {
    {"TwoLinks", {{}, {}}},
    {"ThreeLinks", {{}, {}, {}}},
    {"AnotherRateInTheMiddle", {{}, {48000}, {}}},
    {"AnotherRateAtTheEnd", {{}, {}, {48000}}},
    {"ALinkWithoutMd5", {{}, {44100, false}, {}}},
    {"AWrongMd5InLinkTwo", {{}, {44100, true, true}, {}}},
};

INSTANTIATE_TEST_SUITE_P(Chains, ChainedInput, ::testing::Combine(::testing::ValuesIn(kChains), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<ChainParam> &p) {
                             return std::string(std::get<0>(p.param).name) + (std::get<1>(p.param) ? "FromStdin" : "");
                         });

// Where no further output can follow (standard output) the decode stops at
// the link of another format and fails; --first-link asks for that, and
// then it is no failure. test --first-link checks the first part only.
TEST(ChainedInput, StopsAtTheLinkWhereAskedOrWhereItMust) {
    if (!have_flac()) GTEST_SKIP() << "flac is not installed";
    TempDir dir;
    const Chain chain = make_chain(dir, ChainCase{"", {{}, {}, {48000}}});
    const std::string stop = chain.path + ": " + refusal(chain.parts[1]);

    const RunResult piped = run_tool({"decode", chain.path, "-o", "-"});
    EXPECT_EQ(piped.status, 1);
    EXPECT_THAT(piped.err, ::testing::EndsWith(stop + "; standard output takes one stream only, so the output ends "
                                                      "before it\n"));
    WavFile wav;
    ASSERT_TRUE(read_wav(piped.out, wav));
    EXPECT_TRUE(same_bytes(wav.data, chain.parts[0].samples));

    const RunResult first = run_tool({"decode", chain.path, "--first-link", "-o", dir.file("first.wav")});
    EXPECT_EQ(first.status, 0);
    EXPECT_THAT(first.err, ::testing::EndsWith(stop + "; the output ends before it (--first-link)\n"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("first.link3.wav")));
    const RunResult first_on_stdout = run_tool({"decode", chain.path, "--first-link", "-o", "-"});
    EXPECT_EQ(first_on_stdout.status, 0);

    const RunResult tested = run_tool({"test", "--first-link", chain.path});
    EXPECT_EQ(tested.status, 0);
    EXPECT_EQ(tested.err, chain.path + ": ok, 2 links\n" + stop + ": not tested (--first-link)\n");

    // A range that ends past the link is short of what was asked: it fails.
    const RunResult ranged = run_tool({"decode", chain.path, "--end", "10s", "-o", dir.file("ranged.wav")});
    EXPECT_EQ(ranged.status, 1);
    EXPECT_THAT(ranged.err, ::testing::EndsWith(stop + "; the output ends before it, short of the end asked for\n"));
}

// A start is a move into the first part; the decode plays from there up to
// the link of another format, and the rest follows into its own output.
TEST(ChainedInput, AStartMovesWithinTheFirstPart) {
    if (!have_flac()) GTEST_SKIP() << "flac is not installed";
    TempDir dir;
    const Chain chain = make_chain(dir, ChainCase{"", {{}, {}, {48000}}});
    const RunResult run = run_tool({"decode", chain.path, "--start", "25000", "-o", dir.file("late.wav")});
    EXPECT_EQ(run.status, 0) << run.err;
    WavFile wav;
    ASSERT_TRUE(read_wav(read_file(dir.file("late.wav")), wav));
    EXPECT_TRUE(same_bytes(wav.data, chain.parts[0].samples.substr(25000 * 4)));
    ASSERT_TRUE(read_wav(read_file(dir.file("late.link3.wav")), wav));
    EXPECT_TRUE(same_bytes(wav.data, chain.parts[1].samples));
}

// --json: one object per part, with where it begins, each link's MD5 and the
// link it ended at.
TEST(ChainedInput, JsonCarriesEachPart) {
    if (!have_flac()) GTEST_SKIP() << "flac is not installed";
    TempDir dir;
    const Chain chain = make_chain(dir, ChainCase{"", {{}, {44100, false}, {48000}}});
    const RunResult run = run_tool({"test", "--json", chain.path});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> lines = split_lines(run.out);
    ASSERT_EQ(lines.size(), 2u);
    const json first = json::parse(lines[0]);
    EXPECT_EQ(first.at("first_link"), 1);
    EXPECT_EQ(first.at("status"), "ok");
    ASSERT_EQ(first.at("md5").size(), 2u);
    EXPECT_EQ(first.at("md5")[0].at("md5"), "ok");
    EXPECT_EQ(first.at("md5")[1].at("md5"), "none stored");
    EXPECT_EQ(first.at("refused").at("link"), 3);
    EXPECT_EQ(first.at("refused").at("offset"), chain.parts[1].offset);
    EXPECT_EQ(first.at("refused").at("rate"), 48000);
    EXPECT_EQ(first.at("frames"), chain.parts[0].samples.size() / 4);
    const json second = json::parse(lines[1]);
    EXPECT_EQ(second.at("file"), chain.path + " (from link 3)");
    EXPECT_EQ(second.at("first_link"), 3);
    EXPECT_EQ(second.at("md5")[0].at("link"), 3);
    EXPECT_TRUE(second.at("refused").is_null());
    EXPECT_EQ(second.at("damage").at("first_frame"), nullptr);

    // decode --json: the objects on standard error when the audio goes to
    // standard output, in place of the summary lines.
    const RunResult piped = run_tool({"decode", "--json", chain.path, "-o", "-"});
    EXPECT_EQ(piped.status, 1);
    const std::vector<std::string> objects = split_lines(piped.err);
    ASSERT_EQ(objects.size(), 1u) << piped.err;
    const json part = json::parse(objects[0]);
    EXPECT_EQ(part.at("output"), "standard output");
    EXPECT_EQ(part.at("refused").at("link"), 3);
    EXPECT_EQ(part.at("status"), "failed");
    EXPECT_THAT(part.at("problems").dump(), HasSubstr("standard output takes one stream only"));
    EXPECT_EQ(part.at("result").get<std::string>().rfind("wrote ", 0), 0u);
}

}  // namespace
}  // namespace zevoflac::test
