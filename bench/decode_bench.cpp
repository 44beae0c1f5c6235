// zevoflac_bench: how much the plugin costs beyond libFLAC's own decoding,
// opening and seeking.
//
//   zevoflac_bench [FILE] [--seconds N] [--repeat N] [--seeks N] [--opens N]
//                  [--chunk BYTES] [--instructions] [--jobs N] [--save DIR]
//
// Without FILE it synthesizes music-like signals and encodes them with libFLAC
// at level 5 with a seek point every 10 seconds, native and Ogg:
//   16-bit stereo 44.1 kHz, --seconds long (default 600);
//   24-bit stereo 96 kHz, 16-bit 6 channels 48 kHz and 8-bit stereo 44.1 kHz,
//     60 seconds each (or --seconds, when shorter);
//   a second of 16-bit stereo with 2,000 Vorbis comments, for the cost of
//     opening.
// With FILE (native or Ogg FLAC) it measures that file alone.
//
// Every figure is set beside the same work done by libFLAC alone (the floor),
// measured in the same run:
//   decode: the floor is libFLAC's stream decoder over the bytes in memory with
//     a write callback that touches no sample; the plugin makes a stream over
//     the same bytes as a memory source, read to its end through the stand-in
//     host's zevo_stream_read in --chunk pieces (default 64 KiB), in each
//     output form the file has (16-bit or 8-bit, and float);
//   open: libFLAC's metadata pass with VORBIS_COMMENT blocks read, against the
//     plugin making and freeing a stream, --opens times (default 200);
//   moves: --seeks (default 500) random sample frames from a fixed seed, each
//     followed by a read of one block's worth, through zevo_stream_set_position,
//     against FLAC__stream_decoder_seek_absolute and one process_single;
//   loopback (net_bench.cpp): the 16-bit decode of each file over http from a
//     server on 127.0.0.1 at full speed, against a local open of the same file.
// Times are the best of --repeat rounds (default 5), the measurements of one
// file taking turns within each round. With --instructions every measurement is
// also counted by callgrind, each in a child process (--jobs at a time, default
// one per processor) that counts the measured run alone. "allocs" is the number
// of heap allocations made anywhere in the process while a stream or decoder
// that was already open decoded the whole file (the floor's are libFLAC's own,
// made for its first frame), or made all the moves. --save writes the
// synthesized files to DIR (for measuring them with other programs).
#include "arguments.h"
#include "bench_encode.h"
#include "bench_fail.h"
#include "bench_signal.h"
#include "instruction_count.h"
#include "net_bench.h"
#include "workloads.h"
#include "zevo.h"
#include "zevoflac.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::Fail;
using bench::File;
using bench::Task;
using bench::TaskSetup;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- Options ---------------------------------------------------------------------

struct Options {
    std::string path;
    double seconds = 600;
    unsigned repeat = 5;
    unsigned seeks = 500;
    unsigned opens = 200;
    uint32_t chunk = 64 * 1024;
    bool instructions = false;
    unsigned jobs = 0; // 0: one per processor
    std::string save;  // where to write the synthesized files; empty for nowhere
};

constexpr const char *kUsage = "usage: zevoflac_bench [FILE] [--seconds N] [--repeat N] [--seeks N] [--opens N] "
                               "[--chunk BYTES] [--instructions] [--jobs N] [--save DIR]\n";

Options Parse(int argc, char **argv)
{
    Options options;
    bench::Arguments args(argc, argv);
    while (args.Next()) {
        const std::string &arg = args.Arg();
        if (arg == "--seconds") {
            options.seconds = std::atof(args.Value().c_str());
            if (!(options.seconds >= 1))
                Fail("--seconds needs a number of at least 1");
        } else if (arg == "--repeat") {
            options.repeat = args.Count(1);
        } else if (arg == "--seeks") {
            options.seeks = args.Count(1);
        } else if (arg == "--opens") {
            options.opens = args.Count(1);
        } else if (arg == "--chunk") {
            options.chunk = args.Count(1);
        } else if (arg == "--instructions") {
            options.instructions = true;
        } else if (arg == "--jobs") {
            options.jobs = args.Count(1);
        } else if (arg == "--save") {
            options.save = args.Value();
        } else if (arg == "-h" || arg == "--help") {
            std::printf("%s", kUsage);
            std::exit(0);
        } else if (!arg.empty() && arg[0] == '-') {
            Fail("unknown option " + arg);
        } else if (options.path.empty()) {
            options.path = arg;
        } else {
            Fail("one file at most");
        }
    }
    return options;
}

// ---- The files -------------------------------------------------------------------

