/*
 * Cuts one continuous run of samples at the frames where links begin, hashes each part apart and
 * compares it with the MD5 stored for that link. begin() appends links and update() consumes
 * samples, sharing the list under one mutex; a link must be begun before its samples arrive, or
 * they count towards the link before. finish() comes after the last update(), and summarize()
 * turns its verdicts into notes.
 */
#include "commands/link_digests.hpp"

#include <algorithm>

namespace zevoflac {

void LinkDigests::begin(uint32_t number, std::optional<uint64_t> frame, std::optional<StreamInfo> info) {
    std::lock_guard<std::mutex> lock(mutex_);
    Link link;
    link.number = number;
    link.frame = frame;
    link.info = info;
    // finish() relies on this condition: it uses md5 without a null test once place, info and
    // stored MD5 are established.
    if (frame && info && info->has_md5()) link.md5 = std::make_unique<Md5>();
    links_.push_back(std::move(link));
}

void LinkDigests::update(const unsigned char *md5_bytes, size_t bytes, uint64_t frames) {
    if (frames == 0) return;
    const size_t frame_bytes = bytes / frames;
    std::lock_guard<std::mutex> lock(mutex_);
    // Samples of a link whose place is unknown are hashed into the link before it, which is why
    // finish() gives neither a match nor a mismatch.
    while (frames != 0 && hashing_ < links_.size()) {
        // The next link whose place is known, past those whose place is not.
        size_t next = hashing_ + 1;
        while (next < links_.size() && !links_[next].frame) ++next;
        // With 900 frames hashed, 200 to come and the next link at 1000, 100 go to this link and,
        // on the next turn, 100 to the other. A link beginning exactly where this block ends is
        // entered by the next update(), after a take of 0.
        uint64_t take = frames;
        if (next < links_.size() && *links_[next].frame < hashed_ + frames)
            take = *links_[next].frame > hashed_ ? *links_[next].frame - hashed_ : 0;
        if (links_[hashing_].md5 && take != 0)
            links_[hashing_].md5->update(md5_bytes, static_cast<size_t>(take) * frame_bytes);
        md5_bytes += take * frame_bytes;
        hashed_ += take;
        frames -= take;
        if (frames != 0) hashing_ = next;
    }
}

std::vector<LinkCheck> LinkDigests::finish(bool ended) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<LinkCheck> checks;
    for (size_t i = 0; i < links_.size(); ++i) {
        Link &link = links_[i];
        LinkCheck check;
        check.number = link.number;
        const bool last = i + 1 == links_.size();
        // A link's samples are all its own only between two known places.
        const bool placed = link.frame && (last || links_[i + 1].frame);
        if (!link.info) {
            check.reason = "STREAMINFO cannot be read from this input";
        } else if (!placed) {
            check.reason = "where it begins and ends in the output is not known";
        } else if (!link.info->has_md5()) {
            check.verdict = LinkVerdict::NoMd5;
        } else if (last && !ended) {
            check.reason = "it was not decoded to its end";
        } else {
            check.stored = link.info->md5;
            check.decoded = link.md5->finish();
            check.verdict = check.decoded == check.stored ? LinkVerdict::Ok : LinkVerdict::Mismatch;
        }
        checks.push_back(check);
    }
    return checks;
}

DigestSummary summarize(const std::vector<LinkCheck> &checks) {
    DigestSummary summary;
    // An empty list must not pass as all matching.
    summary.all_ok = !checks.empty();
    const bool single = checks.size() == 1;
    for (const LinkCheck &check : checks) {
        // A link without an MD5, or one not checked, clears all_ok but does not set failed.
        summary.all_ok = summary.all_ok && check.verdict == LinkVerdict::Ok;
        const std::string link = single ? "" : "link " + std::to_string(check.number) + ": ";
        switch (check.verdict) {
        case LinkVerdict::Ok:
            break;
        case LinkVerdict::Mismatch:
            summary.failed = true;
            summary.notes.push_back(link + "MD5 mismatch: STREAMINFO has " + hex_digest(check.stored) +
                                    ", the decoded samples " + hex_digest(check.decoded));
            break;
        case LinkVerdict::NoMd5:
            summary.notes.push_back(link + "no MD5 stored");
            break;
        case LinkVerdict::Unchecked:
            summary.notes.push_back(link + "MD5 cannot be checked: " + check.reason);
            break;
        }
    }
    return summary;
}

}  // namespace zevoflac
