// Starting another program from the benchmark and waiting for it.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct ProcessRun {
    int status = -1;          // the exit status; -1 when it could not start or did not exit by itself
    double wall_seconds = 0;  // from its start to its end
    double cpu_seconds = 0;   // user and system time of all its threads
};

// Runs `args` (the program found through PATH) and waits for it. Its
// environment is this one's with `extra_env` added; its standard output and
// standard error go to /dev/null, or standard error to `stderr_path` when
// that is given.
ProcessRun RunProcess(const std::vector<std::string> &args, const std::vector<std::string> &extra_env = {},
                      const std::string &stderr_path = {});

} // namespace bench
