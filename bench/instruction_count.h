// Instruction counts of the benchmark's tasks, each counted by valgrind's
// callgrind in a child process of its own: the child is this program again,
// started with --count-child, and only the task's run is counted (setup,
// start-up and exit are not). Children run side by side; a count does not
// depend on what else the machine does.
#pragma once

#include "workloads.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct CountJob {
    std::string path; // the file, written where the child can read it
    TaskSetup setup;
};

// True when this program was built with callgrind's client requests and
// valgrind can be started; otherwise `why` says what is missing.
bool CanCountInstructions(std::string *why);

// Counts every job, `parallel` at a time, and gives the counts in the jobs'
// order; a job whose child failed gets 0 and a message on standard error.
// `workdir` holds the children's output files.
std::vector<uint64_t> CountInstructions(const std::vector<CountJob> &jobs, unsigned parallel,
                                        const std::string &workdir);

// The child's side: `argv` after --count-child is TASK FLAGS COUNT CHUNK PATH.
// Returns the process's exit status.
int CountChild(int argc, char **argv);

} // namespace bench
