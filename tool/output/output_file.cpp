#include "output/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace zevoflac {

namespace {

[[noreturn]] void throw_errno(const std::string &what, int error = errno) {
    throw std::runtime_error(what + ": " + std::strerror(error));
}

bool is_regular(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

// Renames without replacing an existing file; where the file system cannot
// say so in one step, a hard link and an unlink do the same.
int rename_no_replace(const std::string &from, const std::string &to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    if (::link(from.c_str(), to.c_str()) != 0) return -1;
    ::unlink(from.c_str());
    return 0;
}

}  // namespace

OutputFile::OutputFile(const std::string &path, bool force, const std::optional<FileId> &input)
    : path_(path), name_(path), force_(force) {
    if (path == "-") {
        name_ = "standard output";
        fd_ = STDOUT_FILENO;
        // A regular file at its start can be rewritten like any output file;
        // one opened to append (>>) cannot, as every write lands at its end.
        const int status_flags = ::fcntl(fd_, F_GETFL);
        seekable_ = is_regular(fd_) && ::lseek(fd_, 0, SEEK_CUR) == 0 && status_flags >= 0 &&
                    (status_flags & O_APPEND) == 0;
        return;
    }
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
        if (input && FileId{status.st_dev, status.st_ino} == *input)
            throw std::runtime_error("will not write " + path + ": it is the input");
        if (S_ISDIR(status.st_mode)) throw_errno("cannot write " + path, EISDIR);
        if (!S_ISREG(status.st_mode)) {
            fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd_ < 0) throw_errno("cannot open " + path);
            owns_fd_ = true;
            seekable_ = false;
            return;
        }
        if (!force) throw std::runtime_error(path + " exists already; -f (--force) writes over it");
    }

    const std::filesystem::path target(path);
    const std::filesystem::path directory = target.has_parent_path() ? target.parent_path() : ".";
    std::string pattern = (directory / ("." + target.filename().string() + ".zevoflac-XXXXXX")).string();
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) throw_errno("cannot create " + path);
    temporary_ = pattern;
    owns_fd_ = true;
    seekable_ = true;
    // mkstemp makes the file private; the output gets the usual permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
}

OutputFile::~OutputFile() {
    if (owns_fd_ && fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void OutputFile::commit() {
    if (owns_fd_) {
        const int fd = fd_;
        fd_ = -1;
        // A late write error (a full disk over NFS, say) shows up only here.
        if (::close(fd) != 0) throw_errno("cannot complete " + path_);
    }
    if (temporary_.empty()) return;
    const int status = force_ ? ::rename(temporary_.c_str(), path_.c_str()) : rename_no_replace(temporary_, path_);
    if (status != 0) {
        if (errno == EEXIST) throw std::runtime_error(path_ + " appeared meanwhile; -f (--force) writes over it");
        throw_errno("cannot name the output " + path_);
    }
    temporary_.clear();
}

}  // namespace zevoflac
