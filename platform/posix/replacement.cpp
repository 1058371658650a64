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
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/names.h"
#include "platform/posix/descriptor.h"
#include "platform/publishing.h"
#include "platform/system_calls.h"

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

File Replacement::Open(const std::string& temporaryPrefix) {
    const std::string& destination = name_;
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

    if (exists) {
        // Refused as opening it for writing would refuse it.
        if (faccessat(AT_FDCWD, destination.c_str(), W_OK, AT_EACCESS) != 0) refuse();
        char* resolved = realpath(destination.c_str(), nullptr);
        if (resolved == nullptr) refuse();
        target_ = resolved;
        std::free(resolved);
    } else {
        target_ = FollowLinks(destination);
        if (target_.empty()) refuse(ELOOP);
    }
    File file;
    const auto processId = static_cast<std::uint32_t>(getpid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const InterruptsHeld held;
        const std::string name = TemporaryName(target_, temporaryPrefix, processId, attempt, "/");
        if (name.size() >= sizeof interruptedRemoves) refuse(ENAMETOOLONG);
        file = Wrap(open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (file.IsOpen()) {
            temporary_ = name;
            RemoveOnInterrupt(name);
            break;
        }
        if (errno != EEXIST) refuse();
    }
    if (!file.IsOpen()) refuse(EEXIST);
    if (exists && !TakeOver(Fd(file), info)) refuse();
    return file;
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
