/*
 * Builds Ogg FLAC test images in memory, together with the answers a decoder should give for them.
 * Each plan is turned into a signal, encoded as a stream of its own and appended to the image,
 * while the same signal, converted to the output form, goes into the expected bytes. Multiplexing
 * works on finished streams instead: it splits two of them at page boundaries and interleaves the
 * untouched pages.
 */
#include "chains.h"

#include "reference.h"
#include "stream_checks.h"

namespace fixtures {

Chain MakeChain(const std::vector<LinkPlan> &links, bool as_float, unsigned blocksize, uint32_t first_seed)
{
    Chain chain;
    // Two channels of 4-byte floats or of 2-byte integers.
    chain.frame_bytes = as_float ? 8 : 4;
    uint64_t at = 0;
    for (size_t i = 0; i < links.size(); i++) {
        const LinkPlan &plan = links[i];
        const std::vector<int32_t> signal = Signal(plan.frames, 2, 16, first_seed + static_cast<uint32_t>(i));
        Encoding e;
        e.ogg = true;
        e.blocksize = blocksize;
        e.rate = plan.rate;
        e.ogg_serial = plan.serial;
        e.total_samples = plan.totals;
        e.comments = plan.comments;
        const Bytes encoded = Encode(signal, e);
        chain.offsets.push_back(chain.image.size());
        chain.image.insert(chain.image.end(), encoded.begin(), encoded.end());
        const Bytes out = as_float ? AsFloat(signal, 16) : As16Bit(signal, 16);
        // Counted in sample frames, not bytes, and taken before this link is added: the plans of
        // ThreeLinks give 0, 89434 and 221751.
        chain.link_start.push_back(at);
        at += plan.frames;
        chain.expected.insert(chain.expected.end(), out.begin(), out.end());
        chain.tags.push_back(plan.comments.empty() ? std::string() : TagListOf(plan.comments));
    }
    return chain;
}

std::vector<LinkPlan> ThreeLinks(bool totals)
{
    return {{44100 * 2 + 1234, 44100, 1001, totals, {"TITLE=first", "ARTIST=one"}},
            {44100 * 3 + 17, 44100, 2002, totals, {"TITLE=second"}},
            {44100 + 4095, 44100, 3003, totals, {"TITLE=third", "ALBUM=three", "TRACKNUMBER=3"}}};
}

namespace {

std::vector<Bytes> Pages(const Bytes &ogg)
{
    std::vector<size_t> at = OggPageOffsets(ogg);
    // The image's end serves as one more offset, so that the last page has an end too.
    at.push_back(ogg.size());
    std::vector<Bytes> pages;
    for (size_t i = 0; i + 1 < at.size(); i++)
        pages.emplace_back(ogg.begin() + static_cast<long>(at[i]), ogg.begin() + static_cast<long>(at[i + 1]));
    return pages;
}

} // namespace

Bytes Multiplex(const Bytes &first, const Bytes &second)
{
    const std::vector<Bytes> a = Pages(first), b = Pages(second);
    Bytes out;
    auto put = [&out](const Bytes &page) { out.insert(out.end(), page.begin(), page.end()); };
    // Ogg wants the first page of every multiplexed stream ahead of all other pages. Both inputs
    // must hold at least one page.
    put(a[0]);
    put(b[0]);
    // Once the shorter stream runs out, the rest of the longer one follows unbroken.
    for (size_t i = 1; i < a.size() || i < b.size(); i++) {
        if (i < a.size())
            put(a[i]);
        if (i < b.size())
            put(b[i]);
    }
    return out;
}

} // namespace fixtures
