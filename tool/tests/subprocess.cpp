/*
 * Starts child processes, captures what they write, and reports their exit status and CPU time.
 * spawn connects the descriptors and starts the child, drain reads its streams to their ends, and
 * collect reaps it. run_process does all of this in one call under a Watchdog, while RunningTool
 * keeps the child between calls so that a test can feed, signal and read it before wait(). Output
 * is drained before the child is reaped, since a child blocked on a full pipe would not exit.
 */
#include "subprocess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <csignal>

extern char **environ;

namespace zevoflac::test {

namespace {

[[noreturn]] void fail(const std::string &what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

std::vector<std::string> child_environment(const RunOptions &options) {
    // One value per name: an override replaces the inherited entry instead of standing beside it,
    // and a name given without a value is removed.
    std::map<std::string, std::string> variables;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        // Split at the first '=', so a value may contain more of them.
        const auto equals = text.find('=');
        if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto &[name, value] : options.environment) {
        if (value)
            variables[name] = *value;
        else
            variables.erase(name);
    }
    std::vector<std::string> result;
    for (const auto &[name, value] : variables) result.push_back(name + "=" + value);
    return result;
}

// The pointers lead into `strings`, which must stay alive and unchanged while they are used; the
// closing null marks the end of the list for posix_spawnp.
std::vector<char *> pointers(std::vector<std::string> &strings) {
    std::vector<char *> result;
    for (std::string &text : strings) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// What a child writes into: fds[1] is the child's end, fds[0] ours. A pipe,
// or a pseudo-terminal for a child that should see a terminal.
struct Pipe {
    // -1 marks an end that is closed or handed to another owner; the destructor closes what is
    // left.
    std::array<int, 2> fds{-1, -1};
    explicit Pipe(bool terminal = false, unsigned short columns = 0) {
        if (!terminal) {
            // Close-on-exec keeps the originals out of the child, while the dup2 copies made in
            // spawn stay open. A child holding the write end of its own input would never see it
            // end.
            if (::pipe2(fds.data(), O_CLOEXEC) != 0) fail("pipe");
            return;
        }
        struct winsize size {};
        size.ws_row = 24;
        size.ws_col = columns;
        if (::openpty(&fds[0], &fds[1], nullptr, nullptr, &size) != 0) fail("openpty");
        // openpty takes no close-on-exec flag, so it is set afterwards.
        for (int fd : fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    void close_end(int index) {
        ::close(fds[static_cast<size_t>(index)]);
        fds[static_cast<size_t>(index)] = -1;
    }
};

// Reads both pipes to their ends at once, so that neither child stream can
// fill up and block the child while we wait on the other.
void drain(int out_fd, std::string &out, int err_fd, std::string &err) {
    // poll skips negative descriptors, so a stream passed as -1 is left out.
    std::array<pollfd, 2> polled{{{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}}};
    std::array<std::string *, 2> sinks{&out, &err};
    std::array<char, 65536> buffer{};
    int open = (out_fd >= 0) + (err_fd >= 0);
    while (open > 0) {
        // No timeout here: the loop lasts until both streams end, and a time limit comes from a
        // Watchdog killing the child.
        if (::poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR) continue;
            fail("poll");
        }
        for (size_t i = 0; i < polled.size(); ++i) {
            // Any event leads to a read, not just POLLIN: a hang-up without data must reach the
            // read that returns 0, or the loop would spin.
            if (polled[i].fd < 0 || polled[i].revents == 0) continue;
            const ssize_t got = ::read(polled[i].fd, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) continue;
            // A pseudo-terminal answers EIO once the child's side is closed.
            if (got <= 0) {
                polled[i].fd = -1;
                --open;
            } else {
                sinks[i]->append(buffer.data(), static_cast<size_t>(got));
            }
        }
    }
}

}  // namespace

namespace {

// Owns nothing by itself: whoever receives it closes the descriptors and reaps the pid.
struct Spawned {
    pid_t pid = 0;
    int stdin_fd = -1; // our end of the child's standard input, when it is a pipe
    int out_fd = -1;
    int err_fd = -1;
};

Spawned spawn(const std::vector<std::string> &argv, const RunOptions &options, bool stdin_pipe) {
    // A child that stops reading must not kill the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> arguments = argv;
    std::vector<std::string> environment = child_environment(options);
    std::vector<char *> argv_pointers = pointers(arguments);
    std::vector<char *> environment_pointers = pointers(environment);

    Pipe in_pipe;
    Pipe out_pipe;
    Pipe err_pipe(options.stderr_terminal, options.terminal_columns);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the order added, so relative input and output paths below are resolved
    // in the working directory.
    if (options.working_directory) posix_spawn_file_actions_addchdir_np(&actions, options.working_directory->c_str());
    if (stdin_pipe)
        posix_spawn_file_actions_adddup2(&actions, in_pipe.fds[0], STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO,
                                         options.stdin_path ? options.stdin_path->c_str() : "/dev/null", O_RDONLY, 0);
    if (options.stdout_path)
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.stdout_path->c_str(),
                                         O_WRONLY | O_CREAT | (options.stdout_append ? O_APPEND : O_TRUNC), 0644);
    else
        posix_spawn_file_actions_adddup2(&actions, out_pipe.fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe.fds[1], STDERR_FILENO);

    Spawned child;
    // With null attributes the child keeps the inherited signal settings, so it too starts with
    // SIGPIPE ignored.
    const int spawned = ::posix_spawnp(&child.pid, arguments[0].c_str(), &actions, nullptr, argv_pointers.data(),
                                       environment_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        // posix_spawnp returns its error number, while fail reads errno.
        errno = spawned;
        fail("cannot start " + arguments[0]);
    }
    // Taking our ends out leaves the Pipe destructors to close the child's ends on return. Were
    // our copy of a write end to stay open, drain would never see the end of the output.
    if (stdin_pipe) child.stdin_fd = std::exchange(in_pipe.fds[1], -1);
    if (!options.stdout_path) child.out_fd = std::exchange(out_pipe.fds[0], -1);
    child.err_fd = std::exchange(err_pipe.fds[0], -1);
    return child;
}

RunResult collect(pid_t pid, int out_fd, int err_fd) {
    RunResult result;
    drain(out_fd, result.out, err_fd, result.err);
    if (out_fd >= 0) ::close(out_fd);
    ::close(err_fd);
    int wait_status = 0;
    struct rusage usage {};
    // wait4 reports the usage of this child, where getrusage would add up all reaped children.
    while (::wait4(pid, &wait_status, 0, &usage) < 0)
        if (errno != EINTR) fail("wait4");
    // Death by signal is reported as shells do, 128 plus its number: SIGKILL, 9, gives 137.
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    const auto seconds = [](const timeval &time) { return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6; };
    result.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return result;
}

// write may take part of the bytes, hence the loop. False means the rest could not be written, for
// instance because the child closed its input.
bool write_all(int fd, const std::string &bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        at += static_cast<size_t>(written);
    }
    return true;
}

// Kills a child with SIGKILL unless disarmed within `limit`, so that a test
// of a program that hangs fails instead of hanging too. Disarm it before the
// child is reaped: until then its pid cannot name another process.
class Watchdog {
public:
    Watchdog(pid_t pid, std::chrono::milliseconds limit)
        : thread_([this, pid, limit] {
              std::unique_lock<std::mutex> lock(mutex_);
              // The predicate covers spurious wake-ups and a disarm that comes before the wait
              // begins.
              if (!changed_.wait_for(lock, limit, [&] { return done_; })) ::kill(pid, SIGKILL);
          }) {}
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;
    ~Watchdog() { disarm(); }

