/* launch: runs a command once and prints how long it took and its peak memory.
 *
 * Usage: launch [-o FILE] [--] PROGRAM [ARGUMENT...]
 *
 * The command runs with standard input from /dev/null and standard output to
 * FILE (/dev/null by default), started with posix_spawn and reaped with wait4.
 * Prints one line: the wall time in seconds from just before the spawn to
 * just after the wait on the monotonic clock, and the command's peak resident
 * memory in KiB (ru_maxrss). A command that exits nonzero or is killed makes
 * launch print why on standard error and exit 1.
 *
 * A small C program rather than a script: the time includes nothing but
 * starting the command, its run and reaping it, and a command started from a
 * process this small inherits no large high-water mark of resident memory. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static double Seconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
    const char* output = "/dev/null";
    int first = 1;
    if (first + 1 < argc && strcmp(argv[first], "-o") == 0) {
        output = argv[first + 1];
        first += 2;
    }
    if (first < argc && strcmp(argv[first], "--") == 0) ++first;
    if (first >= argc) {
        fprintf(stderr, "usage: launch [-o FILE] [--] PROGRAM [ARGUMENT...]\n");
        return 2;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0644);

    const double start = Seconds();
    pid_t child;
    const int error = posix_spawnp(&child, argv[first], &actions, NULL, argv + first, environ);
    if (error != 0) {
        fprintf(stderr, "launch: cannot start %s: %s\n", argv[first], strerror(error));
        return 1;
    }
    int status = 0;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) != child) {
        perror("launch: wait4");
        return 1;
    }
    const double seconds = Seconds() - start;
    posix_spawn_file_actions_destroy(&actions);

    if (WIFSIGNALED(status)) {
        fprintf(stderr, "launch: %s was killed by signal %d\n", argv[first], WTERMSIG(status));
        return 1;
    }
    if (WEXITSTATUS(status) != 0) {
        fprintf(stderr, "launch: %s exited with %d\n", argv[first], WEXITSTATUS(status));
        return 1;
    }
    printf("%.9f %ld\n", seconds, usage.ru_maxrss);
    return 0;
}
