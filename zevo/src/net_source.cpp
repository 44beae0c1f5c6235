// Network sources: "http://" and "https://" URLs. The bytes come from one
// transfer at a time (net_transfer.h); a move outside what that transfer holds
// starts another one for a byte range, and only once the new one has answered
// with that range does it replace the old, so a refused move changes nothing.
#include "host_internal.h"
#include "net_transfer.h"

#include <memory>
#include <string>

namespace zevo {
namespace {

class NetSource final : public Source {
public:
    NetSource(const Transfer::Request &request, std::unique_ptr<Transfer> first)
        : request_(with_identity(request, first->identity())), transfer_(std::move(first)),
          size_(transfer_->size()), ranges_(transfer_->ranges()) {}

    // A server that gives no length serves a live stream or a chunked answer.
    uint32_t flags() override { return FILE_FLAG_RATE | (size_ == 0 ? FILE_FLAG_STREAM : 0u); }

    uint32_t read(unsigned char *buffer, uint32_t length) override {
        if (!transfer_)
            return 0;
        const uint32_t got = transfer_->read(position_, buffer, length);
        position_ += got;
        return got;
    }

    bool seek(uint64_t offset) override {
        if (size_ != 0 && offset > size_)
            return false;
        if (transfer_ && transfer_->holds(offset)) {
            transfer_->move_reader(offset);
            position_ = offset;
            return true;
        }
        if (!transfer_ && offset == position_)
            return true;
        if (!ranges_)
            return false;
        if (offset == size_) {
            // Nothing to ask for: the source is at its end.
            replace(nullptr);
            position_ = offset;
            return true;
        }
        Transfer::Request request = request_;
        request.from = offset;
        std::string failure;
        std::unique_ptr<Transfer> moved = Transfer::start(request, failure);
        // The same resource answers with the same length, or it has changed.
        if (!moved || moved->size() != size_)
            return false;
        replace(std::move(moved));
        position_ = offset;
        return true;
    }

    bool position(uint32_t mode, uint64_t &value) override {
        switch (mode) {
        case FILEPOS_CURRENT: value = position_; return true;
        case FILEPOS_READABLE_END: value = transfer_ ? transfer_->readable_end() : position_; return true;
        case FILEPOS_SIZE: value = size_; return true;
        case FILEPOS_PENDING: value = transfer_ && transfer_->running() ? 1 : 0; return true;
        default: return false;
        }
    }

    bool at_end() override {
        return !transfer_ || (!transfer_->running() && position_ >= transfer_->readable_end());
    }

    // The transfer being read tells whether the source failed; the mends of
    // the ones it replaced still count.
    Health health() override {
        Health health;
        Transfer::Mends mends = mended_;
        if (transfer_) {
            health.failure = transfer_->failure();
            const Transfer::Mends now = transfer_->mends();
            mends.resumes += now.resumes;
            mends.reconnects += now.reconnects;
            if (!now.last_cause.empty())
                mends.last_cause = now.last_cause;
        }
        health.failed = !health.failure.empty();
        health.resumes = mends.resumes;
        health.reconnects = mends.reconnects;
        health.last_cause = mends.last_cause;
        return health;
    }

private:
    static Transfer::Request with_identity(Transfer::Request request, const Transfer::Identity &identity) {
        request.expect = identity;
        return request;
    }

    void replace(std::unique_ptr<Transfer> next) {
        if (transfer_) {
            const Transfer::Mends done = transfer_->mends();
            mended_.resumes += done.resumes;
            mended_.reconnects += done.reconnects;
            if (!done.last_cause.empty())
                mended_.last_cause = done.last_cause;
        }
        transfer_ = std::move(next);
    }

    // The opening request, from 0, with the resource as its answer gave it.
    const Transfer::Request request_;
    std::unique_ptr<Transfer> transfer_; // null once moved to the very end
    const uint64_t size_;  // from the first answer; 0 when it gave none
    const bool ranges_;    // the first answer offered byte ranges
    uint64_t position_ = 0;
    Transfer::Mends mended_; // by the transfers replaced so far
};

} // namespace

std::string masked_url(const char *url) {
    const std::string text = url;
    const size_t scheme = text.find("://");
    if (scheme == std::string::npos)
        return text;
    const size_t authority = scheme + 3;
    const size_t end = text.find_first_of("/?#", authority);
    const size_t at = text.rfind('@', end == std::string::npos ? std::string::npos : end - 1);
    if (at == std::string::npos || at < authority)
        return text;
    return text.substr(0, authority) + "***" + text.substr(at);
}

bool is_network_url(const char *url) noexcept {
    return starts_with_nocase(url, "http://") || starts_with_nocase(url, "https://");
}

std::unique_ptr<Source> open_network(const char *url, uint64_t offset) {
    Transfer::Request request;
    request.url = url;
    request.base = offset;
    request.from = 0;
    request.settings = net_settings();
    std::string failure;
    std::unique_ptr<Transfer> first = Transfer::start(request, failure);
    if (!first)
        return refuse_open(ERR_FILE_OPEN, masked_url(url) + ": " + failure);
    return std::make_unique<NetSource>(request, std::move(first));
}

} // namespace zevo
