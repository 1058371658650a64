/*
 * Runs child programs under resource, signal and descriptor limits on POSIX and collects their
 * output, exit code and processor time. PlanChild prepares strings and pointer arrays, Start makes
 * the pipes and forks, StartChild applies the limits and calls execve, and Finish drains the pipes
 * and reaps the child. A close-on-exec error pipe tells a failed start from the program's own
 * exit: it carries a step and errno on failure and just ends when execve succeeds. A plan must
 * outlive its Start call, since the child uses pointers into it.
 */
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <system_error>

#include "tests/support/run_limited.h"

extern char** environ;

namespace {

// Reports the failed step and errno of the child through errorFd and ends it.
[[noreturn]] void FailChild(int errorFd, int step) {
    // errno is saved here, before write can change it.
    const int report[2] = {step, errno};
    [[maybe_unused]] const ssize_t ignored = write(errorFd, report, sizeof report);
    // _exit, not exit: the forked copy must not run the parent's exit handlers or flush its
    // buffered output a second time.
    _exit(125);
}

// True when the child changes to UnprivilegedId before it starts.
bool DropsPrivileges(const ChildLimits& limits) {
    // Only root can take another id, so for any other user the flag has no effect. PlanChild asks
    // in the parent and StartChild in the child, and both must get the same answer.
    return limits.Unprivileged && geteuid() == 0;
}

// Copies of files for a child that changes to UnprivilegedId, which may not
// enter the folders they lie in (a build folder under /root, mode 700): one
// world-searchable folder per test process, made at the first copy and
// removed with it when the process exits.
class ReachableCopies {
public:
    ~ReachableCopies() {
        std::error_code ignored;
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    // The path of a copy of file, made once.
    const std::string& Of(const std::string& file) {
        namespace fs = std::filesystem;
        constexpr fs::perms ReadableByAll = fs::perms::owner_all | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read |
                                            fs::perms::others_exec;
        // References into a map stay valid as it grows, so callers may keep the returned string
        // while more copies are made.
        auto [copy, made] = copies_.try_emplace(file);
        if (!made) return copy->second;
        if (folder_.empty()) {
            std::string pattern = (fs::temp_directory_path() / "zolvane-reachable-XXXXXX").string();
            if (mkdtemp(pattern.data()) == nullptr)
                throw std::runtime_error("cannot make a folder for the unprivileged child");
            folder_ = pattern;
            // mkdtemp creates the folder with mode 700, which would shut the child's user out.
            fs::permissions(folder_, ReadableByAll);
        }
        // A folder for each copy keeps its file name and two files of one name apart.
        const fs::path target =
            folder_ / std::to_string(copies_.size()) / fs::path(file).filename();
        // The new entry is already counted, so the first file, say /root/b/prog, is copied to
        // 1/prog and the next one into 2.
        fs::create_directory(target.parent_path());
        // Set explicitly, because the mode given at creation is cut by the umask.
        fs::permissions(target.parent_path(), ReadableByAll);
        fs::copy_file(file, target);
        fs::permissions(target, ReadableByAll);
        copy->second = target.string();
        return copy->second;
    }

private:
    std::filesystem::path folder_;
    std::map<std::string, std::string> copies_;
};

// The program, or the library LD_PRELOAD names, where the child can reach it.
const std::string& Reachable(const std::string& file) {
    // One instance serves the whole process. A forked child leaves through execve or _exit, so it
    // does not run the destructor and remove the folder under its parent.
    static ReachableCopies copies;
    return copies.Of(file);
}

// Everything a child needs, prepared before fork: between fork and exec only
// async-signal-safe calls are allowed.
struct ChildPlan {
    // Owns the characters Argv points to. Moving a plan keeps those pointers good; a copied plan
    // would still point into the first one.
    std::vector<std::string> Words;
    std::vector<char*> Argv;
    std::vector<std::string> Variables;
    std::vector<char*> Envp;
    std::string Dir;
    std::string InputFile;
    std::string OutputFile;
    std::string ErrorFile;
    std::vector<std::string> DescriptorFiles;  // of limits.Descriptors, in order
};

ChildPlan PlanChild(const ProgramRun& run) {
    ChildPlan plan;
    const bool drops = DropsPrivileges(run.Limits);
    plan.Words.push_back(drops ? Reachable(run.Program.string()) : run.Program.string());
    plan.Words.insert(plan.Words.end(), run.Args.begin(), run.Args.end());
    // Pointers are taken only once Words is complete: a later insertion could move the strings and
    // leave Argv dangling.
    for (auto& word : plan.Words) plan.Argv.push_back(word.data());
    plan.Argv.push_back(nullptr);
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string entry = *variable;
        // The name keeps its '=', so "PATH=/bin" gives "PATH=" and an added "PATHS=x" does not
        // count as its replacement.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& added : run.Limits.Environment)
            replaced = replaced || added.compare(0, name.size(), name) == 0;
        if (!replaced) plan.Variables.push_back(entry);
    }
    const std::string preload = "LD_PRELOAD=";
    for (const std::string& added : run.Limits.Environment) {
        // The whole value is taken as one path: as the second copy, "LD_PRELOAD=/root/b/x.so"
        // names 2/x.so in the reachable folder. An inherited LD_PRELOAD passes unchanged.
        if (drops && added.compare(0, preload.size(), preload) == 0)
            plan.Variables.push_back(preload + Reachable(added.substr(preload.size())));
        else
            plan.Variables.push_back(added);
    }
    for (auto& variable : plan.Variables) plan.Envp.push_back(variable.data());
    plan.Envp.push_back(nullptr);
    plan.Dir = run.WorkDir.string();
    if (run.Limits.InputFile) plan.InputFile = run.Limits.InputFile->string();
    if (run.Limits.OutputFile) plan.OutputFile = run.Limits.OutputFile->string();
    if (run.Limits.ErrorFile) plan.ErrorFile = run.Limits.ErrorFile->string();
    for (const ChildLimits::OpenDescriptor& descriptor : run.Limits.Descriptors)
        plan.DescriptorFiles.push_back(descriptor.File.string());
    return plan;
}

// Child side, between fork and exec. With a gate, waits until its write end
// is closed everywhere.
[[noreturn]] void StartChild(const ChildPlan& plan, const ChildLimits& limits, int outFd,
                             int errorFd, int gateFd) {
    // Nothing is written to the gate, so read returns 0 once the last write end is closed. Only an
    // interrupted read is repeated.
    if (gateFd >= 0) {
        char ignored;
        while (read(gateFd, &ignored, 1) < 0 && errno == EINTR) {
        }
    }
    if (!plan.InputFile.empty()) {
        const int inFd = open(plan.InputFile.c_str(), O_RDONLY | O_CLOEXEC);
        // Step numbers just name the failed call in Finish's message; they do not follow the order
        // of execution.
        if (inFd < 0 || dup2(inFd, STDIN_FILENO) < 0) FailChild(errorFd, 13);
    }
    if (!plan.OutputFile.empty()) {
        // Without O_CREAT the file must already exist, and without O_TRUNC its old content is
        // overwritten from the start. The program then holds no end of the output pipe, so Finish
        // collects no output.
        outFd = open(plan.OutputFile.c_str(), O_WRONLY | O_CLOEXEC);
        if (outFd < 0) FailChild(errorFd, 9);
    }
    if (dup2(outFd, STDOUT_FILENO) < 0) FailChild(errorFd, 1);
    if (limits.CloseOutput) close(STDOUT_FILENO);
    if (!plan.ErrorFile.empty()) {
        const int fd = open(plan.ErrorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) FailChild(errorFd, 10);
    }
    // Coming after ErrorFile, this wins when both are set, and it follows wherever descriptor 1
    // leads by now.
    if (limits.ErrorsToOutput && dup2(STDOUT_FILENO, STDERR_FILENO) < 0) FailChild(errorFd, 10);
    for (std::size_t i = 0; i < limits.Descriptors.size(); ++i) {
        const int number = limits.Descriptors[i].Number;
        // The report of a failed start moves out of the way.
        if (errorFd == number && (errorFd = fcntl(number, F_DUPFD_CLOEXEC, number + 1)) < 0)
            _exit(125);
        const int fd = open(
            plan.DescriptorFiles[i].c_str(),
            O_WRONLY | O_CREAT | O_CLOEXEC | (limits.Descriptors[i].Append ? O_APPEND : 0), 0666);
        // Open across exec: a copy made by dup2, or the descriptor itself
        // where it got the number.
        if (fd < 0 || (fd == number ? fcntl(fd, F_SETFD, 0) : dup2(fd, number)) < 0)
            FailChild(errorFd, 14);
    }
    // Closed only after the opens above, which would otherwise be given the freed numbers 0 and 2.
    if (limits.CloseInputAndErrors) {
        close(STDIN_FILENO);
        close(STDERR_FILENO);
    }
    if (limits.AddressSpaceLimit) {
        const rlimit limit{*limits.AddressSpaceLimit, *limits.AddressSpaceLimit};
        if (setrlimit(RLIMIT_AS, &limit) != 0) FailChild(errorFd, 11);
    }
    if (limits.FileSizeLimit) {
        // Ignored, the signal lets a write beyond the limit fail with EFBIG; by default it ends
        // the program. Both settings survive execve.
        if (signal(SIGXFSZ, limits.DefaultFileSizeSignal ? SIG_DFL : SIG_IGN) == SIG_ERR)
            FailChild(errorFd, 2);
        rlimit limit{};
        if (getrlimit(RLIMIT_FSIZE, &limit) != 0) FailChild(errorFd, 3);
        // A soft limit may not exceed the hard one: asking for 8 MiB under a hard limit of 4 MiB
        // gives 4 MiB.
        limit.rlim_cur = std::min<rlim_t>(*limits.FileSizeLimit, limit.rlim_max);
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) FailChild(errorFd, 3);
    }
    // The files above were opened with the caller's rights. The user id must change last, since
    // without root the groups can no longer be changed.
    if (DropsPrivileges(limits)) {
        if (setgroups(0, nullptr) != 0) FailChild(errorFd, 4);
        if (setgid(UnprivilegedId) != 0) FailChild(errorFd, 5);
        if (setuid(UnprivilegedId) != 0) FailChild(errorFd, 6);
    }
    // The new user must be able to enter this folder. Relative names opened above were resolved
    // against the parent's folder, while a relative program path is resolved against this one.
    if (chdir(plan.Dir.c_str()) != 0) FailChild(errorFd, 7);
    // Signals the tests send act as by default, even where the tests run
    // with them ignored (in the background).
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_DFL);
    // Runs after the defaults are restored, so a signal listed here stays ignored even if it is
    // one of those three.
    for (const int ignored : limits.IgnoredSignals)
        if (signal(ignored, SIG_IGN) == SIG_ERR) FailChild(errorFd, 12);
    if (limits.TimeoutSeconds > 0) {
        // A pending alarm survives execve, and the default action then ends the program, which
        // TimedOut recognises. Zero seconds means no time limit.
        signal(SIGALRM, SIG_DFL);
        alarm(limits.TimeoutSeconds);
    }
    execve(plan.Argv[0], plan.Argv.data(), plan.Envp.data());
    FailChild(errorFd, 8);
}

