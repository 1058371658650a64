// The held file on POSIX. POSIX has no share modes: a held file is held with
// an exclusive advisory lock instead, and the callers check by identity where
// sharing would protect a file on Windows. A name is given without replacing
// anything by Linux's renameat2 where the configure step found it
// (ZOLVANE_HAVE_RENAMEAT2), else by a hard link, else (FAT) by a rename under
// the folder lock once the name is found free.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "names/names.h"
#include "platform/internal/posix_descriptor.h"
#include "platform/internal/system_calls.h"
#include "platform/publishing.h"

namespace {

// The bound of a wait, on the monotonic clock, from the first pause on: the
// wait polls, so that it ends at the bound whatever the holder does.
class Patience {
public:
    // Pauses a little, longer each time; false once the bound has passed.
    bool Pause() {
        if (!start_) start_ = Now();
        if (Now() - *start_ >= HeldFileWaitSeconds) return false;
        const timespec pause{0, pauseNanoseconds_};
        nanosleep(&pause, nullptr);
        pauseNanoseconds_ = std::min(pauseNanoseconds_ * 2, 100'000'000L);
        return true;
    }

private:
    static double Now() {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    }
    std::optional<double> start_;
    long pauseNanoseconds_ = 1'000'000;
};

// An exclusive flock on fd, waited for within the bound. False when the
// bound passes or the lock cannot be had at all.
bool LockPatiently(int fd) {
    Patience patience;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (!patience.Pause()) return false;
    }
}

// Every run changes the name of a held file in a folder, and renames a file
// into a folder once it found the name free there, only while it holds this
// lock on the folder, so no run ever removes or replaces a name that another
// run has just checked or made. Held around the name operations alone, never for a
// copy or a wait for another run. Without a readable folder the runs go
// unguarded; a lock not had within the bound leaves Held false.
class FolderLock {
public:
    explicit FolderLock(const std::string& folder = ".")
        : fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        held_ = fd_ < 0 || LockPatiently(fd_);
        if (!held_) error_ = errno;
        if (stat(folder.c_str(), &folder_) != 0) folder_ = {};
    }
    ~FolderLock() {
        if (fd_ >= 0) close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool Held() const { return held_; }
    // Why the lock was not had.
    int Error() const { return error_; }
    // The folder is the one this lock is on: locking it again would wait
    // for this very lock.
    bool Covers(const std::string& folder) const {
        struct stat info {};
        return stat(folder.c_str(), &info) == 0 && SameInode(info, folder_);
    }

private:
    int fd_;
    bool held_ = false;
    int error_ = 0;
    struct stat folder_ {};
};

// The folder that holds name, as the system calls take it.
std::string FolderOf(const std::string& name) {
    const std::string folder = FolderPart(name, "/");
    return folder.empty() ? "." : folder;
}

// The name still names the open file.
bool NamesFile(const std::string& name, int fd) {
    struct stat byName {};
    struct stat byHandle {};
    return lstat(name.c_str(), &byName) == 0 && fstat(fd, &byHandle) == 0 &&
           SameInode(byName, byHandle);
}