struct Kind {
    const char *label;
    bench::SignalShape shape;
    double seconds;
    unsigned comments;
};

// 2,000 comments of the sizes taggers write: short fields and a few long ones.
std::vector<std::string> ManyComments(unsigned count)
{
    static const char *const fields[] = {"TITLE", "ARTIST", "ALBUM", "COMMENT", "PERFORMER", "LYRICS"};
    std::vector<std::string> out;
    for (unsigned i = 0; i < count; i++) {
        std::string text = std::string(fields[i % 6]) + "=" + std::to_string(i) + " ";
        text.append(i % 100 == 99 ? 400 : 10 + (i * 7) % 40, static_cast<char>('a' + i % 26));
        out.push_back(text);
    }
    return out;
}

struct Files {
    std::vector<File> decode; // decoded and moved in
    std::vector<File> open;   // opened many times
};

Files Synthesize(const Options &options)
{
    const double shorter = std::min(60.0, options.seconds);
    const Kind kinds[] = {
        {"16-bit stereo 44.1 kHz", {44100, 2, 16}, options.seconds, 0},
        {"24-bit stereo 96 kHz", {96000, 2, 24}, shorter, 0},
        {"16-bit 6 channels 48 kHz", {48000, 6, 16}, shorter, 0},
        {"8-bit stereo 44.1 kHz", {44100, 2, 8}, shorter, 0},
        {"2,000 tags", {44100, 2, 16}, 1, 2000},
    };
    const size_t n = std::size(kinds);
    std::vector<File> files(2 * n);
    std::vector<std::thread> workers;
    for (size_t k = 0; k < n; k++) {
        workers.emplace_back([&, k] {
            const Kind &kind = kinds[k];
            const uint64_t frames = static_cast<uint64_t>(kind.seconds * kind.shape.rate);
            const std::vector<int32_t> signal = bench::Synthesize(frames, kind.shape, static_cast<uint32_t>(2024 + k));
            const std::vector<std::string> comments = ManyComments(kind.comments);
            std::thread ogg([&] { files[2 * k + 1].image = bench::Encode(signal, kind.shape, true, comments); });
            files[2 * k].image = bench::Encode(signal, kind.shape, false, comments);
            ogg.join();
            for (int c = 0; c < 2; c++)
                files[2 * k + c].name = std::string(kind.label) + (c ? ", Ogg" : ", native");
        });
    }
    for (std::thread &t : workers)
        t.join();
    Files out;
    for (size_t i = 0; i < files.size(); i++) {
        bench::Describe(files[i]);
        (kinds[i / 2].comments ? out.open : out.decode).push_back(std::move(files[i]));
    }
    return out;
}

// Each file as DIR/<its name>.flac (or .oga), with spaces and commas made
// dashes and underscores.
void Save(const Files &files, const std::string &dir)
{
    for (const std::vector<File> *list : {&files.decode, &files.open}) {
        for (const File &file : *list) {
            std::string name;
            for (const char c : file.name)
                name += c == ' ' ? '_' : c == ',' ? '-' : c;
            const std::string path = dir + "/" + name + (file.ogg ? ".oga" : ".flac");
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char *>(file.image.data()), static_cast<std::streamsize>(file.image.size()));
            if (!out)
                Fail("cannot write " + path);
            std::printf("  wrote %s\n", path.c_str());
        }
    }
}

double Duration(const File &file)
{
    return static_cast<double>(file.info.total_samples) / file.info.sample_rate;
}

// ---- Measuring ------------------------------------------------------------------

struct Measurement {
    const File *file = nullptr;
    TaskSetup setup;
    std::string label;
    double seconds = 0;       // best of the rounds
    uint64_t instructions = 0; // 0 when not counted
    uint64_t allocations = 0;  // in the steady part, as the last round made them
};

// Runs every measurement of a group once per round, `repeat` rounds, keeping
// each one's best time. Taking turns, rather than repeating one measurement
// before the next, lets a change in the machine's load fall on all of them
// alike.
void TimeGroup(std::vector<Measurement> &group, unsigned repeat)
{
    std::vector<std::unique_ptr<bench::Workload>> work;
    for (const Measurement &m : group)
        work.push_back(bench::MakeWorkload(*m.file, m.setup));
    for (Measurement &m : group)
        m.seconds = 1e300;
    for (unsigned round = 0; round < repeat; round++) {
        for (size_t i = 0; i < group.size(); i++) {
            const Clock::time_point start = Clock::now();
            work[i]->Run();
            group[i].seconds = std::min(group[i].seconds, Seconds(start));
            group[i].allocations = work[i]->SteadyAllocations();
        }
    }
}

