// What the benchmark measures: each task a setup that is not measured and a
// run that is, so that a run can be timed in this process or counted in a
// child process under callgrind alike.
#pragma once

#include <FLAC/stream_decoder.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bench {

struct File {
    std::string name; // "16-bit stereo 44.1 kHz, native", ...
    std::vector<uint8_t> image;
    bool ogg = false;
    FLAC__StreamMetadata_StreamInfo info{};
};

// Reads a file into memory and learns its STREAMINFO; exits with a message
// when it cannot.
File LoadFile(const std::string &path, const std::string &name);
// Fills in `info` (and `ogg` from the first bytes) of a file made in memory.
void Describe(File &file);

enum class Task {
    FloorDecode,  // libFLAC decodes the whole file
    PluginDecode, // the plugin makes a stream over the file, which is read to its end
    FloorOpen,    // libFLAC's metadata pass (VORBIS_COMMENT read), `count` times
    PluginOpen,   // the plugin makes a stream and frees it, `count` times
    FloorMoves,   // `count` random seek_absolute, each with one process_single
    PluginMoves,  // `count` random moves, each with one block's worth of bytes read
};

struct TaskSetup {
    Task task = Task::FloorDecode;
    uint32_t flags = 0;    // the plugin's stream flags: 0 or FLAG_FLOAT_SAMPLES
    uint32_t count = 1;    // opens or moves
    uint32_t chunk = 65536; // bytes asked of zevo_stream_read at a time
};

// The name of a task for a child's command line, and back.
std::string TaskName(Task task);
bool TaskFromName(const std::string &name, Task *task);

// One task over one file. Construction does the setup; every call of Run()
// does the measured work once (moves go to the same targets each time).
class Workload {
public:
    virtual ~Workload() = default;
    virtual void Run() = 0;
    // Heap allocations made by the last Run() in its steady part: after a
    // stream or decoder was made and before it is freed (0 for opens).
    virtual uint64_t SteadyAllocations() const { return 0; }
    // Cheap enough to run once before it is counted, so that first-call costs
    // stay out of the count.
    virtual bool CheapToWarm() const { return true; }
};

std::unique_ptr<Workload> MakeWorkload(const File &file, const TaskSetup &setup);

// Output bytes per sample frame of a stream with these flags over this file.
uint32_t OutputFrameBytes(const File &file, uint32_t flags);

} // namespace bench
