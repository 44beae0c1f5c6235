// Running programs (the tool, flac, metaflac) as child processes and
// collecting what they print.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zevoflac::test {

struct RunOptions {
    // Variables to set, or to remove (nullopt), on top of this process's
    // environment.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    // Standard output into this file instead of a pipe (a seekable stdout),
    // truncated or, with `stdout_append`, appended to (>>).
    std::optional<std::string> stdout_path;
    bool stdout_append = false;
    // Standard error on a pseudo-terminal instead of a pipe, of this many
    // columns (0: the terminal does not say).
    bool stderr_terminal = false;
    unsigned short terminal_columns = 0;
    // Standard input from this file, or these bytes through a pipe, instead
    // of /dev/null.
    std::optional<std::string> stdin_path;
    std::optional<std::string> stdin_data;
    // The child's current directory instead of this process's; relative
    // paths in the other options are taken from there.
    std::optional<std::string> working_directory;
    // run_process kills the child (SIGKILL, status 137) when it has not
    // ended by then.
    std::chrono::milliseconds limit{120'000};
};

struct RunResult {
    int status = -1; // exit code, or 128 + signal number
    std::string out; // standard output (empty with stdout_path)
    std::string err; // standard error
    double cpu_seconds = 0; // processor time the child used, user and system
};

// Runs `argv` (argv[0] is looked up in PATH when it has no slash) with
// standard input from /dev/null. Throws std::runtime_error when it cannot be
// started.
RunResult run_process(const std::vector<std::string> &argv, const RunOptions &options = {});

// Runs the zevoflac tool under test with `args`.
RunResult run_tool(const std::vector<std::string> &args, const RunOptions &options = {});

// The tool started with its standard input on a pipe that the test writes
// into and closes when it likes; stdout and stderr are collected by wait().
class RunningTool {
public:
    RunningTool(const std::vector<std::string> &args, const RunOptions &options = {});
    RunningTool(const RunningTool &) = delete;
    RunningTool &operator=(const RunningTool &) = delete;
    ~RunningTool(); // kills a child still running

    // Writes into its standard input; false once the child stopped reading.
    bool feed(const std::string &bytes);
    void close_input();
    void signal(int number);
    // Reads its standard output while it runs, until `bytes` have come
    // (counting those read before), it closes its output, or `limit` has
    // passed; returns everything read so far. wait() puts it first in out.
    const std::string &read_output(size_t bytes, std::chrono::milliseconds limit);
    RunResult wait();
    // The same, killing the child (SIGKILL, status 137) if it has not ended
    // within `limit`, so that a test of a tool that hangs fails instead of
    // hanging too.
    RunResult wait(std::chrono::milliseconds limit);

private:
    int pid_ = -1;
    int stdin_fd_ = -1, out_fd_ = -1, err_fd_ = -1;
    std::string early_out_; // what read_output has read
};

// The full path of `name` in PATH, or nullopt.
std::optional<std::string> find_program(const std::string &name);

// The lines of `text`, without their newlines; a last line without one counts.
std::vector<std::string> split_lines(const std::string &text);

}  // namespace zevoflac::test