    // Once the join returns, no kill can follow. The lock is released first because the thread
    // needs the mutex to wake, and a second call, from the destructor, finds nothing to join.
    void disarm() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        changed_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    // Declared last, so the members its function uses are constructed before it starts.
    std::thread thread_;
};

// Drains a child's output until it ends (or is killed after `limit`), then
// reaps it.
RunResult collect_within(pid_t pid, int out_fd, int err_fd, std::chrono::milliseconds limit) {
    Watchdog watchdog(pid, limit);
    std::string out, err;
    drain(out_fd, out, err_fd, err);
    watchdog.disarm();
    if (out_fd >= 0) ::close(out_fd);
    ::close(err_fd);
    // The streams are already read and closed, so this call just reaps the child and measures it;
    // `limit` does not cover this wait.
    RunResult result = collect(pid, -1, -1);
    result.out = std::move(out);
    result.err = std::move(err);
    return result;
}

}  // namespace

RunResult run_process(const std::vector<std::string> &argv, const RunOptions &options) {
    const bool feeding = options.stdin_data.has_value();
    Spawned child = spawn(argv, options, feeding);
    std::thread feeder;
    if (feeding) {
        // Input is written from its own thread: a child may fill its output before it has read all
        // its input, and writing first would then block both sides.
        feeder = std::thread([&child, &options] {
            write_all(child.stdin_fd, *options.stdin_data);
            ::close(child.stdin_fd);
        });
    }
    RunResult result = collect_within(child.pid, child.out_fd, child.err_fd, options.limit);
    // The thread refers to `child` and `options`, so it must end before they go out of scope.
    if (feeder.joinable()) feeder.join();
    return result;
}

RunningTool::RunningTool(const std::vector<std::string> &args, const RunOptions &options) {
    std::vector<std::string> argv{ZEVOFLAC_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    // Standard input is always a pipe here, so options.stdin_path has no effect; feed supplies the
    // bytes.
    const Spawned child = spawn(argv, options, true);
    pid_ = child.pid;
    stdin_fd_ = child.stdin_fd;
    out_fd_ = child.out_fd;
    err_fd_ = child.err_fd;
}

RunningTool::~RunningTool() {
    // After wait() pid_ is -1 and there is nothing left to kill or reap.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        close_input();
        collect(pid_, out_fd_, err_fd_);
    }
}

bool RunningTool::feed(const std::string &bytes) { return stdin_fd_ >= 0 && write_all(stdin_fd_, bytes); }

void RunningTool::close_input() {
    if (stdin_fd_ >= 0) ::close(std::exchange(stdin_fd_, -1));
}

// Call it before wait(): afterwards pid_ is -1, which kill takes to mean every process it may
// signal.
void RunningTool::signal(int number) { ::kill(pid_, number); }

// `bytes` counts from the start of the output, not from the last call: asking for 10 and then 25
// waits for 25 in total. The result may be longer, or shorter when the limit passes or the output
// ends.
const std::string &RunningTool::read_output(size_t bytes, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::array<char, 65536> buffer{};
    while (out_fd_ >= 0 && early_out_.size() < bytes) {
        // Recomputed each round, so interruptions and small reads do not stretch the limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd polled{out_fd_, POLLIN, 0};
        const int ready = ::poll(&polled, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) fail("poll");
        if (ready == 0) break;
        const ssize_t got = ::read(out_fd_, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break; // its output is closed: the rest is wait()'s to see
        early_out_.append(buffer.data(), static_cast<size_t>(got));
    }
    return early_out_;
}

RunResult RunningTool::wait() {
    close_input();
    // pid_ is cleared before collect runs, so the destructor does not reap again even if collect
    // throws.
    RunResult result = collect(std::exchange(pid_, -1), out_fd_, err_fd_);
    out_fd_ = err_fd_ = -1;
    result.out.insert(0, early_out_);
    // The string read_output returned a reference to is emptied here.
    early_out_.clear();
    return result;
}

RunResult RunningTool::wait(std::chrono::milliseconds limit) {
    close_input();
    RunResult result = collect_within(std::exchange(pid_, -1), out_fd_, err_fd_, limit);
    out_fd_ = err_fd_ = -1;
    result.out.insert(0, early_out_);
    early_out_.clear();
    return result;
}

RunResult run_tool(const std::vector<std::string> &args, const RunOptions &options) {
    std::vector<std::string> argv{ZEVOFLAC_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, options);
}

std::optional<std::string> find_program(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::string directories = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= directories.size()) {
        // The last entry has no colon, so the end is held to the size: "/bin:/usr/bin" ends at 4,
        // then 13, and start 14 stops the loop.
        const size_t end = std::min(directories.find(':', start), directories.size());
        const std::filesystem::path candidate = std::filesystem::path(directories.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    return std::nullopt;
}

// A final newline adds no empty line, but empty lines between others are kept: "a\n\nb\n" gives
// "a", "" and "b".
std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace zevoflac::test
