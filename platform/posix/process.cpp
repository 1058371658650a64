// The process on POSIX: no command line of its own, no lead bytes, and the
// signal and standard descriptors it begins with.
#include "platform/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>

LeadByteTable SystemLeadBytes() {
    return LeadByteTable{};
}

std::optional<std::string> RawCommandLine() {
    return std::nullopt;
}

std::optional<std::string> CommandLineMarkingUnheld(char) {
    return std::nullopt;
}

unsigned SystemCodePage() {
    return 0;
}

void PrepareProcess() {
    std::signal(SIGXFSZ, SIG_IGN);
    // A standard descriptor closed by the caller gets a stand-in that refuses
    // writes, so that no file this run opens takes its number: a message
    // then fails to go out instead of landing in a file.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF && open("/dev/null", O_RDONLY) != fd) break;
}

std::string SystemErrorText(int error) {
    return std::strerror(error);
}

bool RefusesWriting(int error) {
    return error == EACCES || error == EPERM || error == EROFS;
}
