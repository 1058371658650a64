/*
 * Runs a program to its end with fork and execv and returns its exit code with both output
 * streams, standard output taken from a pipe and standard error from a temporary file.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "tests/support/run_program.h"

RunResult RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& workDir) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    // Standard error goes to a file of its own, read once the child is done:
    // a second pipe could fill while the first is read.
    std::FILE* errors = std::tmpfile();
    if (errors == nullptr) throw std::runtime_error("tmpfile failed");
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(fileno(errors), STDERR_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        // Setup failures reach the caller only as exit codes: 126 for the folder, 127 for a
        // program that cannot be started.
        if (chdir(workDir.c_str()) != 0) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // With this write end open, the read loop below would never see the end of the output.
    close(pipeFds[1]);
    RunResult result;
    char chunk[4096];
    for (ssize_t got; (got = read(pipeFds[0], chunk, sizeof chunk)) > 0;)
        result.Output.append(chunk, static_cast<std::size_t>(got));
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The child wrote through the same open file, which shares one offset, so the position now
    // stands behind its last byte.
    std::rewind(errors);
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, errors)) > 0;)
        result.Errors.append(chunk, got);
    std::fclose(errors);
    return result;
}