// One attempt at the name, made under the folder lock: true when file is
// the file this run may write, false when another live run holds it. Throws
// CannotCreate.
bool TakeHeldFile(const std::string& name, File& file) {
    file = Wrap(open(name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.IsOpen()) {
        struct stat info {};
        if (fstat(Fd(file), &info) != 0) ThrowSystemFailure(FailureKind::CannotCreate, name);
        if (S_ISREG(info.st_mode)) {
            // Held by a run that is still going: wait for it.
            if (flock(Fd(file), LOCK_EX | LOCK_NB) != 0) {
                if (errno != EWOULDBLOCK) ThrowSystemFailure(FailureKind::CannotCreate, name);
                return false;
            }
            if (info.st_nlink == 1) {
                if (ftruncate(Fd(file), 0) != 0)
                    ThrowSystemFailure(FailureKind::CannotCreate, name);
                // F_GETFL and F_SETFL fail only on a descriptor that is not
                // open.
                const int flags = fcntl(Fd(file), F_GETFL);
                // GCOVR_EXCL_START
                if (flags < 0 || fcntl(Fd(file), F_SETFL, flags & ~O_NONBLOCK) != 0)
                    ThrowSystemFailure(FailureKind::CannotCreate, name);
                // GCOVR_EXCL_STOP
                return true;
            }
        }
        // A file with other names, or no regular file: emptying it would
        // reach into data that is not ours, so the name alone goes.
        file.Close();
        if (unlink(name.c_str()) != 0) ThrowSystemFailure(FailureKind::CannotCreate, name);
    } else if (errno == ELOOP || errno == ENXIO) {
        // A symbolic link: writing through it would fill another file. A
        // socket (or a device without its driver) cannot be opened at all.
        // The name alone goes.
        if (unlink(name.c_str()) != 0) ThrowSystemFailure(FailureKind::CannotCreate, name);
    } else if (errno != ENOENT) {
        ThrowSystemFailure(FailureKind::CannotCreate, name);
    }
    file = Wrap(open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file.IsOpen() || flock(Fd(file), LOCK_EX | LOCK_NB) != 0)
        ThrowSystemFailure(FailureKind::CannotCreate, name);
    return true;
}

}  // namespace

File CreateHeldFile(const std::string& name) {
    Patience patience;
    for (;;) {
        File file;
        {
            const FolderLock guard;
            if (!guard.Held()) throw Failure{FailureKind::CannotCreate, name, guard.Error()};
            if (TakeHeldFile(name, file)) return file;
        }
        // Neither the file nor the folder is held while the other run goes on.
        file.Close();
        if (!patience.Pause()) throw Failure{FailureKind::HeldElsewhere, name, EWOULDBLOCK};
    }
}

namespace {

// Removes the held file's name once its data lies under the new name.
void RemoveHeldName(const File& held, const std::string& from) {
    const FolderLock guard;
    if (guard.Held() && NamesFile(from, Fd(held))) unlink(from.c_str());
}

// Syncs the folder of name, which a move has just changed, so that the move
// is on disk; file is the file moved. Throws WriteFailed naming to, the name
// the file is published under.
void SyncMovedFolder(const std::string& name, const File& file, const std::string& to) {
    if (!SyncFolderOf(name, file)) ThrowSystemFailure(FailureKind::WriteFailed, to);
}

// Syncs the folders a move of file from from to to has changed.
void SyncBothFolders(const File& file, const std::string& from, const std::string& to) {
    SyncMovedFolder(to, file, to);
    if (FolderPart(from, "/") != FolderPart(to, "/")) SyncMovedFolder(from, file, to);
}

// The last way of giving a name, on a file system without renames that never
// replace and without hard links (FAT): a rename once the name is found
// free, under the lock of the target's folder (guard, when it is that
// folder's). Throws as GiveName does.
bool RenameIfFree(const File& file, const std::string& from, const std::string& to,
                  const FolderLock& guard) {
    std::optional<FolderLock> targetGuard;
    if (!guard.Covers(FolderOf(to))) {
        targetGuard.emplace(FolderOf(to));
        if (!targetGuard->Held()) throw Failure{FailureKind::CannotMove, to, targetGuard->Error()};
    }
    struct stat taken {};
    if (lstat(to.c_str(), &taken) == 0) throw Failure{FailureKind::TargetExists, to, EEXIST};
    if (errno != ENOENT) ThrowSystemFailure(FailureKind::CannotMove, to);
    if (rename(from.c_str(), to.c_str()) != 0) {
        if (errno == EXDEV) return false;
        ThrowSystemFailure(FailureKind::CannotMove, to);
    }
    if (!NamesFile(to, Fd(file))) {
        rename(to.c_str(), from.c_str());
        throw Failure{FailureKind::CannotMove, to};
    }
    SyncBothFolders(file, from, to);
    return true;
}

// Gives file, named from, the name to without replacing anything, under
// guard, the lock of from's folder: true when done and on disk, false when
// from and to lie on different file systems. Throws TargetExists or
// CannotMove naming to, or WriteFailed when a folder cannot be synced after
// the move.
bool GiveName(const File& file, const std::string& from, const std::string& to,
              const FolderLock& guard) {
#if ZOLVANE_HAVE_RENAMEAT2
    // A program that ignores the folder lock may still put another file under
    // the name just before the move: that file is moved back, never published.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        if (NamesFile(to, Fd(file))) {
            SyncBothFolders(file, from, to);
            return true;
        }
        renameat2(AT_FDCWD, to.c_str(), AT_FDCWD, from.c_str(), RENAME_NOREPLACE);
        throw Failure{FailureKind::CannotMove, to};
    }
    switch (errno) {
    case EEXIST:
        ThrowSystemFailure(FailureKind::TargetExists, to);
    case EXDEV:
        return false;
    case EINVAL:
    case ENOSYS:
    case ENOTSUP:
        break;  // no such rename on this file system
    default:
        ThrowSystemFailure(FailureKind::CannotMove, to);
    }
