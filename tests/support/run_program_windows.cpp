#include <windows.h>

#include <cstring>
#include <stdexcept>

#include "tests/support/run_program.h"
#include "tests/support/scratch.h"

namespace {

// An argument that must be quoted: empty, or holding a blank or a control
// character (both programs split at some of them).
bool NeedsQuotes(const std::string& arg) {
    if (arg.empty()) return true;
    for (const char c : arg)
        if (static_cast<unsigned char>(c) <= 32) return true;
    return false;
}

// One argument as both programs split it: a double quote has no spelling that
// both understand, nor has a quoted argument ending in a backslash (to
// tovrik2zv, '\' before '"' is a literal double quote).
std::string QuoteArgument(const std::string& arg) {
    if (arg.find('"') != std::string::npos)
        throw std::invalid_argument("no common spelling for a double quote: " + arg);
    if (!NeedsQuotes(arg)) return arg;
    if (arg.back() == '\\')
        throw std::invalid_argument("no common spelling for a quoted final backslash: " + arg);
    return '"' + arg + '"';
}

std::string WithLineFeeds(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

std::string AbsoluteName(const std::filesystem::path& program) {
    return NameOf(std::filesystem::absolute(program).make_preferred());
}

}  // namespace

std::string QuotedProgramName(const std::filesystem::path& program) {
    return '"' + AbsoluteName(program) + '"';
}

namespace {

// The environment block of this process with variables ("NAME=value") set
// in it, each replacing one of its name.
std::string EnvironmentWith(const std::vector<std::string>& variables) {
    std::string block;
    char* const strings = GetEnvironmentStringsA();
    for (const char* entry = strings; *entry != '\0'; entry += std::strlen(entry) + 1) {
        const std::string name(entry, std::strchr(entry + 1, '=') - entry + 1);
        bool replaced = false;
        for (const std::string& variable : variables)
            replaced = replaced || variable.starts_with(name);
        if (!replaced) block.append(entry, std::strlen(entry) + 1);
    }
    FreeEnvironmentStringsA(strings);
    for (const std::string& variable : variables)
        block.append(variable.c_str(), variable.size() + 1);
    return block + '\0';
}

// Runs what start starts, its standard output into a pipe, its standard
// error into a pipe of its own or onto errorFile where that is not empty,
// and waits for it. start(output, errors, process) makes the process with
// those handles as its standard output and error.
template <class Start>
RunResult RunStarted(const std::string& application, const std::filesystem::path& errorFile,
                     Start&& start) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (CreatePipe(&readEnd, &writeEnd, &inheritable, 0) == 0)
        throw std::runtime_error("CreatePipe failed");
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    // Standard error through a pipe of its own, read once standard output
    // has ended: the programs write at most a line or two there, which the
    // pipe holds meanwhile.
    HANDLE errorRead = nullptr;
    HANDLE errorWrite = nullptr;
    if (!errorFile.empty()) {
        errorWrite = CreateFileA(NameOf(errorFile).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                 &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (errorWrite == INVALID_HANDLE_VALUE)
            throw std::runtime_error("cannot create the file for standard error");
    } else if (CreatePipe(&errorRead, &errorWrite, &inheritable, 1 << 16) == 0) {
        throw std::runtime_error("CreatePipe failed");
    } else {
        SetHandleInformation(errorRead, HANDLE_FLAG_INHERIT, 0);
    }

    PROCESS_INFORMATION process{};
    const BOOL started = start(writeEnd, errorWrite, process);
    CloseHandle(writeEnd);
    CloseHandle(errorWrite);
    if (started == 0) {
        CloseHandle(readEnd);
        if (errorRead != nullptr) CloseHandle(errorRead);
        throw std::runtime_error("CreateProcess failed for " + application);
    }
    CloseHandle(process.hThread);

    std::string output;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(readEnd, chunk, sizeof chunk, &got, nullptr) != 0 && got > 0)
        output.append(chunk, got);
    CloseHandle(readEnd);
    std::string errors;
    if (errorRead != nullptr) {
        while (ReadFile(errorRead, chunk, sizeof chunk, &got, nullptr) != 0 && got > 0)
            errors.append(chunk, got);
        CloseHandle(errorRead);
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hProcess);
    return RunResult{static_cast<int>(exitCode), WithLineFeeds(output), WithLineFeeds(errors)};
}

}  // namespace

RunResult RunCommandLineWith(const std::filesystem::path& program, const std::string& commandLine,
                             const std::filesystem::path& workDir,
                             const std::vector<std::string>& variables,
                             const std::filesystem::path& errorFile) {
    const std::string application = AbsoluteName(program);
    const std::string folder = NameOf(std::filesystem::absolute(workDir));
    std::string environment = variables.empty() ? std::string() : EnvironmentWith(variables);
    return RunStarted(
        application, errorFile, [&](HANDLE output, HANDLE errors, PROCESS_INFORMATION& process) {
            STARTUPINFOA startup{};
            startup.cb = sizeof startup;
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
            startup.hStdOutput = output;
            startup.hStdError = errors;
            std::string line = commandLine;  // CreateProcessA may write into it
            return CreateProcessA(application.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                  variables.empty() ? nullptr : environment.data(), folder.c_str(),
                                  &startup, &process);
        });
}

RunResult RunCommandLine(const std::filesystem::path& program, const std::string& commandLine,
                         const std::filesystem::path& workDir) {
    return RunCommandLineWith(program, commandLine, workDir, {}, {});
}

RunResult RunWideCommandLine(const std::filesystem::path& program, const std::wstring& commandLine,
                             const std::filesystem::path& workDir) {
    const std::wstring application = std::filesystem::absolute(program).make_preferred().wstring();
    const std::wstring folder = std::filesystem::absolute(workDir).make_preferred().wstring();
    return RunStarted(
        AbsoluteName(program), {}, [&](HANDLE output, HANDLE errors, PROCESS_INFORMATION& process) {
            STARTUPINFOW startup{};
            startup.cb = sizeof startup;
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
            startup.hStdOutput = output;
            startup.hStdError = errors;
            std::wstring line = commandLine;  // CreateProcessW may write into it
            return CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                  nullptr, folder.c_str(), &startup, &process);
        });
}

RunResult RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& workDir) {
    std::string line = QuotedProgramName(program);
    for (const std::string& arg : args) line += ' ' + QuoteArgument(arg);
    return RunCommandLine(program, line, workDir);
}