// The files written for the children that count instructions, removed when
// this goes.
class Workdir {
public:
    Workdir()
    {
        char dir[] = "/tmp/zevoflac_bench.XXXXXX";
        if (mkdtemp(dir) == nullptr)
            Fail("cannot make a temporary directory");
        path_ = dir;
    }
    ~Workdir()
    {
        for (const std::string &file : written_)
            std::remove(file.c_str());
        rmdir(path_.c_str());
    }
    Workdir(const Workdir &) = delete;
    Workdir &operator=(const Workdir &) = delete;

    const std::string &path() const { return path_; }
    std::string Write(const File &file)
    {
        const auto known = paths_.find(&file);
        if (known != paths_.end())
            return known->second;
        const std::string path = path_ + "/file" + std::to_string(written_.size()) + ".flac";
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char *>(file.image.data()), static_cast<std::streamsize>(file.image.size()));
        if (!out)
            Fail("cannot write " + path);
        written_.push_back(path);
        paths_[&file] = path;
        return path;
    }

private:
    std::string path_;
    std::vector<std::string> written_;
    std::map<const File *, std::string> paths_;
};

void CountGroups(std::vector<std::vector<Measurement> *> groups, const Options &options)
{
    Workdir workdir;
    std::vector<bench::CountJob> jobs;
    std::vector<Measurement *> owners;
    for (std::vector<Measurement> *group : groups) {
        for (Measurement &m : *group) {
            jobs.push_back({workdir.Write(*m.file), m.setup});
            owners.push_back(&m);
        }
    }
    // The longest first, so that the children finish close together.
    std::vector<size_t> order(jobs.size());
    for (size_t i = 0; i < order.size(); i++)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const auto weight = [&](size_t i) {
            const Task t = jobs[i].setup.task;
            return t == Task::FloorDecode || t == Task::PluginDecode ? owners[i]->file->image.size() : 0;
        };
        return weight(a) > weight(b);
    });
    std::vector<bench::CountJob> sorted;
    for (size_t i : order)
        sorted.push_back(jobs[i]);
    const unsigned parallel = options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    const Clock::time_point start = Clock::now();
    std::fflush(stdout);
    const std::vector<uint64_t> counts = bench::CountInstructions(sorted, parallel, workdir.path());
    for (size_t k = 0; k < order.size(); k++)
        owners[order[k]]->instructions = counts[k];
    std::printf("instructions counted by callgrind in %zu child processes, %u at a time (%.0f s)\n", jobs.size(),
                parallel, Seconds(start));
}

// ---- Tables ---------------------------------------------------------------------

std::string Ratio(double value, double floor)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", floor > 0 ? value / floor : 0.0);
    return text;
}

std::string Count(double value, double per, const char *unit)
{
    char text[32];
    if (value <= 0)
        return "-";
    std::snprintf(text, sizeof text, "%.1f %s", value / per, unit);
    return text;
}

// A group's first measurement is its floor.
void PrintDecodeGroup(const std::vector<Measurement> &group, bool instructions)
{
    const File &file = *group[0].file;
    std::printf("%s, %.0f s, %u channels, %.1f MB\n", file.name.c_str(), Duration(file), file.info.channels,
                static_cast<double>(file.image.size()) / 1e6);
    const Measurement &floor = group[0];
    for (const Measurement &m : group) {
        std::printf("  %-20s %8.3f %9.0f %9s", m.label.c_str(), m.seconds, Duration(file) / m.seconds,
                    Ratio(m.seconds, floor.seconds).c_str());
        if (instructions)
            std::printf(" %13s %9s", Count(static_cast<double>(m.instructions), 1e6, "M").c_str(),
                        Ratio(static_cast<double>(m.instructions), static_cast<double>(floor.instructions)).c_str());
        std::printf(" %7llu\n", static_cast<unsigned long long>(m.allocations));
    }
}

void PrintDecodeHeader(bool instructions)
{
    std::printf("\n%-22s %8s %9s %9s", "decode", "seconds", "realtime", "vs floor");
    if (instructions)
        std::printf(" %13s %9s", "instructions", "vs floor");
    std::printf(" %7s\n", "allocs");
}

// Per-operation figures: time in microseconds, instructions in thousands.
void PrintPerOperationGroup(const std::vector<Measurement> &group, double operations, bool instructions,
                            bool allocations)
{
    const Measurement &floor = group[0];
    std::printf("%s\n", group[0].file->name.c_str());
    for (const Measurement &m : group) {
        std::printf("  %-28s %12.1f %9s", m.label.c_str(), m.seconds / operations * 1e6,
                    Ratio(m.seconds, floor.seconds).c_str());
        if (instructions)
            std::printf(" %13s %9s", Count(static_cast<double>(m.instructions), operations * 1e3, "k").c_str(),
                        Ratio(static_cast<double>(m.instructions), static_cast<double>(floor.instructions)).c_str());
        if (allocations)
            std::printf(" %7llu", static_cast<unsigned long long>(m.allocations));
        std::printf("\n");
    }
}

