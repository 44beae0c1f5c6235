#include "commands/test_command.hpp"

#include "commands/decode_pass.hpp"
#include "common/interrupt.hpp"
#include "common/progress.hpp"
#include "input/input_name.hpp"
#include "input/open_input.hpp"

#include <iostream>
#include <stdexcept>

namespace zevoflac {

namespace {

enum class Verdict { Passed, Failed, Interrupted };

struct Report {
    Verdict verdict;
    std::string text;
};

Report test_one(const std::string &name, bool silent) {
    Input input = open_input(name, SampleChoice::Own);
    const Stream &stream = *input.stream;
    const HostStreamInfo &info = stream.info();
    const DecodePlan plan = plan_decode(info.depth, info.channels, info.rate, 0, SampleChoice::Own, stream.format());
    SampleConverter converter(plan);
    if (converter.input_bytes_per_frame() == 0) return {Verdict::Failed, "the stream has no channels"};
    std::optional<uint64_t> length_frames;
    if (const std::optional<uint64_t> bytes = stream.length_bytes(); bytes && *bytes != 0)
        length_frames = *bytes / converter.input_bytes_per_frame();

    PassOptions pass;
    pass.md5 = plan.exact && input.streaminfo && input.streaminfo->has_md5();
    Progress progress(length_frames.value_or(0) * plan.output.bytes_per_frame(), !silent,
                      progress_source(input, plan.output.bytes_per_frame()));
    const PassResult result = run_pass(stream, converter, nullptr, pass, progress);
    progress.finish();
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

int run_test(const std::vector<std::string> &inputs, bool silent) {
    watch_interrupts();
    int status = 0;
    for (const std::string &input : inputs) {
        Report report{Verdict::Failed, ""};
        try {
            report = test_one(input, silent);
        } catch (const Interrupted &) {
            report = {Verdict::Interrupted, "interrupted"};
        } catch (const std::exception &error) {
            report = {Verdict::Failed, error.what()};
        }
        if (report.verdict == Verdict::Interrupted) {
            std::cerr << shown_name(input) << ": interrupted" << std::endl;
            return interrupted_status();
        }
        if (report.verdict == Verdict::Failed) status = 1;
        if (report.verdict == Verdict::Failed || !silent)
            std::cerr << shown_name(input) << ": " << report.text << std::endl;
    }
    return status;
}

}  // namespace zevoflac
