// The descriptors of the POSIX side of the platform layer, shared by its
// sources.
#pragma once

#include <sys/stat.h>

#include "platform/file_layer.h"

static_assert(sizeof(off_t) >= 8, "large file offsets are required");

inline int Fd(const File& file) {
    return static_cast<int>(file.Handle());
}

inline File Wrap(int fd) {
    return fd < 0 ? File() : File(fd);
}

inline bool SameInode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
