/*
 * Owns a host stream handle and turns the host's failure values into empty optionals. The ways of
 * opening differ only in the host call that makes the handle; each passes its result to adopt,
 * which reads the stream's info once and keeps it beside the handle. Format and frame size come
 * from that kept info, while length, tags, position and source status are asked of the host anew
 * on each call.
 */
#include "input/stream.hpp"

#include "input/input_name.hpp"

#include <cstring>
#include <utility>

namespace zevoflac {

SampleFormat sample_format(uint32_t stream_flags) {
    // Float is tested first, so a flag word with both bits set counts as Float32.
    if (stream_flags & FLAG_FLOAT_SAMPLES) return SampleFormat::Float32;
    if (stream_flags & FLAG_8BIT_SAMPLES) return SampleFormat::Unsigned8;
    return SampleFormat::Signed16;
}

uint32_t sample_bytes(SampleFormat format) {
    switch (format) {
    case SampleFormat::Float32: return 4;
    case SampleFormat::Unsigned8: return 1;
    case SampleFormat::Signed16: break;
    }
    return 2;
}

std::optional<Stream> Stream::open(const std::string &input, uint64_t offset, uint32_t create_flags,
                                   int32_t &error) {
    return adopt(is_url(input) ? zevo_stream_create_url(input.c_str(), offset, create_flags)
                               : zevo_stream_create_file(0, input.c_str(), offset, 0, create_flags),
                 error);
}

std::optional<Stream> Stream::open_user(const ZevoFileProcs *procs, void *user, uint32_t create_flags,
                                        int32_t &error) {
    return adopt(zevo_stream_create_user(FILE_SYSTEM_NOBUFFER, create_flags, procs, user), error);
}

std::optional<Stream> Stream::open_source(HostFile file, uint32_t create_flags, int32_t &error) {
    return adopt(zevo_stream_create_source(file, create_flags), error);
}

std::optional<Stream> Stream::adopt(StreamHandle handle, int32_t &error) {
    if (handle == 0) {
        error = zevo_error();
        return std::nullopt;
    }
    HostStreamInfo info{};
    if (!zevo_stream_info(handle, &info)) {
        // Taken before the free, so that the code reported belongs to the failed query.
        error = zevo_error();
        zevo_stream_free(handle);
        return std::nullopt;
    }
    error = ERR_NONE;
    return Stream(handle, info);
}

Stream::Stream(StreamHandle handle, const HostStreamInfo &info) : handle_(handle), info_(info) {}

// The moved-from stream keeps handle 0, which its destructor takes as nothing to free; its info is
// copied, not cleared.
Stream::Stream(Stream &&other) noexcept
    : handle_(std::exchange(other.handle_, 0)), info_(other.info_) {}

Stream &Stream::operator=(Stream &&other) noexcept {
    // Without this check a move onto itself would free the handle and then go on holding it.
    if (this != &other) {
        if (handle_ != 0) zevo_stream_free(handle_);
        handle_ = std::exchange(other.handle_, 0);
        info_ = other.info_;
    }
    return *this;
}

Stream::~Stream() {
    if (handle_ != 0) zevo_stream_free(handle_);
}

std::optional<uint64_t> Stream::length_bytes() const {
    const uint64_t length = zevo_stream_length(handle_, POS_BYTES);
    // Only the failure value becomes nullopt; a length of 0 is passed on as an answer.
    if (length == ZEVO_FAIL64) return std::nullopt;
    return length;
}

std::optional<std::string> Stream::vendor() const {
    const char *vendor = zevo_stream_tags(handle_, TAGS_VENDOR);
    if (vendor == nullptr) return std::nullopt;
    return std::string(vendor);
}

std::vector<std::string> Stream::tags() const {
    std::vector<std::string> tags;
    const char *entry = zevo_stream_tags(handle_, TAGS_VORBIS);
    if (entry == nullptr) return tags;
    // Entries lie end to end, each closed by a NUL: from "A=1" the step is 3 + 1 bytes to the next
    // entry, and an empty one stops the loop.
    for (; *entry != '\0'; entry += std::strlen(entry) + 1) tags.emplace_back(entry);
    return tags;
}

std::optional<uint64_t> Stream::source_position(uint32_t mode) const {
    const uint64_t value = zevo_stream_file_position(handle_, mode);
    if (value == ZEVO_FAIL64) return std::nullopt;
    return value;
}

// A query that fails counts as 0 pending, so the source is then taken as no longer arriving.
bool Stream::source_arriving() const { return source_position(FILEPOS_PENDING).value_or(0) != 0; }

Stream::SourceStatus Stream::source_status() const {
    SourceStatus status;
    ZevoSourceStatus host{};
    // When the host gives no status the defaults go back, which read as no failure and no mends.
    if (!zevo_stream_source_status(handle_, &host)) return status;
    status.failed = host.failed != 0;
    status.failure = host.failure;
    status.resumes = host.resumes;
    status.reconnects = host.reconnects;
    return status;
}

}  // namespace zevoflac
