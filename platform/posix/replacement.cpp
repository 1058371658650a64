// The replaced destination on POSIX, and the interrupting signals that remove
// its temporary file.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "names/names.h"
#include "platform/internal/posix_descriptor.h"
#include "platform/internal/system_calls.h"
#include "platform/publishing.h"

namespace {

// The temporary file the signal handler removes: a fixed buffer, since a
// handler may not allocate. Signals are blocked while it changes.
char interruptedRemoves[PATH_MAX] = {};

constexpr int InterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

#if defined(ZOLVANE_COVERAGE)
// The coverage build's counters, written out here too: a run ended by the
// signal never reaches the exit that writes them.
extern "C" void __gcov_dump();
#endif

// Runs with every interrupting signal blocked (its sa_mask), so that a
// second one cannot end the program before the file is gone.
void RemoveAndEnd(int signal) {
    if (interruptedRemoves[0] != '\0') unlink(interruptedRemoves);
    // Raised with the default action once the handler returns, the signal
    // ends the program as it would have.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
#if defined(ZOLVANE_COVERAGE)
    // Just before the raise, so that what the handler ran is counted; the
    // dump's own return never is.
    __gcov_dump();  // GCOVR_EXCL_LINE
#endif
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

// The descriptor of this process that a name stands for: /dev/stdin,
// /dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N or /proc/<its
// id>/fd/N. -1 for any other name.
int DescriptorOfName(const std::string& name) {
    constexpr const char* Standard[] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
    for (int fd = 0; fd < 3; ++fd)
        if (name == Standard[fd]) return fd;
    const std::string folders[] = {"/dev/fd/", "/proc/self/fd/",
                                   "/proc/" + std::to_string(getpid()) + "/fd/"};
    for (const std::string& folder : folders) {
        if (!name.starts_with(folder) || name.size() == folder.size() ||
            name.size() - folder.size() > 9)
            continue;
        const std::string number = name.substr(folder.size());
        if (number.find_first_not_of("0123456789") == std::string::npos) return std::stoi(number);
    }
    return -1;
}

// The most links the system follows in one name (Linux's MAXSYMLINKS).
constexpr int MostLinks = 40;

// The name a symbolic link finally leads to, followed link by link, so that
// a link to a name that does not exist yet leads to that name; it stops at a
// name of one of this process's descriptors. Empty for a loop, or for more
// links than the system would follow.
std::string FollowLinks(std::string name) {
    for (int followed = 0; followed <= MostLinks; ++followed) {
        if (DescriptorOfName(name) >= 0) return name;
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
File OpenDirect(const std::string& destination, const struct stat& info) {
    if (S_ISSOCK(info.st_mode)) {
        sockaddr_un address{};
        if (destination.size() >= sizeof address.sun_path)
            throw Failure{FailureKind::CannotCreate, destination, ENAMETOOLONG};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, destination.c_str(), destination.size() + 1);
#if ZOLVANE_HAVE_SOCK_CLOEXEC
        File socketFile = Wrap(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
#else
        File socketFile = Wrap(socket(AF_UNIX, SOCK_STREAM, 0));
        if (socketFile.IsOpen() && fcntl(Fd(socketFile), F_SETFD, FD_CLOEXEC) != 0)
            ThrowSystemFailure(FailureKind::CannotCreate, destination);
#endif
        if (!socketFile.IsOpen() ||
            connect(Fd(socketFile), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
                0)
            ThrowSystemFailure(FailureKind::CannotCreate, destination);
        return socketFile;
    }
    File file = Wrap(open(destination.c_str(), O_WRONLY | O_CLOEXEC));
    if (!file.IsOpen()) ThrowSystemFailure(FailureKind::CannotCreate, destination);
    return file;
}

// A destination that names a descriptor the process was started with
// (/dev/stdout with the output appended to a log, say): written to that
// descriptor, in order from where it stands, appending where it was opened
// for append. Reopening the name would start a new description at offset 0,
// and replacing it would rename over the file behind it.
File DuplicateDescriptor(const std::string& destination, int descriptor) {
    File file = Wrap(fcntl(descriptor, F_DUPFD_CLOEXEC, 0));
    if (!file.IsOpen()) ThrowSystemFailure(FailureKind::CannotCreate, destination);
    struct stat info {};
    if (fstat(Fd(file), &info) != 0) ThrowSystemFailure(FailureKind::CannotCreate, destination);
    if (S_ISDIR(info.st_mode)) throw Failure{FailureKind::CannotCreate, destination, EISDIR};
    const int flags = fcntl(Fd(file), F_GETFL);
    // F_GETFL fails only on a descriptor that is not open.
    if (flags < 0) ThrowSystemFailure(FailureKind::CannotCreate, destination);  // GCOVR_EXCL_LINE
    if ((flags & O_ACCMODE) == O_RDONLY)
        throw Failure{FailureKind::CannotCreate, destination, EBADF};
    return file;
}

// Gives the new file what the earlier one had: its owner and group where the
// caller may give them (root; a group the caller is in), then its mode. What
// the system does not let the caller give stays the caller's.
// A file system that keeps no owners or modes (FAT, some FUSE drivers) says
// so with ENOSYS, ENOTSUP or EOPNOTSUPP: the new file then has none to take.
bool TakeOver(int fd, const struct stat& earlier) {
    const auto keepsNone = [] {
        return errno == ENOSYS || errno == ENOTSUP || errno == EOPNOTSUPP;
    };
    const auto refused = [&] { return errno == EPERM || errno == EINVAL || keepsNone(); };
    if (fchown(fd, earlier.st_uid, earlier.st_gid) != 0 &&
        (!refused() || (fchown(fd, static_cast<uid_t>(-1), earlier.st_gid) != 0 && !refused())))
        return false;
    return fchmod(fd, earlier.st_mode & 07777) == 0 || keepsNone();
}

}  // namespace

File Replacement::Open(const std::string& temporaryPrefix) {
    const std::string& destination = name_;
    // An empty name names nothing, and no system call is asked.
    if (destination.empty()) throw Failure{FailureKind::CannotCreate, destination};
    const int descriptor = DescriptorOfName(FollowLinks(destination));
    if (descriptor >= 0) return DuplicateDescriptor(destination, descriptor);
    struct stat info {};
    const bool exists = stat(destination.c_str(), &info) == 0;
    if (!exists && errno != ENOENT) ThrowSystemFailure(FailureKind::CannotCreate, destination);
    if (exists && S_ISDIR(info.st_mode))
        ThrowSystemFailure(FailureKind::CannotCreate, destination, EISDIR);
    if (exists && !S_ISREG(info.st_mode)) return OpenDirect(destination, info);

    // Refused as opening it for writing would refuse it.
    if (exists && faccessat(AT_FDCWD, destination.c_str(), W_OK, AT_EACCESS) != 0)
        ThrowSystemFailure(FailureKind::CannotCreate, destination);
    // What a link leads to is replaced, the link kept. Followed name by name,
    // never made absolute: a folder further than PATH_MAX from the root takes
    // a new file and replaces it alike.
    target_ = FollowLinks(destination);
    if (target_.empty()) ThrowSystemFailure(FailureKind::CannotCreate, destination, ELOOP);
    File file = CreateTemporaryBeside(target_, temporaryPrefix, destination, temporary_);
    if (exists && !TakeOver(Fd(file), info))
        ThrowSystemFailure(FailureKind::CannotCreate, destination);
    return file;
}

File CreateTemporaryBeside(const std::string& target, const std::string& prefix,
                           const std::string& destination, std::string& name) {
    const auto processId = static_cast<std::uint32_t>(getpid());
    std::string tried;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // No signal comes between the file's creation and its registration.
        const InterruptsHeld held;
        tried = TemporaryName(target, prefix, processId, attempt, "/");
        if (tried.size() >= sizeof interruptedRemoves)
            ThrowSystemFailure(FailureKind::CannotCreate, destination, ENAMETOOLONG);
        File file =
            Wrap(open(tried.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (file.IsOpen()) {
            name = tried;
            RemoveOnInterrupt(name);
            return file;
        }
        if (errno != EEXIST) ThrowSystemFailure(FailureKind::CannotCreate, destination);
    }
    // Every name taken: the reason names the last one tried, which exists.
    Failure taken{FailureKind::CannotCreate, destination, EEXIST};
    taken.SystemFile = tried;
    throw taken;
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
    sigemptyset(&action.sa_mask);
    for (const int signal : InterruptSignals) sigaddset(&action.sa_mask, signal);
    for (const int signal : InterruptSignals) {
        // A signal ignored from the start (nohup) stays ignored.
        struct sigaction previous {};
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN)
            sigaction(signal, &action, nullptr);
    }
}
