// POSIX side of the platform layer. POSIX has no share modes: zv2tovrik's
// temporary image is held with an exclusive advisory lock instead, and the
// callers check by identity where sharing would protect a file on Windows.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "platform.h"

static_assert(sizeof(off_t) >= 8, "large file offsets are required");

namespace {

int Fd(const File& file) {
    return static_cast<int>(file.Handle());
}

File Wrap(int fd) {
    return fd < 0 ? File() : File(fd);
}

// How long a run waits for another one: for the folder lock, and for a
// tempdct3.tmp that another live run holds.
constexpr double PatienceSeconds = 60;

// The bound of a wait, on the monotonic clock, from the first pause on: the
// wait polls, so that it ends at the bound whatever the holder does.
class Patience {
public:
    // Pauses a little, longer each time; false once the bound has passed.
    bool Pause() {
        if (!start_) start_ = Now();
        if (Now() - *start_ >= PatienceSeconds) return false;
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

// Every zv2tovrik run in a folder changes the name of its temporary image only
// while it holds this lock on the folder, so no run ever removes or replaces
// a name that another run has just checked or made. Held around the name
// operations alone, never for a copy or a wait for another run. Without a
// readable folder the runs go unguarded; a lock not had within the bound
// leaves Held false.
class FolderLock {
public:
    FolderLock() : fd_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        held_ = fd_ < 0 || LockPatiently(fd_);
    }
    ~FolderLock() {
        if (fd_ >= 0) close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool Held() const { return held_; }

private:
    int fd_;
    bool held_ = false;
};

bool SameInode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The name still names the open file.
bool NamesFile(const std::string& name, int fd) {
    struct stat byName {};
    struct stat byHandle {};
    return lstat(name.c_str(), &byName) == 0 && fstat(fd, &byHandle) == 0 &&
           SameInode(byName, byHandle);
}

}  // namespace

LeadByteTable SystemLeadBytes() {
    return LeadByteTable{};
}

std::optional<std::string> RawCommandLine() {
    return std::nullopt;
}

void PrepareProcess() {
    std::signal(SIGXFSZ, SIG_IGN);
    // A standard descriptor closed by the caller gets a stand-in that refuses
    // writes, so that no file this run opens takes its number: a message
    // then fails to go out instead of landing in a file.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF && open("/dev/null", O_RDONLY) != fd) break;
}

bool FileExists(const std::string& name) {
    struct stat info {};
    return stat(name.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat first {
    }, second{};
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
           SameInode(first, second);
}

bool RemoveFile(const std::string& name) {
    return unlink(name.c_str()) == 0;
}

bool File::Close() {
    if (!IsOpen()) return true;
    // The descriptor is gone after close whatever it reports, EINTR included.
    return close(static_cast<int>(std::exchange(handle_, Invalid))) == 0;
}

std::optional<InputFile> OpenInput(const std::string& name) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer.
    File file = Wrap(open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file.IsOpen()) return std::nullopt;
    struct stat info {};
    if (fstat(Fd(file), &info) != 0) return std::nullopt;
    std::int64_t size = info.st_size;
    if (S_ISBLK(info.st_mode)) {
        const off_t end = lseek(Fd(file), 0, SEEK_END);
        if (end < 0 || lseek(Fd(file), 0, SEEK_SET) != 0) return std::nullopt;
        size = end;
    } else if (!S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    if (size == 0 && !EmptyWhenRead(file)) return std::nullopt;
    const int flags = fcntl(Fd(file), F_GETFL);
    if (flags < 0 || fcntl(Fd(file), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::nullopt;
    return InputFile{std::move(file), size};
}

std::int64_t ReadSome(const File& file, void* buffer, std::size_t count) {
    for (;;) {
        const ssize_t got = read(Fd(file), buffer, count);
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

std::int64_t ReadAt(const File& file, void* buffer, std::size_t count, std::int64_t offset) {
    for (;;) {
        const ssize_t got = pread(Fd(file), buffer, count, offset);
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

bool WriteGathered(const File& file, std::int64_t offset, std::span<const ConstBuffer> pieces) {
    static_assert(sizeof(ConstBuffer) == sizeof(iovec));
    std::size_t first = 0;
    std::size_t skip = 0;  // bytes of pieces[first] already written
    iovec vector[IOV_MAX];
    while (first < pieces.size()) {
        const std::size_t count = std::min<std::size_t>(pieces.size() - first, IOV_MAX);
        for (std::size_t i = 0; i < count; ++i)
            vector[i] = {const_cast<void*>(pieces[first + i].Data), pieces[first + i].Size};
        vector[0].iov_base = static_cast<char*>(vector[0].iov_base) + skip;
        vector[0].iov_len -= skip;
        const ssize_t written = pwritev(Fd(file), vector, static_cast<int>(count), offset);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        offset += written;
        // Step over what was stored; a partial write goes on inside a piece.
        auto rest = static_cast<std::size_t>(written);
        while (first < pieces.size() && rest >= pieces[first].Size - skip) {
            rest -= pieces[first].Size - skip;
            skip = 0;
            ++first;
        }
        skip += rest;
    }
    return true;
}

bool SyncFile(const File& file) {
    return fsync(Fd(file)) == 0;
}

std::int64_t SizeOf(const File& file) {
    struct stat info {};
    return fstat(Fd(file), &info) == 0 ? info.st_size : -1;
}

std::optional<File> CreateNewFile(const std::string& name, bool& exists) {
    File file = Wrap(open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    exists = !file.IsOpen() && errno == EEXIST;
    if (!file.IsOpen()) return std::nullopt;
    return file;
}

bool ConfirmWritten(const File& file) {
    // Closing a second descriptor of the file reports its errors; the lock
    // stays with the first.
    const int second = fcntl(Fd(file), F_DUPFD_CLOEXEC, 0);
    return second >= 0 && close(second) == 0;
}

void AlignedFree::operator()(std::uint8_t* bytes) const {
    std::free(bytes);
}

AlignedBytes AllocateAligned(std::size_t size) {
    void* bytes = nullptr;
    if (posix_memalign(&bytes, 4096, size) != 0) throw std::bad_alloc();
    return AlignedBytes(static_cast<std::uint8_t*>(bytes));
}

namespace {

enum class Taken { Ours, HeldElsewhere, Refused };

// One attempt at the name, made under the folder lock: the file this run may
// write, or why not.
Taken TakeHeldFile(const std::string& name, File& file) {
    file = Wrap(open(name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.IsOpen()) {
        struct stat info {};
        if (fstat(Fd(file), &info) != 0) return Taken::Refused;
        if (S_ISREG(info.st_mode)) {
            // Held by a run that is still going: wait for it.
            if (flock(Fd(file), LOCK_EX | LOCK_NB) != 0)
                return errno == EWOULDBLOCK ? Taken::HeldElsewhere : Taken::Refused;
            if (info.st_nlink == 1) {
                if (ftruncate(Fd(file), 0) != 0) return Taken::Refused;
                const int flags = fcntl(Fd(file), F_GETFL);
                if (flags < 0 || fcntl(Fd(file), F_SETFL, flags & ~O_NONBLOCK) != 0)
                    return Taken::Refused;
                return Taken::Ours;
            }
        }
        // A file with other names, or no regular file: emptying it would
        // reach into data that is not ours, so the name alone goes.
        file.Close();
        if (unlink(name.c_str()) != 0) return Taken::Refused;
    } else if (errno == ELOOP) {
        // A symbolic link: writing through it would fill another file.
        if (unlink(name.c_str()) != 0) return Taken::Refused;
    } else if (errno != ENOENT) {
        return Taken::Refused;
    }
    file = Wrap(open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file.IsOpen() || flock(Fd(file), LOCK_EX | LOCK_NB) != 0) return Taken::Refused;
    return Taken::Ours;
}

}  // namespace

std::optional<File> CreateHeldFile(const std::string& name) {
    Patience patience;
    for (;;) {
        File file;
        {
            const FolderLock guard;
            if (!guard.Held()) return std::nullopt;
            switch (TakeHeldFile(name, file)) {
            case Taken::Ours:
                return file;
            case Taken::Refused:
                return std::nullopt;
            case Taken::HeldElsewhere:
                break;
            }
        }
        // Neither the file nor the folder is held while the other run goes on.
        file.Close();
        if (!patience.Pause()) return std::nullopt;
    }
}

namespace {

// Removes the held file's name once its data lies under the new name.
void RemoveHeldName(const File& held, const std::string& from) {
    const FolderLock guard;
    if (guard.Held() && NamesFile(from, Fd(held))) unlink(from.c_str());
}

// The move within one file system, under the folder lock; CopyRequired when
// the data has to be copied instead.
enum class Renamed { Done, TargetExists, Failed, CopyRequired };

Renamed RenameHeldFile(const File& held, const std::string& from, const std::string& to) {
    const FolderLock guard;
    // Only the file this run wrote is ever published.
    if (!guard.Held() || !NamesFile(from, Fd(held))) return Renamed::Failed;
    // A program that ignores the folder lock may still put another file under
    // the name just before the move: that file is moved back, never published.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        if (NamesFile(to, Fd(held))) return Renamed::Done;
        renameat2(AT_FDCWD, to.c_str(), AT_FDCWD, from.c_str(), RENAME_NOREPLACE);
        return Renamed::Failed;
    }
    switch (errno) {
    case EEXIST:
        return Renamed::TargetExists;
    case EXDEV:
        return Renamed::CopyRequired;
    case EINVAL:
    case ENOSYS:
    case ENOTSUP:
        break;  // no such rename on this file system: a hard link never replaces either
    default:
        return Renamed::Failed;
    }
    if (link(from.c_str(), to.c_str()) == 0) {
        const bool ours = NamesFile(to, Fd(held));
        unlink(ours ? from.c_str() : to.c_str());
        return ours ? Renamed::Done : Renamed::Failed;
    }
    if (errno == EEXIST) return Renamed::TargetExists;
    if (errno == EPERM || errno == ENOTSUP || errno == EXDEV) return Renamed::CopyRequired;
    return Renamed::Failed;
}

}  // namespace

MoveOutcome MoveHeldFile(File held, const std::string& from, const std::string& to) {
    switch (RenameHeldFile(held, from, to)) {
    case Renamed::Done:
        return MoveOutcome::Moved;
    case Renamed::TargetExists:
        return MoveOutcome::TargetExists;
    case Renamed::Failed:
        return MoveOutcome::Failed;
    case Renamed::CopyRequired:
        break;
    }
    // The copy goes on without the folder lock; the file stays held.
    const MoveOutcome copied = CopyHeldFile(held, to);
    if (copied == MoveOutcome::Moved) RemoveHeldName(held, from);
    return copied;
}

std::optional<Replacement> CreateReplacement(const std::string& destination) {
    Replacement replacement;
    replacement.Target = destination;
    bool beside = true;  // a temporary file beside the target can take the data
    struct stat info {};
    if (lstat(destination.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        // The link stays; the file it leads to is replaced. A link that leads
        // nowhere yet is written through, which makes its file.
        char* resolved = realpath(destination.c_str(), nullptr);
        beside = resolved != nullptr;
        if (resolved != nullptr) replacement.Target = resolved;
        std::free(resolved);
    }
    const bool exists = stat(replacement.Target.c_str(), &info) == 0;
    if (beside && (!exists || S_ISREG(info.st_mode))) {
        for (int attempt = 0; attempt < 100 && !replacement.Handle.IsOpen(); ++attempt) {
            replacement.Temporary = replacement.Target + "." + std::to_string(getpid()) + "-" +
                                    std::to_string(attempt) + ".tmp";
            replacement.Handle = Wrap(
                open(replacement.Temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
            if (!replacement.Handle.IsOpen() && errno != EEXIST) break;
        }
        if (replacement.Handle.IsOpen()) {
            if (exists && fchmod(Fd(replacement.Handle), info.st_mode & 07777) != 0) {
                unlink(replacement.Temporary.c_str());
                return std::nullopt;
            }
            return replacement;
        }
    }
    // Written in place: a device or FIFO, a link that leads nowhere, or a
    // folder that takes no new file.
    replacement.Target.clear();
    replacement.Temporary.clear();
    replacement.Handle = Wrap(open(
        destination.c_str(),
        O_WRONLY | O_CREAT | (exists && !S_ISREG(info.st_mode) ? 0 : O_TRUNC) | O_CLOEXEC, 0666));
    if (!replacement.Handle.IsOpen()) return std::nullopt;
    return replacement;
}

bool CommitReplacement(const Replacement& replacement) {
    if (replacement.Temporary.empty()) return true;
    if (rename(replacement.Temporary.c_str(), replacement.Target.c_str()) == 0) return true;
    unlink(replacement.Temporary.c_str());
    return false;
}

void DiscardReplacement(const Replacement& replacement, const std::string& destination) {
    if (!replacement.Temporary.empty()) {
        unlink(replacement.Temporary.c_str());
        return;
    }
    struct stat info {};
    if (lstat(destination.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        unlink(destination.c_str());
}
