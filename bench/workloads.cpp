/*
 * Runs the same kinds of job, full decode, repeated open and random moves, once through libFLAC by
 * way of PlainDecoder and once through the plugin's stream calls, so the two can be compared.
 * LoadFile fills a File and Describe reads its stream info, which the workloads rely on for sizes,
 * totals and seek targets, so it has to come first. MakeWorkload then picks a class whose
 * constructor does the setup and whose Run does the measured work. Workloads keep a reference to
 * the File, which must outlive them.
 */
#include "workloads.h"

#include "bench_fail.h"
#include "heap_count.h"
#include "plain_decoder.h"
#include "zevo.h"
#include "zevoflac.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

namespace bench {
namespace {

// Opens the image from memory (first argument 1), from offset 0 over its full size. The caller
// owns the handle and must free it.
StreamHandle OpenStream(const File &file, uint32_t flags)
{
    const StreamHandle handle = ZEVO_FLAC_StreamCreateFile(1, file.image.data(), 0, file.image.size(), flags);
    if (!handle)
        Fail("the plugin refused " + file.name + ": " + zevo_error_text(zevo_error()));
    return handle;
}

class FloorDecode : public Workload {
public:
    explicit FloorDecode(const File &file) : file_(file) {}
    void Run() override
    {
        PlainDecoder plain(file_.image, file_.ogg);
        plain.ReadMetadata();
        // Counting starts after the metadata pass, so making the decoder stays out, but the block
        // storage libFLAC makes on its first frame is included.
        const uint64_t before = HeapAllocations();
        if (!FLAC__stream_decoder_process_until_end_of_stream(plain.decoder()))
            Fail("libFLAC failed to decode " + file_.name);
        steady_ = HeapAllocations() - before;
        if (plain.frames_decoded() != file_.info.total_samples)
            Fail("libFLAC decoded a wrong number of frames of " + file_.name);
    }
    uint64_t SteadyAllocations() const override { return steady_; }
    bool CheapToWarm() const override { return false; }

private:
    const File &file_;
    uint64_t steady_ = 0;
};

class PluginDecode : public Workload {
public:
    // The buffer is allocated here so that Run neither times it nor counts it.
    PluginDecode(const File &file, const TaskSetup &setup) : file_(file), setup_(setup), buffer_(setup.chunk) {}
    void Run() override
    {
        const StreamHandle handle = OpenStream(file_, setup_.flags);
        const uint64_t before = HeapAllocations();
        uint64_t total = 0;
        while (!zevo_stream_ended(handle)) {
            const uint64_t got = zevo_stream_read(handle, buffer_.data(), setup_.chunk);
            // Zero bytes are accepted only once the stream has ended; otherwise the loop would
            // spin forever on a stalled stream.
            if (got == ZEVO_FAIL64 || (got == 0 && !zevo_stream_ended(handle)))
                Fail("the plugin stopped delivering " + file_.name);
            total += got;
        }
        steady_ = HeapAllocations() - before;
        zevo_stream_free(handle);
        // Checks that nothing was lost: 44100 frames of 16-bit stereo must give 176400 bytes, or
        // 352800 with float samples.
        if (total != file_.info.total_samples * OutputFrameBytes(file_, setup_.flags))
            Fail("the plugin delivered a wrong number of bytes of " + file_.name);
    }
    uint64_t SteadyAllocations() const override { return steady_; }
    bool CheapToWarm() const override { return false; }

private:
    const File &file_;
    TaskSetup setup_;
    std::vector<uint8_t> buffer_;
    uint64_t steady_ = 0;
};

class FloorOpen : public Workload {
public:
    FloorOpen(const File &file, const TaskSetup &setup) : file_(file), count_(setup.count) {}
    void Run() override
    {
        for (uint32_t i = 0; i < count_; i++) {
            // The decoder is built and destroyed on each pass, so both costs are part of the
            // measurement.
            PlainDecoder plain(file_.image, file_.ogg, /*with_tags=*/true);
            plain.ReadMetadata();
        }
    }

private:
    const File &file_;
    uint32_t count_;
};

class PluginOpen : public Workload {
public:
    PluginOpen(const File &file, const TaskSetup &setup) : file_(file), count_(setup.count) {}
    void Run() override
    {
        for (uint32_t i = 0; i < count_; i++)
            zevo_stream_free(OpenStream(file_, 0));
    }

private:
    const File &file_;
    uint32_t count_;
};

// The fixed seed gives the floor and plugin workloads identical targets for the same file and
// count. The range includes both ends, so the last is total_samples - 1; a total of 0 would wrap
// to the largest 64-bit value, which Describe rules out.
std::vector<uint64_t> SeekTargets(const File &file, unsigned count)
{
    std::mt19937_64 random(12345);
    std::uniform_int_distribution<uint64_t> anywhere(0, file.info.total_samples - 1);
    std::vector<uint64_t> targets(count);
    for (uint64_t &t : targets)
        t = anywhere(random);
    return targets;
}

class FloorMoves : public Workload {
public:
    FloorMoves(const File &file, const TaskSetup &setup)
        : file_(file), targets_(SeekTargets(file, setup.count)), plain_(file.image, file.ogg)
    {
        plain_.ReadMetadata();
        // libFLAC makes its block storage on the first frame it decodes.
        if (!FLAC__stream_decoder_process_single(plain_.decoder()))
            Fail("libFLAC could not decode " + file_.name);
    }
    void Run() override
    {
        const uint64_t before = HeapAllocations();
        for (const uint64_t target : targets_) {
            if (!FLAC__stream_decoder_seek_absolute(plain_.decoder(), target))
                Fail("libFLAC could not seek in " + file_.name);
            // If the seek landed in the last frame there is nothing left to decode; libFLAC still
            // returns true at the end of the stream.
            if (!FLAC__stream_decoder_process_single(plain_.decoder()))
                Fail("libFLAC could not decode after a seek in " + file_.name);
        }
        steady_ = HeapAllocations() - before;
    }
    uint64_t SteadyAllocations() const override { return steady_; }

private:
    const File &file_;
    std::vector<uint64_t> targets_;
    PlainDecoder plain_;
    uint64_t steady_ = 0;
};

class PluginMoves : public Workload {
public:
    // Members are initialised in declaration order, so frame_bytes_ must stay declared before
    // buffer_, whose size uses it. With blocks of 4096 frames and 4 bytes a frame the buffer holds
    // 16384 bytes.
    PluginMoves(const File &file, const TaskSetup &setup)
        : file_(file), targets_(SeekTargets(file, setup.count)), handle_(OpenStream(file, setup.flags)),
          frame_bytes_(OutputFrameBytes(file, setup.flags)),
          buffer_(uint64_t{file.info.max_blocksize} * frame_bytes_)
    {
        // This first read is thrown away; it keeps first-read costs out of Run, as the first
        // decoded frame does in FloorMoves.
        if (zevo_stream_read(handle_, buffer_.data(), buffer_.size()) == ZEVO_FAIL64)
            Fail("the plugin could not read " + file_.name);
    }
    ~PluginMoves() override { zevo_stream_free(handle_); }
    void Run() override
    {
        const uint64_t before = HeapAllocations();
        for (const uint64_t target : targets_) {
            // Positions count output bytes, so frame 1000 at 4 bytes a frame is byte 4000.
            if (!zevo_stream_set_position(handle_, target * frame_bytes_, POS_BYTES))
                Fail("the plugin could not move in " + file_.name + ": " + zevo_error_text(zevo_error()));
            // A short read is not an error, since a target near the end leaves less than a full
            // block.
            if (zevo_stream_read(handle_, buffer_.data(), buffer_.size()) == ZEVO_FAIL64)
                Fail("the plugin could not read after a move in " + file_.name);
        }
        steady_ = HeapAllocations() - before;
    }
    uint64_t SteadyAllocations() const override { return steady_; }

private:
    const File &file_;
    std::vector<uint64_t> targets_;
    StreamHandle handle_;
    uint32_t frame_bytes_;
    std::vector<uint8_t> buffer_;
    uint64_t steady_ = 0;
};

// Indexed by the value of Task, so the order must match the enum; TaskName and TaskFromName both
// depend on it.
const char *const kTaskNames[] = {"floor-decode", "plugin-decode", "floor-open",
                                  "plugin-open",  "floor-moves",   "plugin-moves"};

} // namespace

File LoadFile(const std::string &path, const std::string &name)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        Fail("cannot read " + path);
    File file;
    file.name = name;
    file.image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    Describe(file);
    return file;
}

