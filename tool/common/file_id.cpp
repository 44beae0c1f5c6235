/*
 * Identifies a file by device and inode; stat follows symbolic links, so a link and its target
 * give equal identities.
 */
#include "common/file_id.hpp"

#include <sys/stat.h>

namespace zevoflac {

std::optional<FileId> file_id(const std::string &path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return FileId{status.st_dev, status.st_ino};
}

std::optional<FileId> regular_file_id(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return FileId{status.st_dev, status.st_ino};
}

}  // namespace zevoflac
