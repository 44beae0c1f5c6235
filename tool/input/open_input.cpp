#include "input/open_input.hpp"

#include "common/error_text.hpp"
#include "common/interrupt.hpp"
#include "input/input_name.hpp"
#include "input/url_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <bitset>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <stdexcept>

namespace zevoflac {

namespace {

bool is_fifo(const std::string &path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
}

// Opens a FIFO for reading, which waits for a writer to open its end; an
// interrupt ends the wait.
int open_fifo(const std::string &path) {
    for (;;) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) return fd;
        if (errno == EINTR && interrupt_signal() != 0) throw Interrupted();
        if (errno != EINTR) throw std::runtime_error(std::strerror(errno));
    }
}

bool case_insensitive_prefix(const std::string &text, const char *prefix) {
    const size_t length = std::strlen(prefix);
    return text.size() >= length && ::strncasecmp(text.c_str(), prefix, length) == 0;
}

}  // namespace

uint32_t tagged_channel_mask(const std::vector<std::string> &tags, uint32_t channels) {
    constexpr const char *kField = "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=";
    for (const std::string &tag : tags) {
        if (!case_insensitive_prefix(tag, kField)) continue;
        const std::string value = tag.substr(std::strlen(kField));
        char *end = nullptr;
        const unsigned long mask = std::strtoul(value.c_str(), &end, 0);
        if (value.empty() || *end != '\0' || mask == 0 || mask > 0xFFFFFFFFul) return 0;
        return std::bitset<32>(mask).count() == channels ? static_cast<uint32_t>(mask) : 0;
    }
    return 0;
}

namespace {

// Opens `name` from byte `base` of its source on (0: the whole). A FIFO or
// standard input is read on from `reader`, given after a first stream over
// it, which must have been freed.
Input open_with(const std::string &name, const FlagsForDepth &flags_for, uint64_t base,
                std::unique_ptr<StdinSource> reader) {
    Input input;
    input.name = name;
    input.base_offset = base;
    int32_t error = ERR_NONE;
    std::optional<UrlSource> url_source;
    const std::optional<std::string> path = local_path(name);
    if (reader) {
        if (!reader->rewind_to(base))
            throw std::runtime_error("the bytes from " + std::to_string(base) + " on are no longer at hand");
        input.stdin_source = std::move(reader);
        input.streaminfo = input.stdin_source->streaminfo_at(base);
        input.file = is_standard_input(name) ? regular_file_id(STDIN_FILENO) : file_id(*path);
    } else if (is_standard_input(name)) {
        input.stdin_source = std::make_unique<StdinSource>(STDIN_FILENO);
        input.streaminfo = input.stdin_source->probe();
        input.file = regular_file_id(STDIN_FILENO);
    } else if (path && is_fifo(*path)) {
        // Read like standard input, as flac does: once, front to back.
        input.stdin_source = std::make_unique<StdinSource>(open_fifo(*path), true);
        input.streaminfo = input.stdin_source->probe();
        input.file = file_id(*path);
    } else if (path) {
        input.streaminfo = read_streaminfo(*path, base);
        input.file = file_id(*path);
        input.can_move = true;
    } else {
        // A URL the host fetches itself: its first bytes are looked at on
        // the same source that the stream then reads.
        url_source.emplace(UrlSource::open(name, base));
        input.streaminfo = url_source->probe();
        input.network = true;
        input.can_move = (url_source->flags() & FILE_FLAG_STREAM) == 0;
    }
    const uint32_t flags =
        flags_for(input.streaminfo ? std::optional<uint32_t>(input.streaminfo->bits) : std::nullopt);
    if (input.stdin_source) {
        input.stream = Stream::open_user(&StdinSource::kProcs, input.stdin_source.get(), flags, error);
    } else if (url_source && url_source->rewound()) {
        input.stream = Stream::open_source(url_source->release(), flags, error);
    } else {
        // A local file or a file:// URL; or a URL whose source could not go
        // back to its start, which is asked for again.
        url_source.reset();
        input.stream = Stream::open(name, base, flags, error);
    }
    if (!input.stream) {
        if (input.stdin_source && input.stdin_source->read_error() != 0)
            throw std::runtime_error("cannot read " +
                                     std::string(is_standard_input(name) ? "standard input" : "the FIFO") + ": " +
                                     std::strerror(input.stdin_source->read_error()));
        // The host names what it opened first (the path of a file:// URL),
        // then the system's reason.
        throw std::runtime_error(open_failure_cause(path.value_or(shown_name(name)), error));
    }
    const uint32_t depth = input.stream->info().depth;
    if (!(input.stream->info().flags & FLAG_FLOAT_SAMPLES) && (flags_for(depth) & FLAG_FLOAT_SAMPLES))
        throw std::runtime_error("the stream's depth of " + std::to_string(depth) +
                                 " bits is not the one its STREAMINFO gives");
    return input;
}

}  // namespace

std::string mends_text(const Stream::SourceStatus &status) {
    const auto times = [](uint32_t n) { return std::to_string(n) + (n == 1 ? " time" : " times"); };
    std::string text;
    if (status.resumes != 0) text = "resumed " + times(status.resumes);
    if (status.reconnects != 0) text += (text.empty() ? "" : ", ") + std::string("reconnected ") + times(status.reconnects);
    return text;
}

ProgressSource progress_source(const Input &input, uint32_t output_frame_bytes) {
    ProgressSource source;
    source.rate = input.stream->info().rate;
    source.frame_bytes = output_frame_bytes;
    const Stream *stream = &*input.stream;
    const uint32_t mode = input.network ? FILEPOS_READABLE_END : FILEPOS_CURRENT;
    source.bytes = [stream, mode] { return stream->source_position(mode); };
    source.word = input.network ? "received" : "read";
    if (input.network) source.note = [stream] { return mends_text(stream->source_status()); };
    return source;
}

Input open_input(const std::string &name, const FlagsForDepth &flags_for) {
    return open_with(name, flags_for, 0, nullptr);
}

Input open_input_with_flags(const std::string &name, uint32_t create_flags) {
    return open_input(name, [create_flags](std::optional<uint32_t>) { return create_flags; });
}

Input open_rest(Input &&whole, uint64_t offset, const FlagsForDepth &flags_for) {
    const std::string name = whole.name;
    const uint64_t base = whole.base_offset + offset;
    // The first stream goes before the rest is read: a FIFO or standard
    // input is read on by the same reader.
    whole.stream.reset();
    return open_with(name, flags_for, base, std::move(whole.stdin_source));
}

std::optional<StreamInfo> streaminfo_at(const Input &input, uint64_t offset) {
    const uint64_t at = input.base_offset + offset;
    if (input.stdin_source) return input.stdin_source->streaminfo_at(at);
    if (const std::optional<std::string> path = local_path(input.name)) return read_streaminfo(*path, at);
    // A live stream cannot be asked for an earlier part.
    if (!input.can_move) return std::nullopt;
    try {
        UrlSource source = UrlSource::open(input.name, at);
        return source.probe();
    } catch (const std::runtime_error &) {
        return std::nullopt;
    }
}

}  // namespace zevoflac
