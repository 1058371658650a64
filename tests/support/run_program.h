// Runs a built program in a folder and captures what it prints.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct RunResult {
    int ExitCode = -1;
    std::string Output;  // standard output, line ends as "\n"
    // Standard error, line ends as "\n" (RunProgramLimited leaves it to
    // ChildLimits.ErrorFile).
    std::string Errors = {};
    // The processor time, user and system, the child used (POSIX runs of
    // RunProgramLimited).
    double CpuSeconds = 0;
};

// Starts program with the given arguments (each passed as one argument) in
// workDir and waits for it.
RunResult RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& workDir);

#ifdef _WIN32
// The program's path, made absolute and in double quotes, as the first word
// of a command line.
std::string QuotedProgramName(const std::filesystem::path& program);

// Starts program with exactly commandLine as its command line (program name
// included) in workDir and waits for it.
RunResult RunCommandLine(const std::filesystem::path& program, const std::string& commandLine,
                         const std::filesystem::path& workDir);

// The same with a UTF-16 command line, as the system hands it to a program:
// it may hold characters the ANSI code page cannot.
RunResult RunWideCommandLine(const std::filesystem::path& program, const std::wstring& commandLine,
                             const std::filesystem::path& workDir);
// As RunCommandLine, with variables ("NAME=value") set in the program's
// environment, and standard error written to errorFile (created or emptied)
// instead of captured.
RunResult RunCommandLineWith(const std::filesystem::path& program, const std::string& commandLine,
                             const std::filesystem::path& workDir,
                             const std::vector<std::string>& variables,
                             const std::filesystem::path& errorFile);

#endif
