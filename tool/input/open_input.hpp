// Opening what the user named: a local file, a URL or standard input ("-"),
// with its STREAMINFO read beside the plugin where the bytes can be had.
#pragma once

#include "common/file_id.hpp"
#include "common/progress.hpp"
#include "input/stdin_source.hpp"
#include "input/stream.hpp"
#include "input/streaminfo.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zevoflac {

struct Input {
    std::string name;                          // as the user gave it
    std::unique_ptr<StdinSource> stdin_source; // for "-"; outlives the stream
    std::optional<StreamInfo> streaminfo;      // nullopt when the first bytes hold none
    std::optional<Stream> stream;
    bool can_move = false;                     // false for standard input and live streams
    bool network = false;                      // fetched by the host (http, https)
    std::optional<FileId> file;                // the file read, when it is one
    uint64_t base_offset = 0;                  // where the stream begins in the source: the rest of a
                                               // chained source opened from a link on (open_rest)
};

// "resumed 2 times", "reconnected 1 time": the breaks of a network source
// that the host mended; "" when none.
std::string mends_text(const Stream::SourceStatus &status);

// What the progress display counts of the input: for a download the bytes
// received, else the bytes read. It asks `input`'s stream, which must outlive
// the display.
ProgressSource progress_source(const Input &input, uint32_t output_frame_bytes);

// The stream flags to open a source with, for the depth its STREAMINFO gives
// (nullopt when the tool cannot read it before the plugin does).
using FlagsForDepth = std::function<uint32_t(std::optional<uint32_t> depth)>;

// Opens `name` with the flags `flags_for` gives. An integer form where
// `flags_for` asks float for the depth the stream turns out to have means
// that the plugin and STREAMINFO as read here disagree: that throws. Throws
// std::runtime_error with the reason on failure.
Input open_input(const std::string &name, const FlagsForDepth &flags_for);
// The same with the stream flags given: 0 for the plugin's default forms.
Input open_input_with_flags(const std::string &name, uint32_t create_flags);

// The rest of `whole`'s source as a stream of its own, from `offset` of its
// stream's source on (where a link the stream could not carry begins):
// `whole`'s stream is freed first, and a FIFO or standard input read on from
// the bytes kept. Throws std::runtime_error as open_input does.
Input open_rest(Input &&whole, uint64_t offset, const FlagsForDepth &flags_for);

// STREAMINFO at `offset` of `input`'s stream's source (where a link of a
// chained Ogg source begins): read there from a file, taken from the bytes
// kept of standard input, asked for anew from a URL that can move; nullopt
// when it cannot be had.
std::optional<StreamInfo> streaminfo_at(const Input &input, uint64_t offset);

// The channel mask a WAVEFORMATEXTENSIBLE_CHANNEL_MASK tag gives (as flac
// stores it when encoding a WAV with one), if it has one bit per channel;
// else 0.
uint32_t tagged_channel_mask(const std::vector<std::string> &tags, uint32_t channels);

}  // namespace zevoflac