void Describe(File &file)
{
    // The size test comes first so that memcmp never reads past an image shorter than 4 bytes.
    file.ogg = file.image.size() >= 4 && std::memcmp(file.image.data(), "OggS", 4) == 0;
    PlainDecoder plain(file.image, file.ogg);
    plain.ReadMetadata();
    file.info = plain.info();
    // STREAMINFO uses 0 for an unknown total, which would leave the decode checks and SeekTargets
    // without a valid length.
    if (file.info.total_samples == 0)
        Fail(file.name + " has no total sample count");
}

uint32_t OutputFrameBytes(const File &file, uint32_t flags)
{
    // Without the float flag, any depth other than 8 bits counts as 2 bytes a sample: 24-bit
    // stereo gives 4 bytes a frame, or 8 with the flag.
    const uint32_t sample = (flags & FLAG_FLOAT_SAMPLES) ? 4u : file.info.bits_per_sample == 8 ? 1u : 2u;
    return file.info.channels * sample;
}

std::string TaskName(Task task)
{
    return kTaskNames[static_cast<int>(task)];
}

// Needs an exact match; on an unknown name it returns false and leaves *task untouched.
bool TaskFromName(const std::string &name, Task *task)
{
    for (int i = 0; i < static_cast<int>(std::size(kTaskNames)); i++) {
        if (name == kTaskNames[i]) {
            *task = static_cast<Task>(i);
            return true;
        }
    }
    return false;
}

std::unique_ptr<Workload> MakeWorkload(const File &file, const TaskSetup &setup)
{
    switch (setup.task) {
    case Task::FloorDecode:
        return std::make_unique<FloorDecode>(file);
    case Task::PluginDecode:
        return std::make_unique<PluginDecode>(file, setup);
    case Task::FloorOpen:
        return std::make_unique<FloorOpen>(file, setup);
    case Task::PluginOpen:
        return std::make_unique<PluginOpen>(file, setup);
    case Task::FloorMoves:
        return std::make_unique<FloorMoves>(file, setup);
    case Task::PluginMoves:
        return std::make_unique<PluginMoves>(file, setup);
    }
    // Reached only when the task holds a value outside the enum.
    return nullptr;
}

} // namespace bench
