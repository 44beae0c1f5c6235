#include "commands/decode_command.hpp"

#include "commands/decode_pass.hpp"
#include "common/error_text.hpp"
#include "common/interrupt.hpp"
#include "common/progress.hpp"
#include "input/input_name.hpp"
#include "input/open_input.hpp"
#include "output/output_file.hpp"
#include "output/sinks.hpp"

#include <unistd.h>
#include <zevoflac.h>

#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <vector>

namespace zevoflac {

namespace {

struct Failure {
    std::string message;
};


std::string frames_text(uint64_t frames, uint32_t rate) {
    return std::to_string(frames) + " frames (" + clock_time(frames, rate) + ")";
}

// Decodes one input into `output_path`; true when it succeeded. Failures
// throw Failure (or std::runtime_error), an interrupt throws Interrupted once
// the output is removed.
bool decode_one(const std::string &input_name, const std::string &output_path, const DecodeOptions &options) {
    const std::string name = shown_name(input_name);
    if (output_path == "-" && ::isatty(STDOUT_FILENO) == 1)
        throw Failure{name + ": will not write audio to a terminal; redirect standard output or give -o FILE"};

    Input input = open_input(input_name, options.samples);
    const Stream &stream = *input.stream;
    const HostStreamInfo &info = stream.info();
    const DecodePlan plan = plan_decode(info.depth, info.channels, info.rate,
                                        tagged_channel_mask(stream.tags(), info.channels), options.samples,
                                        stream.format());
    if (!plan.warning.empty()) std::cerr << name << ": " << plan.warning << std::endl;
    SampleConverter converter(plan);
    const uint64_t frame_bytes = converter.input_bytes_per_frame();
    if (frame_bytes == 0) throw Failure{name + ": the stream has no channels"};

    // The announced length, from STREAMINFO's total; unknown when 0.
    std::optional<uint64_t> length_frames;
    if (const std::optional<uint64_t> bytes = stream.length_bytes(); bytes && *bytes != 0)
        length_frames = *bytes / frame_bytes;

    uint64_t start_frame = 0;
    if (options.start) {
        const std::optional<uint64_t> frame = options.start->frame_at(info.rate);
        if (!frame) throw Failure{name + ": the start position is out of range"};
        start_frame = *frame;
    }
    if (start_frame != 0 && length_frames && start_frame >= *length_frames)
        throw Failure{name + ": cannot start at frame " + std::to_string(start_frame) + ": the stream has " +
                      frames_text(*length_frames, info.rate)};
    PassOptions pass;
    pass.limit_frames = options.frames;
    if (options.end) {
        const std::optional<uint64_t> end = options.end->frame_at(info.rate);
        if (!end) throw Failure{name + ": the end position is out of range"};
        if (*end <= start_frame)
            throw Failure{name + ": the end, frame " + std::to_string(*end) + ", is not after the start, frame " +
                          std::to_string(start_frame)};
        pass.limit_frames = *end - start_frame;
    }
    if (start_frame != 0) {
        if (!input.can_move) {
            pass.skip_frames = start_frame; // read up to the start instead
        } else if (frame_bytes > UINT64_MAX / start_frame ||
                   !zevo_stream_set_position(stream.handle(), start_frame * frame_bytes, POS_BYTES)) {
            throw Failure{name + ": cannot move to frame " + std::to_string(start_frame) + ": " +
                          describe_error(zevo_error())};
        }
    }
    std::optional<uint64_t> expected_frames;
    if (length_frames) {
        expected_frames = *length_frames - start_frame;
        if (pass.limit_frames && *pass.limit_frames < *expected_frames) expected_frames = pass.limit_frames;
    }
    // The signature covers the whole stream, so only a decode from its start
    // can be checked, and only when the samples come through exactly.
    const bool check_md5 = plan.exact && start_frame == 0 && input.streaminfo && input.streaminfo->has_md5();
    pass.md5 = check_md5;

    OutputFile output(output_path, options.force, input.file);
    const uint64_t out_frame_bytes = plan.output.bytes_per_frame();
    std::optional<uint64_t> expected_bytes;
    if (expected_frames) expected_bytes = *expected_frames * out_frame_bytes;
    // A WAV on a pipe states its length only where the length is sure: not
    // for a network source, which is still arriving (and may be live, or
    // chained, or break off), nor for Ogg whose links are not all known (read
    // front to back, they are met as they come). Anything else would cut the
    // audio to the first link's length or fill a shortfall with silence.
    ZevoLinkInfo links{};
    const bool links_known = info.type != STREAM_TYPE_FLAC_OGG ||
                             (zevo_stream_link(stream.handle(), &links) && links.all_known);
    const bool length_sure = !input.network && links_known;
    const std::optional<uint64_t> header_bytes = length_sure ? expected_bytes : std::nullopt;
    std::unique_ptr<Sink> sink = options.raw ? raw_sink(output.fd(), output.name())
                                 : output.seekable()
                                     ? wav_file_sink(output.fd(), output.name(), plan.output, expected_bytes)
                                     : wav_stream_sink(output.fd(), output.name(), plan.output, header_bytes);

    Progress progress(expected_bytes.value_or(0), !options.silent,
                      progress_source(input, static_cast<uint32_t>(out_frame_bytes)));
    const PassResult result = run_pass(stream, converter, sink.get(), pass, progress);
    progress.finish();
    if (result.interrupt != 0) throw Interrupted();

    std::vector<std::string> problems;
    std::vector<std::string> warnings;
    // A WAV on a pipe whose header gave a length holds exactly that much.
    const uint64_t written_frames =
        !options.raw && !output.seekable() && header_bytes ? *expected_frames : result.frames;
    // Frames count from the stream's start, a move or a skip included.
    const uint64_t stream_frames = start_frame + result.frames;
    // The plugin saw the source end; the host knows whether that came early.
    const Stream::SourceStatus source = stream.source_status();
    ZevoLinkInfo link{};
    if (result.reached_end && zevo_stream_link(stream.handle(), &link) && link.refused)
        warnings.push_back("link " + std::to_string(link.link + 2) + ", at byte " +
                           std::to_string(link.refused_offset) +
                           " of the source, has another format; the output ends before it");
    if (source.failed) {
        problems.push_back(source.failure + "; " + output.name() + " keeps the " + std::to_string(written_frames) +
                           " frames decoded before it");
    } else if (result.stalled) {
        problems.push_back("the stream stopped delivering at frame " + std::to_string(stream_frames) +
                           ", before its end");
    } else if (result.skipped_frames < pass.skip_frames) {
        problems.push_back("the stream ended at frame " + std::to_string(result.skipped_frames) +
                           ", before the start, frame " + std::to_string(start_frame));
    } else if (result.reached_end && expected_frames && result.frames < *expected_frames) {
        problems.push_back("the stream ended at frame " + std::to_string(stream_frames) +
                           ", before its announced length of " + std::to_string(*length_frames) + " frames");
    } else if (length_frames && stream_frames > *length_frames) {
        // flac decodes such a file and says nothing; the total is only wrong.
        warnings.push_back("the stream went on past its announced length of " + std::to_string(*length_frames) +
                           " frames, to " + std::to_string(stream_frames) + " or more");
    }
    if (result.partial_frame_bytes != 0)
        problems.push_back("the stream ended inside a sample frame, whose " +
                           std::to_string(result.partial_frame_bytes) + " bytes were left out");
    // A mismatch is said, and the decode stands: the samples are what the file
    // holds. `zevoflac test` is the check that fails on it.
    bool md5_mismatch = false;
    if (check_md5 && result.reached_end && result.md5 && problems.empty() && *result.md5 != input.streaminfo->md5) {
        md5_mismatch = true;
        warnings.push_back("MD5 mismatch: STREAMINFO has " + hex_digest(input.streaminfo->md5) +
                           ", the decoded samples " + hex_digest(*result.md5));
    }
    if (const std::string note = sink->finish(); !note.empty()) problems.push_back(note);
    output.commit();

    for (const std::string &warning : warnings) std::cerr << name << ": warning: " << warning << std::endl;
    for (const std::string &problem : problems) std::cerr << name << ": " << problem << std::endl;
    if (!options.silent) {
        std::cerr << name << ": wrote " << frames_text(written_frames, info.rate) << " to " << output.name();
        if (check_md5 && result.reached_end && problems.empty() && !md5_mismatch) std::cerr << ", MD5 ok";
        std::cerr << std::endl;
    }
    return problems.empty();
}

}  // namespace

std::string default_output(const std::string &input, bool raw) {
    if (is_standard_input(input)) return "-";
    const char *extension = raw ? ".raw" : ".wav";
    if (const std::optional<std::string> path = local_path(input))
        return std::filesystem::path(*path).replace_extension(extension).string();
    // Another URL: its path's last part, without query or fragment.
    std::string rest = input.substr(input.find("://") + 3);
    rest = rest.substr(0, rest.find_first_of("?#"));
    const size_t slash = rest.find('/');
    std::string last = slash == std::string::npos ? "" : rest.substr(rest.find_last_of('/') + 1);
    if (last.empty() || last == "." || last == "..") last = "stream";
    return std::filesystem::path(last).replace_extension(extension).string();
}

int run_decode(const DecodeOptions &options) {
    watch_interrupts();
    int status = 0;
    for (const std::string &input : options.inputs) {
        const std::string output = options.output.value_or(default_output(input, options.raw));
        std::string failure;
        try {
            if (!decode_one(input, output, options)) status = 1;
        } catch (const Interrupted &) {
        } catch (const Failure &error) {
            failure = error.message;
        } catch (const std::exception &error) {
            failure = shown_name(input) + ": " + error.what();
        }
        // Whatever an interrupt cut short (a read, a write, the pass) is no
        // failure of its own: the output file is gone, and the run stops.
        if (interrupt_signal() != 0) {
            std::cerr << shown_name(input) << ": interrupted" << (output == "-" ? "" : "; " + output + " not written") << std::endl;
            return interrupted_status();
        }
        if (!failure.empty()) {
            std::cerr << failure << std::endl;
            status = 1;
        }
    }
    return status;
}

}  // namespace zevoflac
