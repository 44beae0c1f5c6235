/*
 * Runs one callgrind child per job and reads back the total that each leaves in its output file.
 * CanCountInstructions tells whether that can work here. CountInstructions starts this same
 * program under valgrind with the task spelled out as arguments; CountChild, at the other end,
 * parses them and turns instrumentation on around a single run. The two sides share only the
 * argument list and the exit status, so a change to the arguments has to be made in both.
 */
#include "instruction_count.h"

#include "callgrind_profile.h"
#include "parallel.h"
#include "process.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits.h>
#include <string>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define ZEVOFLAC_BENCH_CALLGRIND 1
#endif

namespace bench {
namespace {

std::string SelfPath()
{
    char path[PATH_MAX];
    // One byte is held back because readlink does not write a terminator.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return std::string();
    path[n] = 0;
    return path;
}

} // namespace

bool CanCountInstructions(std::string *why)
{
#ifndef ZEVOFLAC_BENCH_CALLGRIND
    *why = "built without valgrind's headers (Debian package valgrind)";
    return false;
#else
    if (SelfPath().empty()) {
        *why = "cannot find this program's own path";
        return false;
    }
    if (RunProcess({"valgrind", "--version"}).status != 0) {
        *why = "valgrind cannot be started (Debian package valgrind)";
        return false;
    }
    return true;
#endif
}

std::vector<uint64_t> CountInstructions(const std::vector<CountJob> &jobs, unsigned parallel,
                                        const std::string &workdir)
{
    const std::string self = SelfPath();
    std::vector<uint64_t> counts(jobs.size(), 0);
    ForEachIndex(jobs.size(), parallel, [&](size_t i) {
        const CountJob &job = jobs[i];
        // The job's index keeps the names apart, so children running side by side do not write
        // over each other's output.
        const std::string out = workdir + "/callgrind." + std::to_string(i);
        const std::vector<std::string> args = {
            "valgrind", "--tool=callgrind", "--instr-atstart=no", "--callgrind-out-file=" + out,
            self, "--count-child", TaskName(job.setup.task), std::to_string(job.setup.flags),
            std::to_string(job.setup.count), std::to_string(job.setup.chunk), job.path};
        // Every symbol bound at load, so that no lazy binding falls inside the count.
        const int status = RunProcess(args, {"LD_BIND_NOW=1"}).status;
        // 0 stands for failure, so a profile whose total is 0 is reported as failed too.
        counts[i] = status == 0 ? ReadCallgrindProfile(out).total : 0;
        if (counts[i] == 0)
            std::fprintf(stderr, "zevoflac_bench: counting %s over %s failed\n", TaskName(job.setup.task).c_str(),
                         job.path.c_str());
        std::remove(out.c_str());
    });
    return counts;
}

int CountChild(int argc, char **argv)
{
    // TASK, FLAGS, COUNT, CHUNK and PATH; the exit status 2 makes the parent record 0 for the job.
    if (argc != 5)
        return 2;
    TaskSetup setup;
    if (!TaskFromName(argv[0], &setup.task))
        return 2;
    setup.flags = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
    setup.count = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    setup.chunk = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    const File file = LoadFile(argv[4], argv[4]);
    const std::unique_ptr<Workload> work = MakeWorkload(file, setup);
    // Instrumentation is still off here (--instr-atstart=no), so this warming run adds nothing to
    // the count.
    if (work->CheapToWarm())
        work->Run();
#ifdef ZEVOFLAC_BENCH_CALLGRIND
    CALLGRIND_ZERO_STATS;
    CALLGRIND_START_INSTRUMENTATION;
#endif
    work->Run();
#ifdef ZEVOFLAC_BENCH_CALLGRIND
    CALLGRIND_STOP_INSTRUMENTATION;
#endif
    return 0;
}

} // namespace bench