#endif
    // POSIX has no rename that never replaces; a hard link never replaces
    // either. The old name goes once the new one names our file; a link to
    // another file is removed again.
    if (link(from.c_str(), to.c_str()) == 0) {
        if (!NamesFile(to, Fd(file))) {
            unlink(to.c_str());
            throw Failure{FailureKind::CannotMove, to};
        }
        // The new name is on disk before the old one goes.
        SyncMovedFolder(to, file, to);
        unlink(from.c_str());
        SyncMovedFolder(from, file, to);
        return true;
    }
    switch (errno) {
    case EEXIST:
        ThrowSystemFailure(FailureKind::TargetExists, to);
    case EXDEV:
        return false;
    case EPERM:
    case ENOSYS:
    case ENOTSUP:
        return RenameIfFree(file, from, to, guard);  // no hard links here
    default:
        ThrowSystemFailure(FailureKind::CannotMove, to);
    }
}

// The move within one file system, under the folder lock: true when done and
// on disk, false when the data has to be copied instead. Throws as GiveName
// does.
bool RenameHeldFile(const File& held, const std::string& from, const std::string& to) {
    const FolderLock guard;
    if (!guard.Held()) throw Failure{FailureKind::CannotMove, to, guard.Error()};
    // Only the file this run wrote is ever published.
    if (!NamesFile(from, Fd(held))) throw Failure{FailureKind::CannotMove, to};
    return GiveName(held, from, to, guard);
}

}  // namespace

void NameCopy(const File& copy, const std::string& temporary, const std::string& to) {
    const FolderLock guard(FolderOf(to));
    if (!guard.Held()) throw Failure{FailureKind::CannotMove, to, guard.Error()};
    if (!GiveName(copy, temporary, to, guard)) throw Failure{FailureKind::CannotMove, to, EXDEV};
}

void MoveHeldFile(File held, const std::string& from, const std::string& to,
                  const std::string& temporaryPrefix) {
    // The data reach the storage device before a name gives them out, so
    // that a power cut never leaves the name on an empty or partial file.
    if (!SyncFile(held)) ThrowSystemFailure(FailureKind::WriteFailed, from);
    if (RenameHeldFile(held, from, to)) return;
    // A name taken already is refused before the copy, not after it.
    struct stat taken {};
    if (lstat(to.c_str(), &taken) == 0) throw Failure{FailureKind::TargetExists, to, EEXIST};
    // The copy goes on without the folder lock; the file stays held.
    CopyHeldFile(held, to, temporaryPrefix);
    RemoveHeldName(held, from);
    SyncMovedFolder(from, held, to);
}
