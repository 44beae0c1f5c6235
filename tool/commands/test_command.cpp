/*
 * Tests inputs by decoding them with no output and judging the result, several at once through
 * run_batch(). Whole inputs go through test_part(), which looks at the length, the damage record
 * and the MD5 of each link; when a part ends at a link of another format, run_test() can open the
 * rest and test it as the next part. With a track selection, run_track_tests() makes a work item
 * of each track and test_track() checks that its frames are all there. Either way each item ends
 * as one FileStatus.
 */
#include "commands/test_command.hpp"

#include "commands/batch_runner.hpp"
#include "commands/damage_report.hpp"
#include "commands/decode_pass.hpp"
#include "commands/link_split.hpp"
#include "commands/part_report.hpp"
#include "common/interrupt.hpp"
#include "common/position.hpp"
#include "common/progress.hpp"
#include "input/input_name.hpp"
#include "input/open_input.hpp"

#include <iostream>
#include <stdexcept>

namespace zevoflac {

namespace {

// The form that carries a source's own samples.
uint32_t own_form(std::optional<uint32_t> depth) {
    return create_flags_for(depth, SampleChoice::Own);
}

// An interrupt is kept apart from a failure, since a track cut short by the user says nothing
// about the file.
enum class Verdict { Passed, Failed, Interrupted };

struct Report {
    Verdict verdict;
    std::string text;
};

// One track alone: decoded from its start up to the next track's, every
// frame of it there.
Report test_track(const std::string &name, const TrackRange &track, bool silent, bool threaded,
                  FileReport &file_report) {
    const Input input = open_input(name, own_form);
    const Stream &stream = *input.stream;
    const HostStreamInfo &info = stream.info();
    const DecodePlan plan = plan_decode(info.depth, info.channels, info.rate, 0, SampleChoice::Own, stream.format());
    SampleConverter converter(plan);
    const uint64_t frame_bytes = converter.input_bytes_per_frame();
    if (frame_bytes == 0) return {Verdict::Failed, "the stream has no channels"};
    const std::string what = "track " + std::to_string(track.number);
    PassOptions pass;
    pass.threaded = threaded;
    // The end is the first frame that no longer belongs to the track: 1000 to 5000 gives 4000
    // frames, 1000 up to 4999.
    pass.limit_frames = track.end_frame - track.start_frame;
    // A source that cannot move is decoded from its beginning and the frames before the track are
    // skipped. Otherwise the position is set in decoded bytes: frame 1000 at 4 bytes a frame is
    // byte 4000. A track at frame 0 needs neither.
    if (track.start_frame != 0 && !input.can_move)
        pass.skip_frames = track.start_frame;
    else if (track.start_frame != 0 &&
             !zevo_stream_set_position(stream.handle(), track.start_frame * frame_bytes, POS_BYTES))
        return {Verdict::Failed, what + ": cannot move to frame " + std::to_string(track.start_frame)};
    const std::unique_ptr<ProgressReport> progress =
        file_report.progress(*pass.limit_frames * plan.output.bytes_per_frame(), !silent,
                             progress_source(input, plan.output.bytes_per_frame()));
    const PassResult result = run_pass(stream, converter, nullptr, pass, *progress);
    progress->finish();
    // The order of these checks matters: an interrupt or a failing source can leave too few frames
    // as well, and would be reported as an early end if the count were looked at first.
    if (result.interrupt != 0) return {Verdict::Interrupted, "interrupted"};
    if (const Stream::SourceStatus source = stream.source_status(); source.failed)
        return {Verdict::Failed, what + ": " + source.failure};
    if (result.frames != *pass.limit_frames)
        return {Verdict::Failed, what + ": the stream ended after " + std::to_string(result.frames) + " of its " +
                                     std::to_string(*pass.limit_frames) + " frames"};
    // A track passes without a digest, as the stored MD5 covers the whole stream and cannot be
    // compared with a part of it.
    return {Verdict::Passed, what + ": ok, " + std::to_string(result.frames) + " frames decoded (" +
                                 clock_time(result.frames, info.rate) + ")"};
}

std::string joined(const std::vector<std::string> &texts) {
    std::string text;
    for (const std::string &part : texts) text += (text.empty() ? "" : "; ") + part;
    return text;
}

// Tests `input`'s stream, whose first link is link `first_number` of the
// source. Throws Interrupted.
PartReport test_part(const Input &input, uint32_t first_number, bool silent, bool threaded, FileReport &file_report) {
    PartReport part;
    part.file = part_name(shown_name(input.name), first_number);
    part.first_link = first_number;
    const Stream &stream = *input.stream;
    const HostStreamInfo &info = stream.info();
    part.rate = info.rate;
    const DecodePlan plan = plan_decode(info.depth, info.channels, info.rate, 0, SampleChoice::Own, stream.format());
    SampleConverter converter(plan);
    if (converter.input_bytes_per_frame() == 0) {
        part.failed = true;
        part.result = "the stream has no channels";
        return part;
    }
    // Stays empty for an unknown length and for 0, which turns the length checks below off. Bytes
    // are divided down to whole frames: 4002 bytes at 4 a frame give 1000.
    std::optional<uint64_t> length_frames;
    if (const std::optional<uint64_t> bytes = stream.length_bytes(); bytes && *bytes != 0)
        length_frames = *bytes / converter.input_bytes_per_frame();

    PassOptions pass;
    pass.threaded = threaded;
    LinkDigests digests;
    std::optional<LinkWatch> watch;
    // The MD5 is over the source's samples, so it can be compared only when these come through
    // unchanged. pass holds pointers to digests and watch, which therefore have to outlive
    // run_pass().
    if (plan.exact) {
        watch.emplace(stream, first_number, input.streaminfo,
                      [&input](uint64_t offset) { return streaminfo_at(input, offset); }, digests);
        pass.digests = &digests;
        pass.links = &*watch;
    }
    ProgressSource shown = progress_source(input, plan.output.bytes_per_frame());
    shown.name = part.file;
    const std::unique_ptr<ProgressReport> progress =
        file_report.progress(length_frames.value_or(0) * plan.output.bytes_per_frame(), !silent, shown);
    const PassResult result = run_pass(stream, converter, nullptr, pass, *progress);
    progress->finish();
    // Thrown, not returned, so that a half-tested part never becomes a report; run_test() catches
    // it.
    if (result.interrupt != 0) throw Interrupted();
    part.frames = result.frames;
    part.damage = stream_damage(stream);
    // Looked for only after the end was reached; a pass that stopped sooner never got to such a
    // link.
    if (result.reached_end) part.refused = refused_link(input, first_number);

    const std::string frames = std::to_string(result.frames);
    // At most one of these is given, the cause ahead of its effect: a failed source or a stall can
    // also leave the frames short. Ending short at a refused link is not counted as a problem.
    if (const Stream::SourceStatus source = stream.source_status(); source.failed)
        part.problems.push_back(source.failure + "; " + frames + " frames decoded before it");
    else if (result.stalled)
        part.problems.push_back("the stream stopped delivering at frame " + frames + ", before its end");
    else if (length_frames && result.frames < *length_frames && !part.refused)
        part.problems.push_back("the stream ended at frame " + frames + ", before its announced length of " +
                                std::to_string(*length_frames) + " frames");
    if (result.partial_frame_bytes != 0) part.problems.push_back("the stream ended inside a sample frame");
    if (length_frames && result.frames > *length_frames && !went_into_unannounced_links(stream))
        part.warnings.push_back("the stream went on past its announced length of " + std::to_string(*length_frames) +
                                " frames, to " + frames);

    // Damage fails the test as it fails `flac -t`, whatever the MD5 says.
    std::vector<std::string> failures = part.problems;
    // Damage is left out only when a problem is already listed and only_the_cut() holds for it.
    // With no problem listed it counts, so damage never leaves the part passing.
    if (part.damage && is_damaged(*part.damage) &&
        !(!part.problems.empty() && only_the_cut(*part.damage, result.frames)))
        failures.push_back(damage_text(*part.damage, info.rate));
    DigestSummary md5;
    if (plan.exact) {
        // True only for a pass that got to the end with no problem: an MD5 over part of the audio
        // cannot match the one stored for all of it.
        part.links = digests.finish(result.reached_end && part.problems.empty());
        md5 = summarize(part.links);
        if (md5.failed) failures.insert(failures.end(), md5.notes.begin(), md5.notes.end());
    }
    // Shown only on parts that pass; a failed part's text lists its failures, and the warning is
    // left to the JSON.
    const std::string past = part.warnings.empty() ? "" : " (warning: " + part.warnings.front() + ")";
    if (!failures.empty()) {
        part.failed = true;
        part.result = joined(failures);
    } else if (!plan.exact) {
        part.result = "decoded, MD5 cannot be checked: " + std::to_string(plan.depth) +
                      "-bit samples do not come through the plugin exactly" + past;
    } else if (md5.all_ok) {
        part.result = (part.links.size() > 1 ? "ok, " + std::to_string(part.links.size()) + " links" : "ok") + past;
    } else {
        // The MD5 checks neither failed nor were all ok: the part still passes, and md5.notes go
        // into the text in place of a plain ok.
        const std::string links = part.links.size() > 1 ? std::to_string(part.links.size()) + " links; " : "";
        part.result = "decoded, " + links + joined(md5.notes) + past;
    }
    return part;
}

// Each track named of each input's cue sheet, tested alone.
int run_track_tests(const std::vector<std::string> &inputs, const TestOptions &options) {
    // An optional with no value compares unequal to 1, so leaving -j out keeps threads on; only -j
    // 1 turns them off.
    const bool threaded = options.jobs != 1u;
    // Tracks of all inputs form one list before the batch starts, so two tracks of one file may be
    // tested at the same time; test_track() opens the input anew for each.
    std::vector<TrackItem> items;
    for (const std::string &input : inputs)
        for (TrackItem &item : track_items(input, "", *options.tracks)) items.push_back(std::move(item));
    return run_batch(items.size(), options.jobs.value_or(available_processors()), !options.silent,
                     [&](size_t index, FileReport &file_report) {
                         const std::string &input = items[index].input;
                         if (!items[index].failure.empty()) {
                             file_report.say(items[index].failure);
                             return FileStatus::Failed;
                         }
                         Report report{Verdict::Failed, ""};
                         try {
                             report = test_track(input, items[index].track, options.silent, threaded, file_report);
                         } catch (const Interrupted &) {
                             report = {Verdict::Interrupted, "interrupted"};
                         } catch (const std::exception &error) {
                             report = {Verdict::Failed, error.what()};
                         }
                         // What an interrupt cut short is no failure of its own.
                         if (report.verdict == Verdict::Failed && interrupt_signal() != 0)
                             report = {Verdict::Interrupted, "interrupted"};
                         if (report.verdict != Verdict::Passed || !options.silent)
                             file_report.say(shown_name(input) + ": " + report.text);
                         if (report.verdict == Verdict::Interrupted) return FileStatus::Interrupted;
                         return report.verdict == Verdict::Failed ? FileStatus::Failed : FileStatus::Ok;
                     });
}

}  // namespace

int run_test(const std::vector<std::string> &inputs, const TestOptions &options) {
    watch_interrupts();
    if (options.tracks) return run_track_tests(inputs, options);
    const bool threaded = options.jobs != 1u;
    const bool quiet = options.silent || options.json;
    return run_batch(inputs.size(), options.jobs.value_or(available_processors()), !quiet,
                     [&](size_t index, FileReport &file_report) {
                         const std::string &name = inputs[index];
                         FileStatus status = FileStatus::Ok;
                         // Runs once per part. status is only ever moved to Failed, so a later
                         // part that passes does not cover up an earlier failure.
                         const auto say = [&](const PartReport &part) {
                             if (part.failed) status = FileStatus::Failed;
                             if (options.json)
                                 file_report.say(json_line(part_json(part)), std::cout);
                             else if (part.failed || !options.silent)
                                 file_report.say(part.file + ": " + part.result);
                         };
                         uint32_t first_number = 1;
                         try {
                             Input input = open_input(name, own_form);
                             // Goes round once per part: when links 1 and 2 share a format and
                             // link 3 does not, the first round tests 1 and 2 and the next starts
                             // at 3.
                             for (;;) {
                                 const PartReport part = test_part(input, first_number, quiet, threaded, file_report);
                                 say(part);
                                 if (!part.refused) break;
                                 const std::string about = part.file + ": " + refused_link_text(*part.refused);
                                 // Leaving here keeps the status of the links tested; the refused
                                 // link by itself is not a failure.
                                 if (options.first_link) {
                                     if (!quiet) file_report.say(about + ": not tested (--first-link)");
                                     break;
                                 }
                                 if (!quiet) file_report.say(about + ": tested as a stream of its own");
                                 // Set before open_rest(), so that if that throws, the message
                                 // names the part that could not be opened and not the one just
                                 // tested.
                                 first_number = part.refused->number;
                                 input = open_rest(std::move(input), part.refused->offset, own_form);
                             }
                         } catch (const Interrupted &) {
                         } catch (const std::exception &error) {
                             // What an interrupt cut short is no failure of its own.
                             if (interrupt_signal() == 0) {
                                 const std::string file = part_name(shown_name(name), first_number);
                                 if (options.json)
                                     file_report.say(json_line(failure_json(file, error.what())), std::cout);
                                 else
                                     file_report.say(file + ": " + error.what());
                                 return FileStatus::Failed;
                             }
                         }
                         // Interrupted lands here through its empty handler, as does an error that
                         // came with an interrupt. An interrupt outweighs the status so far, even
                         // Failed.
                         if (interrupt_signal() != 0) {
                             file_report.say(part_name(shown_name(name), first_number) + ": interrupted");
                             return FileStatus::Interrupted;
                         }
                         return status;
                     });
}

}  // namespace zevoflac
