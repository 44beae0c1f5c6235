// The file a decode writes: never its own input, never an existing file
// unless forced, and never half a file under the final name. The samples go
// into a temporary file beside it, which takes the name only once complete;
// a failure or an interrupt removes it, leaving whatever was there before.
#pragma once

#include "common/file_id.hpp"

#include <optional>
#include <string>

namespace zevoflac {

class OutputFile {
public:
    // "-" is standard output. An existing path that is not a regular file (a
    // device such as /dev/null, a FIFO) is written in place, since renaming
    // over it would replace it. Throws std::runtime_error with the reason
    // when the output would be `input` (even with `force`), exists and
    // `force` is not given, or cannot be created.
    OutputFile(const std::string &path, bool force, const std::optional<FileId> &input);
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    // Removes the temporary file unless committed.
    ~OutputFile();

    int fd() const { return fd_; }
    // Whether the descriptor can go back to rewrite a header: a regular file.
    bool seekable() const { return seekable_; }
    // The name for messages: the path, or "standard output".
    const std::string &name() const { return name_; }

    // Closes the output and gives it its name; throws when either fails (the
    // temporary file is then removed).
    void commit();

private:
    std::string path_;
    std::string name_;
    std::string temporary_; // "" when writing in place
    bool force_;
    int fd_ = -1;
    bool seekable_ = false;
    bool owns_fd_ = false;
};

}  // namespace zevoflac
