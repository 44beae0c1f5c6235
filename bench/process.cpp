/*
 * Spawns a program with its output redirected, waits for that one child and turns its resource
 * usage into a ProcessRun. When the spawn or the wait fails, the defaults come back: status -1 and
 * zero times. `args` needs at least one element, as the first names the program.
 */
#include "process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>

extern char **environ;

namespace bench {

ProcessRun RunProcess(const std::vector<std::string> &args, const std::vector<std::string> &extra_env,
                      const std::string &stderr_path)
{
    std::vector<char *> argv;
    // These pointers borrow from `args`, which must stay unchanged until the spawn.
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // A copy, because the environment array wants writable char pointers and `extra_env` is const.
    std::vector<std::string> env_strings(extra_env);
    std::vector<char *> env;
    for (char **e = environ; *e; e++)
        env.push_back(*e);
    for (std::string &e : env_strings)
        env.push_back(e.data());
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (stderr_path.empty())
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ProcessRun run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return run;
    int status = 0;
    struct rusage usage {};
    // wait4 gives the usage of this child by itself, so threads that each run a process do not mix
    // their figures.
    if (wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto seconds = [](const timeval &t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    run.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    // A child killed by a signal keeps status -1, though its times are filled in.
    if (WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    return run;
}

} // namespace bench
