// zevoflac_tool_bench: the zevoflac tool against flac, as a user runs them:
// whole processes, start-up included, MD5 checked by both.
//
//   zevoflac_tool_bench [--repeat N] [--jobs N] [--batch N] [--batch-jobs N]
//                       [--no-instructions] [--tool PATH] [--flac PATH] [--save DIR]
//
// It synthesizes music-like signals and encodes them with libFLAC at level 5
// (bench_signal, bench_encode): 60 s of 16-bit stereo 44.1 kHz, native and
// Ogg; 20 s of 24-bit stereo 96 kHz; 8 s of 16-bit 6 channels 48 kHz; one
// block (4096 frames) of 16-bit stereo, for the cost of starting; and --batch
// (default 50) files of 20 s of 16-bit stereo, each from a seed of its own.
//
// Tables:
//   files: `zevoflac decode` against `flac -d` and `zevoflac test` against
//     `flac -t`, each file written to a WAV file (-f -s for both): the
//     instructions of the whole process counted by valgrind's callgrind, and
//     the best wall and processor time of --repeat rounds (default 5);
//   start-up: the same over one block, beside zevoflac_bare_decode (a program
//     that links libFLAC alone and decodes with MD5 checking, writing
//     nothing); how many libraries each loads, and where the instructions go,
//     by shared object;
//   batch: the --batch files, `flac -d` (and -t) over all of them in one
//     process, one after another, against `zevoflac decode` (and test) with
//     -j 1, -j --batch-jobs (default 8) and its default.
// Ratios are to flac measured in the same run; the goals are printed last.
// Within a round the commands of a table take turns, so that a change in the
// machine's load falls on all of them alike. The samples both programs wrote
// are compared once timed. --save copies the single files to DIR
// (for measuring them by hand).
#include "arguments.h"
#include "bench_encode.h"
#include "bench_fail.h"
#include "bench_signal.h"
#include "callgrind_profile.h"
#include "parallel.h"
#include "process.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using bench::Fail;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Options {
    unsigned repeat = 5;
    unsigned jobs = 0; // callgrind children at a time; 0: up to 8, one per processor
    unsigned batch = 50;
    unsigned batch_jobs = 8;
    bool instructions = true;
    std::string tool = ZEVOFLAC_TOOL_PATH;
    std::string flac = "flac";
    std::string bare = ZEVOFLAC_BARE_DECODE_PATH;
    std::string save; // where to copy the single files; empty for nowhere
};

constexpr const char *kUsage = "usage: zevoflac_tool_bench [--repeat N] [--jobs N] [--batch N] [--batch-jobs N] "
                               "[--no-instructions] [--tool PATH] [--flac PATH] [--save DIR]\n";

Options Parse(int argc, char **argv)
{
    Options options;
    bench::Arguments args(argc, argv);
    while (args.Next()) {
        const std::string &arg = args.Arg();
        if (arg == "--repeat")
            options.repeat = args.Count(1);
        else if (arg == "--jobs")
            options.jobs = args.Count(1);
        else if (arg == "--batch")
            options.batch = args.Count(1);
        else if (arg == "--batch-jobs")
            options.batch_jobs = args.Count(1);
        else if (arg == "--no-instructions")
            options.instructions = false;
        else if (arg == "--tool")
            options.tool = args.Value();
        else if (arg == "--flac")
            options.flac = args.Value();
        else if (arg == "--save")
            options.save = args.Value();
        else if (arg == "-h" || arg == "--help") {
            std::printf("%s", kUsage);
            std::exit(0);
        } else
            Fail("unknown argument " + arg);
    }
    return options;
}

// ---- The files -------------------------------------------------------------------

// The files live in a directory of their own, removed at the end.
class Workdir {
public:
    Workdir()
    {
        char dir[] = "/tmp/zevoflac_tool_bench.XXXXXX";
        if (mkdtemp(dir) == nullptr)
            Fail("cannot make a temporary directory");
        path_ = dir;
    }
    ~Workdir()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    Workdir(const Workdir &) = delete;
    Workdir &operator=(const Workdir &) = delete;

