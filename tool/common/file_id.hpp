// Which file a path or a descriptor reaches, whatever the path (links
// included): so that a decode never writes over the file it reads.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace zevoflac {

struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId &other) const { return device == other.device && inode == other.inode; }
};

// The identity of the file at `path`, nullopt when there is none.
std::optional<FileId> file_id(const std::string &path);
// The identity of the regular file open on `fd`, nullopt for anything else.
std::optional<FileId> regular_file_id(int fd);

}  // namespace zevoflac
