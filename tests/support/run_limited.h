// Runs a built program like RunProgram, under limits that make writes and
// opens fail on purpose (POSIX only).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

struct ChildLimits {
    // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored: a write past the limit
    // stores what fits and then fails with EFBIG instead of killing the child.
    // The soft limit alone: the hard one stays, so that the coverage build's
    // programs can lift it at exit to write their counters.
    std::optional<std::uint64_t> FileSizeLimit;
    // With FileSizeLimit: SIGXFSZ is set to its default action instead, which
    // ends the child at the first write past the limit unless the program
    // ignores the signal itself.
    bool DefaultFileSizeSignal = false;
    // Run with the rights of an ordinary user, so that file permissions
    // count: a child of root changes to UnprivilegedId first. It then runs the
    // program, and the library LD_PRELOAD names, from copies in a folder that
    // user can reach, since the build folder may be closed to it.
    bool Unprivileged = false;
    // Added to the child's environment, each "NAME=value"; a variable of the
    // same name is replaced.
    std::vector<std::string> Environment;
    // Standard input opened for reading on this file (a folder too).
    std::optional<std::filesystem::path> InputFile;
    // Standard output opened for writing on this file instead of captured.
    std::optional<std::filesystem::path> OutputFile;
    // Standard output closed instead of captured.
    bool CloseOutput = false;
    // Standard input and standard error closed.
    bool CloseInputAndErrors = false;
    // Standard error opened for writing on this file (created or emptied)
    // instead of left as the tests' own.
    std::optional<std::filesystem::path> ErrorFile;
    // Standard error the same descriptor as standard output, as `>file 2>&1`
    // makes it (with OutputFile).
    bool ErrorsToOutput = false;
    // Descriptors beyond the standard three that the child starts with, as
    // `exec 10>>file` leaves one to the programs a script starts: File
    // (created where missing) opened for writing on Number, appending or
    // from its start.
    struct OpenDescriptor {
        int Number;
        std::filesystem::path File;
        bool Append;
    };
    std::vector<OpenDescriptor> Descriptors;
    // RLIMIT_AS in bytes: allocations beyond it fail.
    std::optional<std::uint64_t> AddressSpaceLimit;
    // Signals the child starts with ignored, as nohup starts a program with
    // SIGHUP ignored.
    std::vector<int> IgnoredSignals;
    // The child ends by SIGALRM after this many seconds (0: no limit); see
    // TimedOut.
    unsigned TimeoutSeconds = 0;
};

// uid and gid an unprivileged child of root runs as ("nobody").
inline constexpr unsigned UnprivilegedId = 65534;

// Throws std::runtime_error when the limits cannot be set up in the child.
RunResult RunProgramLimited(const std::filesystem::path& program,
                            const std::vector<std::string>& args,
                            const std::filesystem::path& workDir, const ChildLimits& limits);

// As RunProgramLimited, with during called with the child's process id
// while the child runs; then waits for the child.
RunResult RunProgramWhile(const std::filesystem::path& program,
                          const std::vector<std::string>& args,
                          const std::filesystem::path& workDir, const ChildLimits& limits,
                          const std::function<void(int processId)>& during);

// One run of RunProgramsTogether.
struct ProgramRun {
    std::filesystem::path Program;
    std::vector<std::string> Args;
    std::filesystem::path WorkDir;
    ChildLimits Limits;
};

// Starts all runs at the same moment: every child waits at a gate until the
// last one is forked, then starts its program. Waits for all of them; the
// results come in the order of runs.
std::vector<RunResult> RunProgramsTogether(const std::vector<ProgramRun>& runs);

// True when the run was ended by signal (ExitCode is then 128 + signal).
bool EndedBySignal(const RunResult& run, int signal);

// True when the run was ended by its TimeoutSeconds.
bool TimedOut(const RunResult& run);

// True when an unprivileged child can be started: the tests run as an
// ordinary user, or as root that may change its user id.
bool CanRunUnprivileged();
