// POSIX side of the platform layer, in the calls POSIX and the BSDs share;
// what only Linux has is used where the configure step found it
// (ZOLVANE_HAVE_*), with a portable way beside it. POSIX has no share modes:
// a held file is held with an exclusive advisory lock instead, and the
// callers check by identity where sharing would protect a file on Windows.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "platform/file_layer.h"
#include "platform/process.h"
#include "platform/publishing.h"

static_assert(sizeof(off_t) >= 8, "large file offsets are required");

namespace {

int Fd(const File& file) {
    return static_cast<int>(file.Handle());
}

File Wrap(int fd) {
    return fd < 0 ? File() : File(fd);
}

// How long a run waits for another one: for the folder lock, and for a held
// file that another live run holds.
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

// Every run in a folder changes the name of a held file only
// while it holds this lock on the folder, so no run ever removes or replaces
// a name that another run has just checked or made. Held around the name
// operations alone, never for a copy or a wait for another run. Without a
// readable folder the runs go unguarded; a lock not had within the bound
// leaves Held false.
class FolderLock {
public:
    FolderLock() : fd_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        held_ = fd_ < 0 || LockPatiently(fd_);
        if (!held_) error_ = errno;
    }
    ~FolderLock() {
        if (fd_ >= 0) close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool Held() const { return held_; }
    // Why the lock was not had.
    int Error() const { return error_; }

private:
    int fd_;
    bool held_ = false;
    int error_ = 0;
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

int LastSystemError() {
    return errno;
}

std::string SystemErrorText(int error) {
    return std::strerror(error);
}

bool File::Close() {
    if (!IsOpen()) return true;
    // The descriptor is gone after close whatever it reports, EINTR included.
    return close(static_cast<int>(std::exchange(handle_, Invalid))) == 0;
}

InputFile OpenInput(const std::string& name) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer.
    File file = Wrap(open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file.IsOpen()) ThrowSystemFailure(FailureKind::CannotOpen, name);
    struct stat info {};
    if (fstat(Fd(file), &info) != 0) ThrowSystemFailure(FailureKind::CannotOpen, name);
    std::int64_t size = info.st_size;
    if (S_ISBLK(info.st_mode)) {
        const off_t end = lseek(Fd(file), 0, SEEK_END);
        if (end < 0 || lseek(Fd(file), 0, SEEK_SET) != 0)
            ThrowSystemFailure(FailureKind::CannotOpen, name);
        size = end;
    } else if (S_ISDIR(info.st_mode)) {
        throw Failure{FailureKind::CannotOpen, name, EISDIR};
    } else if (!S_ISREG(info.st_mode)) {
        throw Failure{FailureKind::CannotOpen, name};
    }
    if (size == 0 && !EmptyWhenRead(file)) throw Failure{FailureKind::CannotOpen, name};
    const int flags = fcntl(Fd(file), F_GETFL);
    if (flags < 0 || fcntl(Fd(file), F_SETFL, flags & ~O_NONBLOCK) != 0)
        ThrowSystemFailure(FailureKind::CannotOpen, name);
    return InputFile{std::move(file), name, size};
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
        const ssize_t written = offset == AtPosition
                                    ? writev(Fd(file), vector, static_cast<int>(count))
                                    : pwritev(Fd(file), vector, static_cast<int>(count), offset);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        if (offset != AtPosition) offset += written;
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

File CreateNewFile(const std::string& name) {
    File file = Wrap(open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!file.IsOpen())
        ThrowSystemFailure(errno == EEXIST ? FailureKind::TargetExists : FailureKind::CannotCreate,
                           name);
    return file;
}

void ConfirmWritten(const File& file, const std::string& name) {
    // Closing a second descriptor of the file reports its errors; the lock
    // stays with the first.
    const int second = fcntl(Fd(file), F_DUPFD_CLOEXEC, 0);
    if (second < 0 || close(second) != 0) ThrowSystemFailure(FailureKind::WriteFailed, name);
}

void AlignedFree::operator()(std::uint8_t* bytes) const {
    std::free(bytes);
}

AlignedBytes AllocateAligned(std::size_t size) {
    void* bytes = nullptr;
    if (posix_memalign(&bytes, BufferAlignment, size) != 0) throw std::bad_alloc();
    return AlignedBytes(static_cast<std::uint8_t*>(bytes));
}

namespace {

// One attempt at the name, made under the folder lock: true when file is
// the file this run may write, false when another live run holds it. Throws
// CannotCreate.
bool TakeHeldFile(const std::string& name, File& file) {
    const auto refuse = [&](int error = errno) {
        throw Failure{FailureKind::CannotCreate, name, error};
    };
    file = Wrap(open(name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.IsOpen()) {
        struct stat info {};
        if (fstat(Fd(file), &info) != 0) refuse();
        if (S_ISREG(info.st_mode)) {
            // Held by a run that is still going: wait for it.
            if (flock(Fd(file), LOCK_EX | LOCK_NB) != 0) {
                if (errno != EWOULDBLOCK) refuse();
                return false;
            }
            if (info.st_nlink == 1) {
                if (ftruncate(Fd(file), 0) != 0) refuse();
                const int flags = fcntl(Fd(file), F_GETFL);
                if (flags < 0 || fcntl(Fd(file), F_SETFL, flags & ~O_NONBLOCK) != 0) refuse();
                return true;
            }
        }
        // A file with other names, or no regular file: emptying it would
        // reach into data that is not ours, so the name alone goes.
        file.Close();
        if (unlink(name.c_str()) != 0) refuse();
    } else if (errno == ELOOP) {
        // A symbolic link: writing through it would fill another file.
        if (unlink(name.c_str()) != 0) refuse();
    } else if (errno != ENOENT) {
        refuse();
    }
    file = Wrap(open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file.IsOpen() || flock(Fd(file), LOCK_EX | LOCK_NB) != 0) refuse();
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

// The move within one file system, under the folder lock: true when done,
// false when the data has to be copied instead. Throws TargetExists or
// CannotMove naming to.
bool RenameHeldFile(const File& held, const std::string& from, const std::string& to) {
    const FolderLock guard;
    if (!guard.Held()) throw Failure{FailureKind::CannotMove, to, guard.Error()};
    // Only the file this run wrote is ever published.
    if (!NamesFile(from, Fd(held))) throw Failure{FailureKind::CannotMove, to};
        // A program that ignores the folder lock may still put another file under
        // the name just before the move: that file is moved back, never published.
#if ZOLVANE_HAVE_RENAMEAT2
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        if (NamesFile(to, Fd(held))) return true;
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
        if (!NamesFile(to, Fd(held))) {
            unlink(to.c_str());
            throw Failure{FailureKind::CannotMove, to};
        }
        unlink(from.c_str());
        return true;
    }
    if (errno == EEXIST) ThrowSystemFailure(FailureKind::TargetExists, to);
    if (errno == EPERM || errno == ENOTSUP || errno == EXDEV) return false;
    ThrowSystemFailure(FailureKind::CannotMove, to);
}

}  // namespace

void MoveHeldFile(File held, const std::string& from, const std::string& to) {
    if (RenameHeldFile(held, from, to)) return;
    // The copy goes on without the folder lock; the file stays held.
    CopyHeldFile(held, to);
    RemoveHeldName(held, from);
}

namespace {

// The temporary file the signal handler removes: a fixed buffer, since a
// handler may not allocate. Signals are blocked while it changes.
char interruptedRemoves[PATH_MAX] = {};

constexpr int InterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

void RemoveAndEnd(int signal) {
    if (interruptedRemoves[0] != '\0') unlink(interruptedRemoves);
    // The action is the default again (SA_RESETHAND): raised once the
    // handler returns, it ends the program as the signal would have.
    raise(signal);
}

// Blocks the interrupting signals for its lifetime.
class InterruptsHeld {
public:
    InterruptsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (const int signal : InterruptSignals) sigaddset(&held, signal);
        sigprocmask(SIG_BLOCK, &held, &previous_);
    }
    ~InterruptsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;

private:
    sigset_t previous_;
};

// The name a symbolic link finally leads to, followed link by link, so that
// a link to a name that does not exist yet leads to that name. Empty for a
// loop.
std::string FollowLinks(std::string name) {
    for (int depth = 0; depth < 40; ++depth) {
        struct stat info {};
        if (lstat(name.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return name;
        std::string target(PATH_MAX, '\0');
        const ssize_t length = readlink(name.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size()) return "";
        target.resize(static_cast<std::size_t>(length));
        const std::size_t slash = name.find_last_of('/');
        name = target.starts_with('/') || slash == std::string::npos
                   ? target
                   : name.substr(0, slash + 1) + target;
    }
    return "";
}

// A destination that is no regular file, opened for plain writes: a
// character device, a FIFO (waiting for its reader, as cp does) or a socket.
Replacement OpenDirect(const std::string& destination, const struct stat& info) {
    Replacement replacement;
    replacement.Name = destination;
    replacement.Direct = true;
    if (S_ISSOCK(info.st_mode)) {
        sockaddr_un address{};
        if (destination.size() >= sizeof address.sun_path)
            throw Failure{FailureKind::CannotCreate, destination, ENAMETOOLONG};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, destination.c_str(), destination.size() + 1);
#if ZOLVANE_HAVE_SOCK_CLOEXEC
        replacement.Handle = Wrap(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
#else
        replacement.Handle = Wrap(socket(AF_UNIX, SOCK_STREAM, 0));
        if (replacement.Handle.IsOpen() && fcntl(Fd(replacement.Handle), F_SETFD, FD_CLOEXEC) != 0)
            ThrowSystemFailure(FailureKind::CannotCreate, destination);
#endif
        if (!replacement.Handle.IsOpen() ||
            connect(Fd(replacement.Handle), reinterpret_cast<const sockaddr*>(&address),
                    sizeof address) != 0)
            ThrowSystemFailure(FailureKind::CannotCreate, destination);
        return replacement;
    }
    replacement.Handle = Wrap(open(destination.c_str(), O_WRONLY | O_CLOEXEC));
    if (!replacement.Handle.IsOpen()) ThrowSystemFailure(FailureKind::CannotCreate, destination);
    return replacement;
}

// Gives the new file what the earlier one had: its owner and group where the
// caller may give them (root; a group the caller is in), then its mode. What
// the system does not let the caller give stays the caller's.
bool TakeOver(int fd, const struct stat& earlier) {
    const auto refused = [] { return errno == EPERM || errno == EINVAL; };
    if (fchown(fd, earlier.st_uid, earlier.st_gid) != 0 &&
        (!refused() || (fchown(fd, static_cast<uid_t>(-1), earlier.st_gid) != 0 && !refused())))
        return false;
    return fchmod(fd, earlier.st_mode & 07777) == 0;
}

}  // namespace

Replacement CreateReplacement(const std::string& destination, const std::string& temporaryPrefix) {
    const auto refuse = [&](int error = errno) {
        throw Failure{FailureKind::CannotCreate, destination, error};
    };
    // An empty name names nothing, and no system call is asked.
    if (destination.empty()) throw Failure{FailureKind::CannotCreate, destination};
    struct stat info {};
    const bool exists = stat(destination.c_str(), &info) == 0;
    if (!exists && errno != ENOENT) refuse();
    if (exists && S_ISDIR(info.st_mode)) refuse(EISDIR);
    if (exists && !S_ISREG(info.st_mode)) return OpenDirect(destination, info);

    Replacement replacement;
    replacement.Name = destination;
    if (exists) {
        // Refused as opening it for writing would refuse it.
        if (faccessat(AT_FDCWD, destination.c_str(), W_OK, AT_EACCESS) != 0) refuse();
        char* resolved = realpath(destination.c_str(), nullptr);
        if (resolved == nullptr) refuse();
        replacement.Target = resolved;
        std::free(resolved);
    } else {
        replacement.Target = FollowLinks(destination);
        if (replacement.Target.empty()) refuse(ELOOP);
    }
    const auto processId = static_cast<std::uint32_t>(getpid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const InterruptsHeld held;
        const std::string name =
            TemporaryName(replacement.Target, temporaryPrefix, processId, attempt, "/");
        if (name.size() >= sizeof interruptedRemoves) refuse(ENAMETOOLONG);
        replacement.Handle =
            Wrap(open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (replacement.Handle.IsOpen()) {
            replacement.Temporary = name;
            RemoveOnInterrupt(name);
            break;
        }
        if (errno != EEXIST) refuse();
    }
    if (!replacement.Handle.IsOpen()) refuse(EEXIST);
    if (exists && !TakeOver(Fd(replacement.Handle), info)) refuse();
    return replacement;
}

bool RenameOver(const std::string& from, const std::string& to) {
    return rename(from.c_str(), to.c_str()) == 0;
}

void RemoveOnInterrupt(const std::string& name) {
    static bool installed = false;
    const InterruptsHeld held;
    const std::size_t length = std::min(name.size(), sizeof interruptedRemoves - 1);
    std::memcpy(interruptedRemoves, name.c_str(), length);
    interruptedRemoves[length] = '\0';
    if (installed || name.empty()) return;
    installed = true;
    struct sigaction action {};
    action.sa_handler = RemoveAndEnd;
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    sigemptyset(&action.sa_mask);
    for (const int signal : InterruptSignals) {
        // A signal ignored from the start (nohup) stays ignored.
        struct sigaction previous {};
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN)
            sigaction(signal, &action, nullptr);
    }
}