void PrintPerOperationHeader(const char *title, bool instructions, bool allocations)
{
    std::printf("\n%-30s %12s %9s", title, "us each", "vs floor");
    if (instructions)
        std::printf(" %13s %9s", "instr. each", "vs floor");
    if (allocations)
        std::printf(" %7s", "allocs");
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--count-child") == 0)
        return bench::CountChild(argc - 2, argv + 2);
    const Options options = Parse(argc, argv);

    std::string why;
    const bool instructions = options.instructions && bench::CanCountInstructions(&why);
    if (options.instructions && !instructions)
        Fail("--instructions: " + why);

    Files files;
    if (!options.path.empty()) {
        files.decode.push_back(bench::LoadFile(options.path, options.path));
        files.open.push_back(files.decode[0]);
    } else {
        const Clock::time_point start = Clock::now();
        files = Synthesize(options);
        std::printf("synthesized and encoded at level 5 with a seek point every 10 s (%.1f s)\n", Seconds(start));
        if (!options.save.empty())
            Save(files, options.save);
    }
    std::printf("times: best of %u rounds; the plugin reads through zevo_stream_read in %u-byte chunks from a memory "
                "source\n",
                options.repeat, options.chunk);

    // Decoding: the floor, then the plugin in each output form.
    std::vector<std::vector<Measurement>> decode;
    for (const File &file : files.decode) {
        const bool eight = file.info.bits_per_sample == 8;
        std::vector<Measurement> group;
        group.push_back({&file, {Task::FloorDecode}, "libFLAC alone"});
        group.push_back({&file, {Task::PluginDecode, 0, 1, options.chunk}, eight ? "plugin 8-bit" : "plugin 16-bit"});
        group.push_back({&file, {Task::PluginDecode, FLAG_FLOAT_SAMPLES, 1, options.chunk}, "plugin float"});
        decode.push_back(group);
    }
    // Opening: libFLAC's metadata pass against the plugin's whole creation.
    std::vector<std::vector<Measurement>> open;
    for (const File &file : files.open) {
        open.push_back({{&file, {Task::FloorOpen, 0, options.opens}, "libFLAC metadata pass"},
                        {&file, {Task::PluginOpen, 0, options.opens}, "plugin stream made, freed"}});
    }
    // Moves: the same targets for both. The 8-bit files move as the 16-bit ones do.
    std::vector<std::vector<Measurement>> moves;
    for (const File &file : files.decode) {
        if (file.info.bits_per_sample == 8 && files.decode.size() > 1)
            continue;
        moves.push_back({{&file, {Task::FloorMoves, 0, options.seeks}, "libFLAC seek_absolute"},
                         {&file, {Task::PluginMoves, 0, options.seeks}, "plugin set_position"}});
    }

    if (instructions) {
        std::vector<std::vector<Measurement> *> all;
        for (auto *section : {&decode, &open, &moves})
            for (std::vector<Measurement> &group : *section)
                all.push_back(&group);
        CountGroups(all, options);
    }

    PrintDecodeHeader(instructions);
    for (std::vector<Measurement> &group : decode) {
        TimeGroup(group, options.repeat);
        PrintDecodeGroup(group, instructions);
        std::fflush(stdout);
    }

    PrintLoopbackHeader();
    for (const File &file : files.decode)
        if (file.info.bits_per_sample != 8 || files.decode.size() == 1)
            LoopbackBench(file.name, file.image, file.info.total_samples * file.info.channels * 2, options.repeat);

    PrintPerOperationHeader("open", instructions, false);
    for (std::vector<Measurement> &group : open) {
        TimeGroup(group, options.repeat);
        PrintPerOperationGroup(group, options.opens, instructions, false);
        std::fflush(stdout);
    }

    PrintPerOperationHeader("moves (then one block read)", instructions, true);
    for (std::vector<Measurement> &group : moves) {
        TimeGroup(group, options.repeat);
        PrintPerOperationGroup(group, options.seeks, instructions, true);
        std::fflush(stdout);
    }
    std::printf("\n%u random moves from a fixed seed; libFLAC: seek_absolute then one process_single; plugin: "
                "zevo_stream_set_position then one block's worth of bytes read\n",
                options.seeks);
    return 0;
}
