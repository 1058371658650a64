// POSIX side of the platform layer. POSIX has no share modes: a file is
// opened and created without locks, and the callers check by identity where
// sharing would have protected a file on Windows.
#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int Fd(NativeFile file) { return static_cast<int>(file.handle); }

NativeFile Wrap(int fd) { return NativeFile{fd}; }

bool WriteAll(int fd, const unsigned char* data, std::size_t count, off_t offset) {
    while (count > 0) {
        const ssize_t written = pwrite(fd, data, count, offset);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        count -= static_cast<std::size_t>(written);
        offset += written;
    }
    return true;
}

// The move onto another file system: copy into a file that did not exist,
// then remove the source. A failed copy removes its partial target.
MoveOutcome CopyThenRemove(const std::string& from, const std::string& to) {
    const int source = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) return MoveOutcome::Failed;
    const int target = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (target < 0) {
        const int error = errno;
        close(source);
        return error == EEXIST ? MoveOutcome::TargetExists : MoveOutcome::Failed;
    }
    static_assert(sizeof(off_t) >= 8, "large file offsets are required");
    unsigned char buffer[65536];
    bool copied = true;
    off_t offset = 0;
    for (;;) {
        const ssize_t got = read(source, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) copied = false;
        if (got <= 0) break;
        if (!WriteAll(target, buffer, static_cast<std::size_t>(got), offset)) {
            copied = false;
            break;
        }
        offset += got;
    }
    close(source);
    if (close(target) != 0) copied = false;
    if (!copied) {
        unlink(to.c_str());
        return MoveOutcome::Failed;
    }
    unlink(from.c_str());
    return MoveOutcome::Moved;
}

}  // namespace

LeadByteTable SystemLeadBytes() { return LeadByteTable{}; }

std::optional<std::string> RawCommandLine() { return std::nullopt; }

bool FileExists(const std::string& name) {
    struct stat info {};
    return stat(name.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat first {}, second {};
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

NativeFile OpenForReading(const std::string& name) {
    return Wrap(open(name.c_str(), O_RDONLY | O_CLOEXEC));
}

NativeFile CreateForReadWrite(const std::string& name) {
    // A new file in place of whatever the name held: emptying it in place
    // would write through a symbolic or hard link into another file, and a
    // later move would move the link instead of the data. A folder stays and
    // the creation fails.
    if (unlink(name.c_str()) != 0 && errno != ENOENT) return NativeFile{};
    return Wrap(open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
}

std::int64_t FileSize(NativeFile file) {
    struct stat info {};
    if (fstat(Fd(file), &info) != 0) return -1;
    return info.st_size;
}

std::int64_t ReadSome(NativeFile file, void* buffer, std::size_t count) {
    for (;;) {
        const ssize_t got = read(Fd(file), buffer, count);
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

bool WriteAt(NativeFile file, const void* data, std::size_t count, std::int64_t offset) {
    return WriteAll(Fd(file), static_cast<const unsigned char*>(data), count, offset);
}

bool CloseFile(NativeFile file) { return close(Fd(file)) == 0; }

MoveOutcome MoveWithoutReplacing(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return MoveOutcome::Moved;
    switch (errno) {
    case EEXIST:
        return MoveOutcome::TargetExists;
    case EXDEV:
        return CopyThenRemove(from, to);
    case EINVAL:
    case ENOSYS:
    case ENOTSUP:
        break;  // no such rename on this file system: a hard link never replaces either
    default:
        return MoveOutcome::Failed;
    }
    if (link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
        return MoveOutcome::Moved;
    }
    if (errno == EEXIST) return MoveOutcome::TargetExists;
    if (errno == EPERM || errno == ENOTSUP || errno == EXDEV) return CopyThenRemove(from, to);
    return MoveOutcome::Failed;
}
