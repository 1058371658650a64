#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "run_limited.h"

namespace {

// Reports the failed step and errno of the child through errorFd and ends it.
[[noreturn]] void FailChild(int errorFd, int step) {
    const int report[2] = {step, errno};
    [[maybe_unused]] const ssize_t ignored = write(errorFd, report, sizeof report);
    _exit(125);
}

// Child side, between fork and exec: only async-signal-safe calls.
[[noreturn]] void StartChild(char* const* argv, const char* workDir, const ChildLimits& limits,
                             int outFd, int errorFd) {
    if (dup2(outFd, STDOUT_FILENO) < 0) FailChild(errorFd, 1);
    if (limits.FileSizeLimit) {
        if (signal(SIGXFSZ, SIG_IGN) == SIG_ERR) FailChild(errorFd, 2);
        const rlimit limit{*limits.FileSizeLimit, *limits.FileSizeLimit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) FailChild(errorFd, 3);
    }
    if (limits.Unprivileged && geteuid() == 0) {
        if (setgroups(0, nullptr) != 0) FailChild(errorFd, 4);
        if (setgid(UnprivilegedId) != 0) FailChild(errorFd, 5);
        if (setuid(UnprivilegedId) != 0) FailChild(errorFd, 6);
    }
    if (chdir(workDir) != 0) FailChild(errorFd, 7);
    execv(argv[0], argv);
    FailChild(errorFd, 8);
}

}  // namespace

RunResult RunProgramLimited(const std::filesystem::path& program,
                            const std::vector<std::string>& args,
                            const std::filesystem::path& workDir, const ChildLimits& limits) {
    int outPipe[2];
    int errorPipe[2];
    if (pipe(outPipe) != 0) throw std::runtime_error("pipe failed");
    if (pipe2(errorPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string dir = workDir.string();

    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        close(outPipe[0]);
        close(errorPipe[0]);
        StartChild(argv.data(), dir.c_str(), limits, outPipe[1], errorPipe[1]);
    }
    close(outPipe[1]);
    close(errorPipe[1]);
    RunResult result;
    char chunk[4096];
    for (ssize_t got; (got = read(outPipe[0], chunk, sizeof chunk)) > 0;)
        result.Output.append(chunk, static_cast<std::size_t>(got));
    close(outPipe[0]);
    int report[2] = {0, 0};
    const ssize_t reported = read(errorPipe[0], report, sizeof report);
    close(errorPipe[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (reported == static_cast<ssize_t>(sizeof report))
        throw std::runtime_error("starting the child failed at step " + std::to_string(report[0]) +
                                 ": " + std::strerror(report[1]));
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

bool CanRunUnprivileged() {
    if (geteuid() != 0) return true;
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        const bool dropped = setgroups(0, nullptr) == 0 && setgid(UnprivilegedId) == 0 &&
                             setuid(UnprivilegedId) == 0;
        _exit(dropped && geteuid() == UnprivilegedId ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
