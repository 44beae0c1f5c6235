#include "commands/decode_command.hpp"

#include "commands/batch_runner.hpp"
#include "commands/cue_tracks.hpp"
#include "commands/damage_report.hpp"
#include "commands/decode_pass.hpp"
#include "commands/link_split.hpp"
#include "commands/part_report.hpp"
#include "common/error_text.hpp"
#include "common/interrupt.hpp"
#include "common/progress.hpp"
#include "input/input_name.hpp"
#include "input/open_input.hpp"
#include "output/output_file.hpp"
#include "output/sinks.hpp"

#include <unistd.h>
#include <zevoflac.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <iostream>
#include <stdexcept>
#include <vector>

namespace zevoflac {

namespace {

struct Failure {
    std::string message;
    bool usage = false; // the command line cannot be used for this input
};

std::string frames_text(uint64_t frames, uint32_t rate) {
    return std::to_string(frames) + " frames (" + clock_time(frames, rate) + ")";
}

// Standard output, or a device or FIFO written in place: no second output
// can follow the first there.
bool takes_one_stream(const std::string &output_path) {
    std::error_code error;
    return output_path == "-" ||
           (std::filesystem::exists(output_path, error) && !std::filesystem::is_regular_file(output_path, error));
}

bool ranged(const DecodeOptions &options) { return options.end.has_value() || options.frames.has_value(); }

// Where the decode of the first part starts, and what limits it.
struct Range {
    uint64_t start_frame = 0;
    std::optional<uint64_t> limit_frames;
};

Range range_of(const DecodeOptions &options, const std::string &name, uint32_t rate,
               const std::optional<uint64_t> &length_frames) {
    Range range;
    if (options.start) {
        const std::optional<uint64_t> frame = options.start->frame_at(rate);
        if (!frame) throw Failure{name + ": the start position is out of range"};
        range.start_frame = *frame;
    }
    if (range.start_frame != 0 && length_frames && range.start_frame >= *length_frames)
        throw Failure{name + ": cannot start at frame " + std::to_string(range.start_frame) +
                      ": past the end: the stream has " + frames_text(*length_frames, rate)};
    range.limit_frames = options.frames;
    if (options.end) {
        std::optional<uint64_t> end = options.end->frame_at(rate);
        if (!end) throw Failure{name + ": the end position is out of range"};
        if (options.end_from_end) {
            // As flac --until=-N: that far back from the end.
            if (!length_frames)
                throw Failure{name + ": an end counted from the end needs the stream's length, which it does not "
                                     "announce"};
            end = *end < *length_frames ? *length_frames - *end : 0;
        }
        if (*end <= range.start_frame)
            throw Failure{name + ": the end, frame " + std::to_string(*end) + ", is not after the start, frame " +
                              std::to_string(range.start_frame),
                          true};
        range.limit_frames = *end - range.start_frame;
    }
    return range;
}

// Moves the stream to the start. Where it cannot go there (a source that
// cannot move, a stream whose length is not known, a move that failed and
// changed nothing), the pass reads up to it instead; the reason, for the
// progress line, is returned.
std::string go_to_start(const Input &input, uint64_t start_frame, uint64_t frame_bytes,
                        const std::optional<uint64_t> &length_frames) {
    if (start_frame == 0) return "";
    if (!input.can_move) return "this source cannot move";
    if (!length_frames) return "the stream's length is not known";
    if (frame_bytes > UINT64_MAX / start_frame ||
        !zevo_stream_set_position(input.stream->handle(), start_frame * frame_bytes, POS_BYTES))
        return input.network ? "this source cannot move" : "the move there failed";
    return "";
}

// Decodes `input`'s stream into `output_path`; its first link is link
// `first_number` of the source, and the range asked for applies to the
// first part only. Failures before the output exists throw Failure (or
// std::runtime_error); an interrupt throws Interrupted once the output is
// removed. Says the part's lines through `report` unless options.json.
PartReport decode_part(const Input &input, const std::string &output_path, const DecodeOptions &options,
                       uint32_t first_number, FileReport &report) {
    const std::string name = part_name(shown_name(input.name), first_number);
    const bool first_part = first_number == 1;
    if (output_path == "-" && ::isatty(STDOUT_FILENO) == 1)
        throw Failure{name + ": will not write audio to a terminal; redirect standard output or give -o FILE"};

    const Stream &stream = *input.stream;
    const HostStreamInfo &info = stream.info();
    const DecodePlan plan = plan_decode(info.depth, info.channels, info.rate,
                                        tagged_channel_mask(stream.tags(), info.channels), options.samples,
                                        stream.format());
    if (!plan.warning.empty() && !options.json) report.say(name + ": " + plan.warning);
    SampleConverter converter(plan);
    const uint64_t frame_bytes = converter.input_bytes_per_frame();
    if (frame_bytes == 0) throw Failure{name + ": the stream has no channels"};

    // The announced length, from STREAMINFO's total; unknown when 0.
    std::optional<uint64_t> length_frames;
    if (const std::optional<uint64_t> bytes = stream.length_bytes(); bytes && *bytes != 0)
        length_frames = *bytes / frame_bytes;

    const Range range = first_part ? range_of(options, name, info.rate, length_frames) : Range{};
    const uint64_t start_frame = range.start_frame;
    PassOptions pass;
    pass.limit_frames = range.limit_frames;
    pass.threaded = options.jobs != 1u;
    const std::string forward = go_to_start(input, start_frame, frame_bytes, length_frames);
    if (!forward.empty()) pass.skip_frames = start_frame;
    std::optional<uint64_t> expected_frames;
    if (length_frames) {
        expected_frames = *length_frames - start_frame;
        if (pass.limit_frames && *pass.limit_frames < *expected_frames) expected_frames = pass.limit_frames;
    }
    // Each link's signature covers the whole link, so only a decode from
    // the start can be checked, and only when the samples come through
    // exactly.
    LinkDigests digests;
    std::optional<LinkWatch> watch;
    if (plan.exact && start_frame == 0) {
        watch.emplace(stream, first_number, input.streaminfo,
                      [&input](uint64_t offset) { return streaminfo_at(input, offset); }, digests);
        pass.digests = &digests;
        pass.links = &*watch;
    }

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

    ProgressSource shown = progress_source(input, static_cast<uint32_t>(out_frame_bytes));
    shown.name = name;
    if (!forward.empty()) {
        // While the pass reads up to the start, the line says so.
        const std::string reading = "reading forward to frame " + std::to_string(start_frame) + " (" +
                                    clock_time(start_frame, info.rate) + "): " + forward;
        const StreamHandle handle = stream.handle();
        const uint64_t start_byte = start_frame * frame_bytes;
        shown.note = [reading, handle, start_byte, note = shown.note] {
            const std::string rest = note ? note() : std::string();
            if (zevo_stream_position(handle) >= start_byte) return rest;
            return rest.empty() ? reading : reading + ", " + rest;
        };
    }
    const std::unique_ptr<ProgressReport> progress = report.progress(expected_bytes.value_or(0), !options.silent, shown);
    const PassResult result = run_pass(stream, converter, sink.get(), pass, *progress);
    progress->finish();
    if (result.interrupt != 0) throw Interrupted();

    PartReport part;
    part.file = name;
    part.first_link = first_number;
    part.rate = info.rate;
    part.output = output.name();
    part.damage = stream_damage(stream);
    if (result.reached_end) part.refused = refused_link(input, first_number);
    std::vector<std::string> &problems = part.problems;
    std::vector<std::string> &warnings = part.warnings;
    // A WAV on a pipe whose header gave a length holds exactly that much.
    const uint64_t written_frames =
        !options.raw && !output.seekable() && header_bytes ? *expected_frames : result.frames;
    part.frames = written_frames;
    // Frames count from the stream's start, a move or a skip included.
    const uint64_t stream_frames = start_frame + result.frames;
    // The plugin saw the source end; the host knows whether that came early.
    const Stream::SourceStatus source = stream.source_status();
    if (source.failed) {
        problems.push_back(source.failure + "; " + output.name() + " keeps the " + std::to_string(written_frames) +
                           " frames decoded before it");
    } else if (result.stalled) {
        problems.push_back("the stream stopped delivering at frame " + std::to_string(stream_frames) +
                           ", before its end");
    } else if (result.skipped_frames < pass.skip_frames) {
        problems.push_back("the stream ended at frame " + std::to_string(result.skipped_frames) +
                           ", before the start, frame " + std::to_string(start_frame));
    } else if (result.reached_end && expected_frames && result.frames < *expected_frames && !part.refused) {
        problems.push_back("the stream ended at frame " + std::to_string(stream_frames) +
                           ", before its announced length of " + std::to_string(*length_frames) + " frames");
    } else if (length_frames && stream_frames > *length_frames && !went_into_unannounced_links(stream)) {
        // flac decodes such a file and says nothing; the total is only wrong.
        warnings.push_back("the stream went on past its announced length of " + std::to_string(*length_frames) +
                           " frames, to " + std::to_string(stream_frames) + " or more");
    }
    if (result.partial_frame_bytes != 0)
        problems.push_back("the stream ended inside a sample frame, whose " +
                           std::to_string(result.partial_frame_bytes) + " bytes were left out");
    // Damage and a mismatch are said, and the decode stands: the samples are
    // what libFLAC made of the file. `zevoflac test` is the check that fails
    // on them, and so does --strict.
    const bool decoded_whole = result.reached_end && problems.empty();
    std::vector<std::string> &doubts = options.strict ? problems : warnings;
    if (part.damage && is_damaged(*part.damage) && !(!problems.empty() && only_the_cut(*part.damage, stream_frames)))
        doubts.push_back(damage_text(*part.damage, info.rate));
    bool md5_ok = false;
    std::string unchecked; // the links of a chain that have no MD5 or cannot be checked
    if (watch && decoded_whole) {
        part.links = digests.finish(true);
        md5_ok = summarize(part.links).all_ok;
        // A mismatch is a warning; the summary names each link of a chain
        // that has no signature or cannot be checked (a single link without
        // one is nothing to speak of, as for flac).
        for (const LinkCheck &check : part.links) {
            if (check.verdict == LinkVerdict::Ok || (part.links.size() == 1 && check.verdict != LinkVerdict::Mismatch))
                continue;
            const std::string link = part.links.size() > 1 ? "link " + std::to_string(check.number) + ": " : "";
            const std::string note = link + summarize({check}).notes.front();
            if (check.verdict == LinkVerdict::Mismatch)
                doubts.push_back(note);
            else
                unchecked += "; " + note;
        }
    }
    if (const std::string note = sink->finish(); !note.empty()) problems.push_back(note);
    output.commit();

    part.failed = !problems.empty();
    part.result = "wrote " + frames_text(written_frames, info.rate) + " to " + output.name();
    if (md5_ok) part.result += part.links.size() > 1 ? ", MD5 ok (" + std::to_string(part.links.size()) + " links)"
                                                      : ", MD5 ok";
    part.result += unchecked;
    if (!options.json) {
        for (const std::string &warning : warnings) report.say(name + ": warning: " + warning);
        for (const std::string &problem : problems) report.say(name + ": " + problem);
        if (!options.silent) report.say(name + ": " + part.result);
    }
    return part;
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

namespace {

// Decodes input `input_name` part after part, saying its lines through
// `report`.
FileStatus decode_input(const std::string &input_name, const std::string &output, const DecodeOptions &options,
                        FileReport &report) {
    // JSON goes where the audio does not.
    std::ostream &json_out = output == "-" ? std::cerr : std::cout;
    const auto say = [&](const std::string &line) {
        if (!options.json) report.say(line);
    };
    const FlagsForDepth flags = [&](std::optional<uint32_t> depth) { return create_flags_for(depth, options.samples); };
    FileStatus status = FileStatus::Ok;
    uint32_t first_number = 1;
    std::string current = output;
    std::string failure;
    bool usage = false;
    try {
        Input input = open_input(input_name, flags);
        for (;;) {
            PartReport part = decode_part(input, current, options, first_number, report);
            if (part.failed) status = FileStatus::Failed;
            // Nothing after the link is dropped without a word, nor, unless
            // asked for, without failing. With --json the word is in the
            // part's object.
            std::string stop;
            bool stop_fails = true;
            if (part.refused && options.first_link) {
                stop = "the output ends before it (--first-link)";
                stop_fails = false;
            } else if (part.refused && ranged(options) && first_number == 1) {
                stop = "the output ends before it, short of the end asked for";
            } else if (part.refused && takes_one_stream(current)) {
                stop = (current == "-" ? std::string("standard output") : current) +
                       " takes one stream only, so the output ends before it";
            }
            if (!stop.empty()) {
                const std::string about = refused_link_text(*part.refused) + "; " + stop;
                say(part.file + ": " + about);
                (stop_fails ? part.problems : part.warnings).push_back(about);
                if (stop_fails) {
                    part.failed = true;
                    status = FileStatus::Failed;
                }
            }
            if (options.json) report.say(json_line(part_json(part)), json_out);
            if (!part.refused || !stop.empty()) break;
            const std::string about = part.file + ": " + refused_link_text(*part.refused);
            const std::string further = further_output(output, part.refused->number);
            say(about + ": decoding it and what follows into " + further);
            first_number = part.refused->number;
            current = further;
            input = open_rest(std::move(input), part.refused->offset, flags);
        }
    } catch (const Interrupted &) {
    } catch (const Failure &error) {
        failure = error.message;
        usage = error.usage;
    } catch (const std::exception &error) {
        failure = part_name(shown_name(input_name), first_number) + ": " + error.what();
    }
    // Whatever an interrupt cut short (a read, a write, the pass) is no
    // failure of its own: the output file is gone, and the run stops.
    if (interrupt_signal() != 0) {
        report.say(part_name(shown_name(input_name), first_number) + ": interrupted" +
                   (current == "-" ? "" : "; " + current + " not written"));
        return FileStatus::Interrupted;
    }
    if (failure.empty()) return status;
    if (options.json) {
        const std::string file = part_name(shown_name(input_name), first_number);
        const std::string prefix = file + ": ";
        report.say(json_line(failure_json(file, failure.rfind(prefix, 0) == 0 ? failure.substr(prefix.size()) : failure)),
                   json_out);
    } else {
        report.say(failure);
    }
    return usage ? FileStatus::Unusable : FileStatus::Failed;
}

}  // namespace

int run_decode(const DecodeOptions &options) {
    watch_interrupts();
    // Each input, or each track of each input's cue sheet, decoded as the
    // range from its start to the next track's.
    std::vector<TrackItem> items;
    for (const std::string &input : options.inputs) {
        const std::string output = options.output.value_or(default_output(input, options.raw));
        if (!options.tracks) {
            items.push_back({input, output, {}, ""});
            continue;
        }
        for (TrackItem &item : track_items(input, output, *options.tracks)) items.push_back(std::move(item));
    }
    const unsigned jobs = options.jobs.value_or(available_processors());
    return run_batch(items.size(), jobs, !options.silent && !options.json, [&](size_t index, FileReport &report) {
        const TrackItem &item = items[index];
        if (!item.failure.empty()) {
            report.say(item.failure);
            return FileStatus::Failed;
        }
        DecodeOptions these = options;
        if (options.tracks) {
            these.start = Position::parse(std::to_string(item.track.start_frame));
            these.end = Position::parse(std::to_string(item.track.end_frame));
            these.end_from_end = false;
        }
        return decode_input(item.input, item.output, these, report);
    });
}

}  // namespace zevoflac
