// A host stream made by the loaded plugin, and what the tool asks of it.
#pragma once

#include <zevo.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zevoflac {

// The form of the stream's output samples, chosen by its flag word.
enum class SampleFormat {
    Signed16,  // 16-bit signed, the default
    Unsigned8, // FLAG_8BIT_SAMPLES
    Float32,   // FLAG_FLOAT_SAMPLES
};

SampleFormat sample_format(uint32_t stream_flags);
uint32_t sample_bytes(SampleFormat format);

// Owns a stream handle and frees it (with its bound source) when destroyed.
class Stream {
public:
    // Offers `input` to the loaded plugins: a URL (anything with a scheme,
    // "file://", "http://" and so on) through zevo_stream_create_url, which
    // knows the schemes the host handles, anything else as a local path,
    // from byte `offset` of it on. On
    // failure the result is empty and `error` holds the host's code.
    static std::optional<Stream> open(const std::string &input, uint64_t offset, uint32_t create_flags,
                                      int32_t &error);
    // The same over user callbacks; `procs` and `user` must outlive the stream.
    static std::optional<Stream> open_user(const ZevoFileProcs *procs, void *user, uint32_t create_flags,
                                           int32_t &error);
    // The same for a source opened through the host's function table, which
    // the call takes over whatever it answers.
    static std::optional<Stream> open_source(HostFile file, uint32_t create_flags, int32_t &error);

    Stream(Stream &&other) noexcept;
    Stream &operator=(Stream &&other) noexcept;
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;
    ~Stream();

    StreamHandle handle() const { return handle_; }
    const HostStreamInfo &info() const { return info_; }
    SampleFormat format() const { return sample_format(info_.flags); }
    uint32_t bytes_per_frame() const { return info_.channels * sample_bytes(format()); }

    // The plugin's length in output bytes; nullopt when the query fails. A
    // stream whose length is not known before its end answers 0.
    std::optional<uint64_t> length_bytes() const;
    // The Vorbis comment vendor string; nullopt when the stream has none.
    std::optional<std::string> vendor() const;
    // The Vorbis comments, in stream order, up to the list's first empty entry.
    std::vector<std::string> tags() const;

    // Where the stream's source stands (FilePosition's FILEPOS_* modes);
    // nullopt when the host cannot say.
    std::optional<uint64_t> source_position(uint32_t mode) const;
    // True while the source is still arriving (a download under way): a read
    // that comes back short then means "nothing more for now", not the end.
    bool source_arriving() const;
    // How the source is faring (zevo_stream_source_status): whether it failed
    // and why, and the breaks the host mended.
    struct SourceStatus {
        bool failed = false;
        std::string failure;
        uint32_t resumes = 0;
        uint32_t reconnects = 0;
    };
    SourceStatus source_status() const;

private:
    explicit Stream(StreamHandle handle, const HostStreamInfo &info);
    static std::optional<Stream> adopt(StreamHandle handle, int32_t &error);

    StreamHandle handle_ = 0;
    HostStreamInfo info_{};
};

}  // namespace zevoflac