// Finish closes both descriptors and reaps the process, so each value must go to it exactly once.
struct Started {
    pid_t Pid = -1;
    int OutFd = -1;
    int ErrorFd = -1;
};

// Forks the child of run; all descriptors are close-on-exec, so no child
// inherits another's pipes.
Started Start(const ProgramRun& run, const ChildPlan& plan, int gate[2]) {
    int outPipe[2];
    int errorPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (pipe2(errorPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        // A child keeping its own write end would wait for itself at the gate forever.
        if (gate != nullptr) close(gate[1]);
        StartChild(plan, run.Limits, outPipe[1], errorPipe[1], gate != nullptr ? gate[0] : -1);
    }
    // With the parent's write ends left open, the reads in Finish would never see the end of the
    // pipes.
    close(outPipe[1]);
    close(errorPipe[1]);
    return {child, outPipe[0], errorPipe[0]};
}

RunResult Finish(const Started& started) {
    RunResult result;
    char chunk[4096];
    // Output is drained before waiting: a child that fills the pipe blocks until someone reads and
    // would never exit.
    for (ssize_t got; (got = read(started.OutFd, chunk, sizeof chunk)) > 0;)
        result.Output.append(chunk, static_cast<std::size_t>(got));
    close(started.OutFd);
    int report[2] = {0, 0};
    const ssize_t reported = read(started.ErrorFd, report, sizeof report);
    close(started.ErrorFd);
    int status = 0;
    rusage usage{};
    // Reaping comes before the throw below, so a failed start leaves no zombie.
    wait4(started.Pid, &status, 0, &usage);
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    result.CpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    if (reported == static_cast<ssize_t>(sizeof report))
        throw std::runtime_error("starting the child failed at step " + std::to_string(report[0]) +
                                 ": " + std::strerror(report[1]));
    // An exit with 3 gives 3; an end by SIGKILL, signal 9, gives 137.
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace

RunResult RunProgramLimited(const std::filesystem::path& program,
                            const std::vector<std::string>& args,
                            const std::filesystem::path& workDir, const ChildLimits& limits) {
    const ProgramRun run{program, args, workDir, limits};
    const ChildPlan plan = PlanChild(run);
    return Finish(Start(run, plan, nullptr));
}

RunResult RunProgramWhile(const std::filesystem::path& program,
                          const std::vector<std::string>& args,
                          const std::filesystem::path& workDir, const ChildLimits& limits,
                          const std::function<void(int processId)>& during) {
    const ProgramRun run{program, args, workDir, limits};
    const ChildPlan plan = PlanChild(run);
    const Started started = Start(run, plan, nullptr);
    // The child may still be starting or may have ended already. Its process id cannot be reused
    // yet, because only Finish reaps it. Output is not read meanwhile, so a child that fills the
    // pipe waits.
    during(started.Pid);
    return Finish(started);
}

std::vector<RunResult> RunProgramsTogether(const std::vector<ProgramRun>& runs) {
    std::vector<ChildPlan> plans;
    // All plans are made before the first fork, so copying files does not hold up children already
    // at the gate.
    for (const ProgramRun& run : runs) plans.push_back(PlanChild(run));
    int gate[2];
    if (pipe2(gate, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<Started> started;
    for (std::size_t i = 0; i < runs.size(); ++i) started.push_back(Start(runs[i], plans[i], gate));
    close(gate[0]);
    close(gate[1]);  // opens the gate for every child at once
    std::vector<RunResult> results;
    // Children are finished in the order of runs, so results[i] belongs to runs[i] whichever ends
    // first.
    for (const Started& child : started) results.push_back(Finish(child));
    return results;
}

bool EndedBySignal(const RunResult& run, int signal) {
    return run.ExitCode == 128 + signal;
}

bool TimedOut(const RunResult& run) {
    return run.ExitCode == 128 + SIGALRM;
}

// Tries the change in a throwaway child, since this process could not take it back. Callers other
// than root get true because no change of user is attempted for them.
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
