#include "commands/test_command.hpp"

#include "commands/batch_runner.hpp"
#include "commands/decode_pass.hpp"
#include "common/interrupt.hpp"
#include "common/position.hpp"
#include "common/progress.hpp"
#include "input/input_name.hpp"
#include "input/open_input.hpp"

#include <stdexcept>

namespace zevoflac {

namespace {

enum class Verdict { Passed, Failed, Interrupted };

struct Report {
    Verdict verdict;
    std::string text;
};

// An input opened in the form that carries its own samples, and the plan
// that hashes them exactly where it can.
struct Tested {
    Input input;
    DecodePlan plan;

    explicit Tested(const std::string &name)
        : input(open_input(
              name, [](std::optional<uint32_t> depth) { return create_flags_for(depth, SampleChoice::Own); })),
          plan(plan_decode(input.stream->info().depth, input.stream->info().channels, input.stream->info().rate, 0,
                           SampleChoice::Own, input.stream->format())) {}
};

// One track alone: decoded from its start up to the next track's, every
// frame of it there.
Report test_track(const std::string &name, const TrackRange &track, bool silent, bool threaded,
                  FileReport &file_report) {
    const Tested tested(name);
    const Input &input = tested.input;
    const DecodePlan &plan = tested.plan;
    const Stream &stream = *input.stream;
    const HostStreamInfo &info = stream.info();
    SampleConverter converter(plan);
    const uint64_t frame_bytes = converter.input_bytes_per_frame();
    if (frame_bytes == 0) return {Verdict::Failed, "the stream has no channels"};
    const std::string what = "track " + std::to_string(track.number);
    PassOptions pass;
    pass.threaded = threaded;
    pass.limit_frames = track.end_frame - track.start_frame;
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
    if (result.interrupt != 0) return {Verdict::Interrupted, "interrupted"};
    if (const Stream::SourceStatus source = stream.source_status(); source.failed)
        return {Verdict::Failed, what + ": " + source.failure};
    if (result.frames != *pass.limit_frames)
        return {Verdict::Failed, what + ": the stream ended after " + std::to_string(result.frames) + " of its " +
                                     std::to_string(*pass.limit_frames) + " frames"};
    return {Verdict::Passed, what + ": ok, " + std::to_string(result.frames) + " frames decoded (" +
                                 clock_time(result.frames, info.rate) + ")"};
}

Report test_one(const std::string &name, bool silent, bool threaded, FileReport &file_report) {
    const Tested tested(name);
    const Input &input = tested.input;
    const DecodePlan &plan = tested.plan;
    const Stream &stream = *input.stream;
    SampleConverter converter(plan);
    if (converter.input_bytes_per_frame() == 0) return {Verdict::Failed, "the stream has no channels"};
    std::optional<uint64_t> length_frames;
    if (const std::optional<uint64_t> bytes = stream.length_bytes(); bytes && *bytes != 0)
        length_frames = *bytes / converter.input_bytes_per_frame();

    PassOptions pass;
    pass.md5 = plan.exact && input.streaminfo && input.streaminfo->has_md5();
    pass.threaded = threaded;
    const std::unique_ptr<ProgressReport> progress =
        file_report.progress(length_frames.value_or(0) * plan.output.bytes_per_frame(), !silent,
                             progress_source(input, plan.output.bytes_per_frame()));
    const PassResult result = run_pass(stream, converter, nullptr, pass, *progress);
    progress->finish();
    if (result.interrupt != 0) return {Verdict::Interrupted, "interrupted"};

    const std::string frames = std::to_string(result.frames);
    if (const Stream::SourceStatus source = stream.source_status(); source.failed)
        return {Verdict::Failed, source.failure + "; " + frames + " frames decoded before it"};
    if (result.stalled) return {Verdict::Failed, "the stream stopped delivering at frame " + frames + ", before its end"};
    if (length_frames && result.frames < *length_frames)
        return {Verdict::Failed, "the stream ended at frame " + frames + ", before its announced length of " +
                                     std::to_string(*length_frames) + " frames"};
    if (result.partial_frame_bytes != 0)
        return {Verdict::Failed, "the stream ended inside a sample frame"};
    std::string past;
    if (length_frames && result.frames > *length_frames)
        past = " (warning: the stream went on past its announced length of " + std::to_string(*length_frames) +
               " frames, to " + frames + ")";

    if (!plan.exact)
        return {Verdict::Passed, "decoded, MD5 cannot be checked: " + std::to_string(plan.depth) +
                                     "-bit samples do not come through the plugin exactly" + past};
    if (!input.streaminfo)
        return {Verdict::Passed, "decoded, MD5 cannot be checked: STREAMINFO cannot be read from this input" + past};
    if (!input.streaminfo->has_md5()) return {Verdict::Passed, "decoded, no MD5 stored" + past};
    if (*result.md5 != input.streaminfo->md5)
        return {Verdict::Failed, "MD5 mismatch: STREAMINFO has " + hex_digest(input.streaminfo->md5) +
                                     ", the decoded samples " + hex_digest(*result.md5)};
    return {Verdict::Passed, "ok" + past};
}

}  // namespace

int run_test(const std::vector<std::string> &inputs, bool silent, std::optional<unsigned> jobs,
             const std::optional<TrackSelection> &tracks) {
    watch_interrupts();
    const bool threaded = jobs != 1u;
    std::vector<TrackItem> items;
    for (const std::string &input : inputs) {
        if (!tracks) {
            items.push_back({input, "", {}, ""});
            continue;
        }
        for (TrackItem &item : track_items(input, "", *tracks)) items.push_back(std::move(item));
    }
    return run_batch(items.size(), jobs.value_or(available_processors()), !silent,
                     [&](size_t index, FileReport &file_report) {
                         const std::string &input = items[index].input;
                         if (!items[index].failure.empty()) {
                             file_report.say(items[index].failure);
                             return FileStatus::Failed;
                         }
                         Report report{Verdict::Failed, ""};
                         try {
                             report = tracks ? test_track(input, items[index].track, silent, threaded, file_report)
                                             : test_one(input, silent, threaded, file_report);
                         } catch (const Interrupted &) {
                             report = {Verdict::Interrupted, "interrupted"};
                         } catch (const std::exception &error) {
                             report = {Verdict::Failed, error.what()};
                         }
                         // What an interrupt cut short is no failure of its own.
                         if (report.verdict == Verdict::Failed && interrupt_signal() != 0)
                             report = {Verdict::Interrupted, "interrupted"};
                         if (report.verdict == Verdict::Failed || report.verdict == Verdict::Interrupted || !silent)
                             file_report.say(shown_name(input) + ": " + report.text);
                         if (report.verdict == Verdict::Interrupted) return FileStatus::Interrupted;
                         return report.verdict == Verdict::Failed ? FileStatus::Failed : FileStatus::Ok;
                     });
}

}  // namespace zevoflac