    std::string operator/(const std::string &name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

void WriteFile(const std::string &path, const bench::Bytes &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        Fail("cannot write " + path);
}

// The WAV files' data chunks, from their "data" tags on, are the same:
// their samples (the headers may differ in the channel mask of 5 and 6
// channels, where flac names the side speakers and the tool the back ones).
bool SameSamples(const std::string &a, const std::string &b)
{
    const auto samples = [](const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t data = bytes.find("data", 12);
        return data == std::string::npos ? std::string() : bytes.substr(data);
    };
    const std::string x = samples(a);
    return !x.empty() && x == samples(b);
}

struct Piece {
    Piece(std::string label_, bench::SignalShape shape_, uint64_t frames_, bool ogg_, uint32_t seed_)
        : label(std::move(label_)), shape(shape_), frames(frames_), ogg(ogg_), seed(seed_)
    {
    }
    std::string label;
    bench::SignalShape shape;
    uint64_t frames = 0;
    bool ogg = false;
    uint32_t seed = 0;
    std::string path; // where it was written
    uint64_t bytes = 0;
};

// Synthesizes and encodes every piece, several at a time, and writes it.
void Make(std::vector<Piece> &pieces)
{
    bench::ForEachIndex(pieces.size(), std::min(8u, std::thread::hardware_concurrency()), [&](size_t i) {
        Piece &p = pieces[i];
        const bench::Bytes image = bench::Encode(bench::Synthesize(p.frames, p.shape, p.seed), p.shape, p.ogg, {});
        WriteFile(p.path, image);
        p.bytes = image.size();
    });
}

// ---- Commands ---------------------------------------------------------------------

struct Command {
    Command(std::string label_, std::vector<std::string> args_, int floor_ = -1, std::string output_ = {})
        : label(std::move(label_)), args(std::move(args_)), floor(floor_), output(std::move(output_))
    {
    }
    std::string label; // "flac -d", "zevoflac decode -j 1", ...
    std::vector<std::string> args;
    int floor = -1;                 // the command of its table its ratios are to; -1 for a floor itself
    std::string output;             // the file it writes, "" for none
    // Measured:
    bench::CallgrindProfile profile;
    int libraries = -1; // shared objects the loader mapped, the dynamic linker not counted
    double wall = 0;    // best of the rounds
    double cpu = 0;     // of the round with the best wall time
    bool failed = false;
};

// Counts every command under callgrind, `parallel` at a time, whole process
// from its first instruction; and how many libraries it loads.
void Count(std::vector<Command *> commands, unsigned parallel, const Workdir &work)
{
    bench::ForEachIndex(commands.size(), parallel, [&](size_t i) {
        Command &c = *commands[i];
        const std::string out = work / ("callgrind." + std::to_string(i));
        std::vector<std::string> args = {"valgrind", "--tool=callgrind", "--callgrind-out-file=" + out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (bench::RunProcess(args).status != 0)
            c.failed = true;
        else
            c.profile = bench::ReadCallgrindProfile(out);
        std::remove(out.c_str());
        // The loader says of each object it maps "file=NAME [0];  generating link map".
        const std::string log = work / ("ld." + std::to_string(i));
        if (bench::RunProcess(c.args, {"LD_DEBUG=files"}, log).status == 0) {
            std::ifstream in(log);
            std::string line;
            c.libraries = 0;
            while (std::getline(in, line))
                if (line.find("generating link map") != std::string::npos)
                    c.libraries++;
        }
        std::remove(log.c_str());
    });
}

// Best of `repeat` rounds, the commands taking turns within each.
void Time(std::vector<Command *> commands, unsigned repeat)
{
    for (Command *c : commands)
        c->wall = 1e300;
    for (unsigned round = 0; round < repeat; round++) {
        for (Command *c : commands) {
            const bench::ProcessRun run = bench::RunProcess(c->args);
            if (run.status != 0) {
                c->failed = true;
                continue;
            }
            if (run.wall_seconds < c->wall) {
                c->wall = run.wall_seconds;
                c->cpu = run.cpu_seconds;
            }
        }
    }
}

std::string Ratio(double value, double floor)
{
    char text[32];
    if (value <= 0 || floor <= 0)
        return "-";
    std::snprintf(text, sizeof text, "%.3f", value / floor);
    return text;
}

std::string Millions(uint64_t value)
{
    char text[32];
    if (value == 0)
        return "-";
    std::snprintf(text, sizeof text, "%.1f M", static_cast<double>(value) / 1e6);
    return text;
}

std::string Seconds(const Command &c, double value)
{
    char text[32];
    if (c.failed || value >= 1e300)
        return "failed";
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

void PrintHeader(const char *title, bool instructions)
{
    std::printf("\n%-36s", title);
    if (instructions)
        std::printf(" %13s %8s", "instructions", "vs flac");
    std::printf(" %8s %8s %8s\n", "wall s", "vs flac", "cpu s");
}

void PrintRow(const std::vector<Command> &table, const Command &c, bool instructions)
{
    const Command *floor = c.floor < 0 ? nullptr : &table[static_cast<size_t>(c.floor)];
    std::printf("  %-34s", c.label.c_str());
    if (instructions)
        std::printf(" %13s %8s", c.failed ? "failed" : Millions(c.profile.total).c_str(),
                    floor ? Ratio(static_cast<double>(c.profile.total), static_cast<double>(floor->profile.total)).c_str()
                          : "1.000");
    std::printf(" %8s %8s %8s\n", Seconds(c, c.wall).c_str(),
                c.failed ? "-" : floor ? Ratio(c.wall, floor->wall).c_str() : "1.000", Seconds(c, c.cpu).c_str());
}

// The objects that cost the most in any of `commands`, each command's share.
void PrintObjects(const std::vector<const Command *> &commands)
{
    std::vector<std::pair<uint64_t, std::string>> order;
    std::vector<std::string> names;
    for (const Command *c : commands)
        for (const auto &[name, cost] : c->profile.objects)
            if (std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(name);
    for (const std::string &name : names) {
        uint64_t most = 0;
        for (const Command *c : commands) {
            const auto found = c->profile.objects.find(name);
            if (found != c->profile.objects.end())
                most = std::max(most, found->second);
        }
        order.push_back({most, name});
    }
    std::sort(order.rbegin(), order.rend());
    std::printf("  %-34s", "instructions by shared object");
    for (const Command *c : commands)
        std::printf(" %16s", c->label.c_str());
    std::printf("\n");
    uint64_t rest[16] = {};
    size_t shown = 0;
    for (const auto &[most, name] : order) {
        const bool show = most >= 50'000 && shown < 14;
        if (show) {
            shown++;
            std::printf("    %-32s", fs::path(name).filename().string().c_str());
        }
        for (size_t i = 0; i < commands.size() && i < 16; i++) {
            const auto found = commands[i]->profile.objects.find(name);
            const uint64_t cost = found == commands[i]->profile.objects.end() ? 0 : found->second;
            if (show)
                std::printf(" %16s", cost ? Millions(cost).c_str() : "");
            else
                rest[i] += cost;
        }
        if (show)
            std::printf("\n");
    }
    std::printf("    %-32s", "the rest");
    for (size_t i = 0; i < commands.size() && i < 16; i++)
        std::printf(" %16s", Millions(rest[i]).c_str());
    std::printf("\n");
}

std::vector<std::string> Join(std::vector<std::string> head, const std::vector<std::string> &tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

} // namespace

int main(int argc, char **argv)
{
    const Options options = Parse(argc, argv);
    if (bench::RunProcess({options.flac, "--version"}).status != 0)
        Fail("cannot run " + options.flac + " (Debian package flac)");
    if (bench::RunProcess({options.tool, "--version"}).status != 0)
        Fail("cannot run " + options.tool);
    const bool instructions = options.instructions && bench::RunProcess({"valgrind", "--version"}).status == 0;
    if (options.instructions && !instructions)
        std::printf("valgrind cannot be started (Debian package valgrind): times only\n");

    Workdir work;
    fs::create_directories(work / "flac");
    fs::create_directories(work / "zevoflac");
    std::vector<Piece> singles = {
        {"16-bit stereo 44.1 kHz, 60 s, native", {44100, 2, 16}, 60 * 44100, false, 2024},
        {"16-bit stereo 44.1 kHz, 60 s, Ogg", {44100, 2, 16}, 60 * 44100, true, 2024},
        {"24-bit stereo 96 kHz, 20 s", {96000, 2, 24}, 20 * 96000, false, 2025},
        {"16-bit 6 channels 48 kHz, 8 s", {48000, 6, 16}, 8 * 48000, false, 2026},
        {"16-bit stereo 44.1 kHz, one block", {44100, 2, 16}, 4096, false, 2027},
    };
    for (size_t i = 0; i < singles.size(); i++)
        singles[i].path = work / ("single" + std::to_string(i) + (singles[i].ogg ? ".oga" : ".flac"));
    std::vector<Piece> batch;
    for (unsigned i = 0; i < options.batch; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "b%03u.flac", i);
        batch.emplace_back(name, bench::SignalShape{44100, 2, 16}, 20 * 44100, false, 3000 + i);
        batch.back().path = work / name;
    }
    {
        const Clock::time_point start = Clock::now();
        std::vector<Piece> all = singles;
        all.insert(all.end(), batch.begin(), batch.end());
        Make(all);
        for (size_t i = 0; i < singles.size(); i++)
            singles[i].bytes = all[i].bytes;
        std::printf("synthesized and encoded at level 5: %zu files and a batch of %u (%.1f s)\n", singles.size(),
                    options.batch, Since(start));
    }
    if (!options.save.empty()) {
        for (size_t i = 0; i < singles.size(); i++) {
            std::string name;
            for (const char c : singles[i].label)
                name += c == ' ' ? '_' : c == ',' ? '-' : c;
            const std::string path = (fs::path(options.save) / name).string() + (singles[i].ogg ? ".oga" : ".flac");
            fs::copy_file(singles[i].path, path, fs::copy_options::overwrite_existing);
            std::printf("  wrote %s\n", path.c_str());
        }
    }
    const Piece block = singles.back();
    singles.pop_back();

    // One file: decode and test by each program, and each with -j 1.
    const auto per_file = [&](const Piece &p, const std::string &tag, int first) {
        const std::string flac_out = work / (tag + ".flac.wav"), tool_out = work / (tag + ".zevoflac.wav");
        const int d = first, t = first + 3;
        return std::vector<Command>{
            {"flac -d", {options.flac, "-d", "-f", "-s", "-o", flac_out, p.path}, -1, flac_out},
            {"zevoflac decode", {options.tool, "decode", "-f", "-s", "-o", tool_out, p.path}, d, tool_out},
            {"zevoflac decode -j 1", {options.tool, "decode", "-j", "1", "-f", "-s", "-o", tool_out, p.path}, d,
             tool_out},
            {"flac -t", {options.flac, "-t", "-s", p.path}},
            {"zevoflac test", {options.tool, "test", "-s", p.path}, t},
            {"zevoflac test -j 1", {options.tool, "test", "-j", "1", "-s", p.path}, t},
        };
    };
    std::vector<std::vector<Command>> files;
    for (size_t i = 0; i < singles.size(); i++)
        files.push_back(per_file(singles[i], "single" + std::to_string(i), 0));
    // Ratios stay to flac; the bare program is the start-up's floor, shown beside.
    std::vector<Command> start = {Command("bare libFLAC decode", {options.bare, block.path})};
    for (Command &c : per_file(block, "block", 1))
        start.push_back(c);

    std::vector<std::string> flac_batch, tool_batch;
    for (const Piece &p : batch) {
        const std::string name = fs::path(p.path).filename().string();
        fs::create_symlink(p.path, work / ("flac/" + name));
        fs::create_symlink(p.path, work / ("zevoflac/" + name));
        flac_batch.push_back(work / ("flac/" + name));
        tool_batch.push_back(work / ("zevoflac/" + name));
    }
    const std::string jobs = std::to_string(options.batch_jobs);
    std::vector<Command> batches = {
        {"flac -d, one after another", Join({options.flac, "-d", "-f", "-s"}, flac_batch)},
        {"zevoflac decode -j 1", Join({options.tool, "decode", "-f", "-s", "-j", "1"}, tool_batch), 0},
        {"zevoflac decode -j " + jobs, Join({options.tool, "decode", "-f", "-s", "-j", jobs}, tool_batch), 0},
        {"zevoflac decode (default -j)", Join({options.tool, "decode", "-f", "-s"}, tool_batch), 0},
        {"flac -t, one after another", Join({options.flac, "-t", "-s"}, flac_batch)},
        {"zevoflac test -j 1", Join({options.tool, "test", "-s", "-j", "1"}, tool_batch), 4},
        {"zevoflac test -j " + jobs, Join({options.tool, "test", "-s", "-j", jobs}, tool_batch), 4},
        {"zevoflac test (default -j)", Join({options.tool, "test", "-s"}, tool_batch), 4},
    };

    if (instructions) {
        std::vector<Command *> counted;
        for (std::vector<Command> &group : files)
            for (Command &c : group)
                counted.push_back(&c);
        for (Command &c : start)
            counted.push_back(&c);
        const unsigned parallel =
            options.jobs ? options.jobs : std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
        const Clock::time_point begun = Clock::now();
        std::fflush(stdout);
        Count(counted, parallel, work);
        std::printf("instructions of the whole process counted by callgrind, %zu processes, %u at a time (%.0f s)\n",
                    counted.size(), parallel, Since(begun));
    }
    std::printf("times: best of %u rounds, the commands of a table taking turns; %u processors\n", options.repeat,
                std::thread::hardware_concurrency());

    PrintHeader("file, command", instructions);
    for (size_t i = 0; i < files.size(); i++) {
        std::vector<Command *> group;
        for (Command &c : files[i])
            group.push_back(&c);
        Time(group, options.repeat);
        std::printf("%s, %.1f MB\n", singles[i].label.c_str(), static_cast<double>(singles[i].bytes) / 1e6);
        for (const Command &c : files[i])
            PrintRow(files[i], c, instructions);
        if (!SameSamples(files[i][0].output, files[i][1].output))
            std::printf("  the two WAV files' samples DIFFER\n");
        std::fflush(stdout);
    }

    PrintHeader("start-up: one block (4096 frames)", instructions);
    {
        std::vector<Command *> group;
        for (Command &c : start)
            group.push_back(&c);
        Time(group, options.repeat);
        for (const Command &c : start)
            PrintRow(start, c, instructions);
        std::printf("  %-34s", "libraries loaded");
        for (const Command &c : start)
            std::printf(" %s %d;", c.label.c_str(), c.libraries);
        std::printf("\n");
        if (instructions)
            PrintObjects({&start[0], &start[1], &start[2], &start[4]});
    }

    std::printf("\nbatch: %u files of 20 s 16-bit stereo 44.1 kHz         %8s %8s %8s\n", options.batch, "wall s",
                "vs flac", "cpu s");
    {
        std::vector<Command *> group;
        for (Command &c : batches)
            group.push_back(&c);
        Time(group, options.repeat);
        for (const Command &c : batches) {
            const Command *floor = c.floor < 0 ? nullptr : &batches[static_cast<size_t>(c.floor)];
            std::printf("  %-50s %8s %8s %8s", c.label.c_str(), Seconds(c, c.wall).c_str(),
                        c.failed ? "-" : floor ? Ratio(c.wall, floor->wall).c_str() : "1.000",
                        Seconds(c, c.cpu).c_str());
            if (floor && !c.failed)
                std::printf("   %.1fx as fast", floor->wall / c.wall);
            std::printf("\n");
        }
        size_t differ = 0;
        for (size_t i = 0; i < batch.size(); i++)
            differ += !SameSamples(fs::path(flac_batch[i]).replace_extension(".wav").string(),
                                 fs::path(tool_batch[i]).replace_extension(".wav").string());
        if (differ)
            std::printf("  the samples of %zu of the WAV files DIFFER\n", differ);
    }

    // The goals.
    double worst = 0;
    std::string worst_at;
    for (size_t i = 0; i < files.size(); i++) {
        for (const Command &c : files[i]) {
            if (c.floor < 0 || c.label.find("-j") != std::string::npos || c.failed)
                continue;
            const double r = static_cast<double>(c.profile.total) /
                             static_cast<double>(files[i][static_cast<size_t>(c.floor)].profile.total);
            if (r > worst) {
                worst = r;
                worst_at = c.label + ", " + singles[i].label;
            }
        }
    }
    std::printf("\ngoals\n");
    if (instructions)
        std::printf("  instructions <= 1.00 of flac on every file:      %s (the most: %.3f, %s)\n",
                    worst <= 1.0 ? "met" : "NOT met", worst, worst_at.c_str());
    const double wall = files[0][1].wall / files[0][0].wall;
    std::printf("  wall <= 0.80 of flac -d on the 60 s file:        %s (%.3f)\n", wall <= 0.8 ? "met" : "NOT met",
                wall);
    const double speedup = batches[0].wall / batches[2].wall;
    std::printf("  batch with -j %s at least 5x as fast as flac:     %s (%.1fx)\n", jobs.c_str(),
                speedup >= 5 ? "met" : "NOT met", speedup);
    if (instructions) {
        const double above = (static_cast<double>(start[2].profile.total) - static_cast<double>(start[0].profile.total)) / 1e6;
        std::printf("  start-up within 3 M of a bare libFLAC program:   %s (%+.1f M, one block decoded)\n",
                    above <= 3 ? "met" : "NOT met", above);
    }
    return 0;
}
