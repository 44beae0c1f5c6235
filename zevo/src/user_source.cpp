// User sources: the application's own callbacks, with the host's default for
// every optional answer the application leaves out.
#include "host_internal.h"

#include <memory>

namespace zevo {
namespace {

class UserSource final : public Source {
public:
    // Both systems are read the same way here; the one asked for is checked
    // at opening and not kept.
    UserSource(const ZevoFileProcs *procs, void *user) : procs_(*procs), user_(user) {}
    ~UserSource() override { procs_.close(user_); }

    uint32_t flags() override {
        if (procs_.flags != nullptr)
            return procs_.flags(user_);
        return procs_.seek == nullptr ? FILE_FLAG_STREAM : 0u;
    }

    uint32_t read(unsigned char *buffer, uint32_t length) override {
        uint32_t got = procs_.read(buffer, length, user_);
        if (got > length)
            got = length; // never believe more than the caller has room for
        last_read_empty_ = got == 0;
        position_ += got;
        return got;
    }

    bool seek(uint64_t offset) override {
        if (procs_.seek == nullptr || procs_.seek(offset, user_) == 0)
            return false;
        last_read_empty_ = false;
        position_ = offset;
        return true;
    }

    bool position(uint32_t mode, uint64_t &value) override {
        switch (mode) {
        case FILEPOS_CURRENT: value = current(); return true;
        case FILEPOS_READABLE_END: {
            if (procs_.readable_end != nullptr) {
                value = procs_.readable_end(user_);
            } else {
                const uint64_t size = procs_.length(user_);
                value = size != 0 ? size : current();
            }
            return true;
        }
        case FILEPOS_SIZE: value = procs_.length(user_); return true;
        case FILEPOS_PENDING: value = procs_.pending != nullptr ? procs_.pending(user_) : 0; return true;
        default: return false;
        }
    }

    bool at_end() override {
        if (procs_.at_end != nullptr)
            return procs_.at_end(user_) != 0;
        if (last_read_empty_)
            return true;
        const uint64_t size = procs_.length(user_);
        return size != 0 && current() >= size;
    }

private:
    // The source's own answer when it gives one, else the host's count.
    uint64_t current() { return procs_.current != nullptr ? procs_.current(user_) : position_; }

    const ZevoFileProcs &procs_; // the application keeps it alive while the source is open
    void *const user_;
    bool last_read_empty_ = false;
    // Read position as the host counts it: the last seek target plus what was
    // read since.
    uint64_t position_ = 0;
};

} // namespace

std::unique_ptr<Source> open_user(uint32_t system, const ZevoFileProcs *procs, void *user) {
    if (procs == nullptr || procs->close == nullptr || procs->length == nullptr ||
        procs->read == nullptr || (system != FILE_SYSTEM_NOBUFFER && system != FILE_SYSTEM_BUFFER))
        return refuse_open(ERR_ILLEGAL_PARAMETER,
                           "a user source needs close, length and read callbacks and a known system");
    return std::make_unique<UserSource>(procs, user);
}

} // namespace zevo
