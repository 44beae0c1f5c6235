/*
 * Opens a URL as a host file, reads its first bytes for STREAMINFO and hands the file on for a
 * stream to be made of it. The probe has to come before release, which leaves no file behind to
 * read. Until then the object owns the file and closes it when destroyed.
 */
#include "input/url_source.hpp"

#include "common/error_text.hpp"
#include "common/interrupt.hpp"
#include "input/arrival_wait.hpp"
#include "input/input_name.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zevoflac {

UrlSource UrlSource::open(const std::string &url, uint64_t offset) {
    HostFile file = _.FileOpenURL(url.c_str(), offset, 0, 1);
    if (file == nullptr) throw std::runtime_error(open_failure_cause(shown_name(url), zevo_error()));
    return UrlSource(file);
}

UrlSource::UrlSource(UrlSource &&other) noexcept
    : file_(std::exchange(other.file_, nullptr)), rewound_(other.rewound_) {}

UrlSource::~UrlSource() {
    if (file_ != nullptr) _.FileClose(file_);
}

std::optional<StreamInfo> UrlSource::probe() {
    std::vector<unsigned char> head;
    size_t reach = kStreamInfoReach;
    ArrivalWait wait;
    while (head.size() < reach) {
        if (interrupt_signal() != 0) throw Interrupted();
        // Asked before the read: a source that had ended by then and still
        // gave nothing has nothing more.
        const uint64_t pending = _.FilePosition(file_, FILEPOS_PENDING);
        // The all-ones answer counts as not arriving too, so an empty read then ends the loop
        // instead of waiting on.
        const bool arriving = pending != 0 && pending != UINT64_MAX;
        const size_t start = head.size();
        head.resize(reach);
        const uint32_t got = _.FileRead(file_, head.data() + start, static_cast<uint32_t>(reach - start));
        // Cut back to what really came, so that the next read appends there and the parser sees no
        // padding.
        head.resize(start + got);
        if (got == 0) {
            if (!arriving) break;
            wait.pause();
            continue;
        }
        wait.reset();
        const size_t wanted = streaminfo_reach(head.data(), head.size());
        if (wanted > kNetworkReach) break; // behind a long tag: do without
        // Grows only behind a tag: 333 bytes serve without one, while a tag of 1000 bytes asks for
        // 1000 + 8 + 34 = 1042.
        reach = std::max(reach, wanted);
    }
    // The probe has used up the first bytes, so the file goes back to its start for the stream;
    // whether that worked is kept, as the seek can fail.
    rewound_ = _.FileSeek(file_, 0) != 0;
    return parse_streaminfo(head.data(), head.size());
}

uint32_t UrlSource::flags() const { return _.FileFlags(file_); }

// The caller owns the file from here on; the destructor then finds null and closes nothing.
HostFile UrlSource::release() { return std::exchange(file_, nullptr); }

}  // namespace zevoflac
