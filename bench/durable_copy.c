/* durable_copy: copies a file as durably as a copy can be, the reference
 * bench/run measures the programs' durable publishing against.
 *
 * Usage: durable_copy SOURCE TARGET
 *
 * Reads SOURCE in 1 MiB pieces into a new file TARGET.tmp, syncs it with
 * fsync, closes it, renames it to TARGET, then syncs the folder that holds
 * TARGET, so that the data and the name are on disk when it exits, as they
 * are once the converters say "Output written" (which also give the name by
 * a rename once the file is synced). Nothing more. Exits 1, saying why on
 * standard error, when a call fails. */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int Fail(const char* what, const char* name) {
    fprintf(stderr, "durable_copy: %s %s: %s\n", what, name, strerror(errno));
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: durable_copy SOURCE TARGET\n");
        return 2;
    }
    const char* source = argv[1];
    const char* target = argv[2];
    const int in = open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0) return Fail("cannot open", source);
    char* temporary = malloc(strlen(target) + sizeof ".tmp");
    if (temporary == NULL) return Fail("no memory for", target);
    strcat(strcpy(temporary, target), ".tmp");
    if (unlink(temporary) != 0 && errno != ENOENT) return Fail("cannot remove", temporary);
    const int out = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) return Fail("cannot create", temporary);
    enum { Piece = 1 << 20 };
    char* buffer = malloc(Piece);
    if (buffer == NULL) return Fail("no memory for", source);
    for (;;) {
        const ssize_t got = read(in, buffer, Piece);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Fail("cannot read", source);
        if (got == 0) break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(out, buffer + done, (size_t)(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) return Fail("cannot write", temporary);
            done += put;
        }
    }
    free(buffer);
    close(in);
    if (fsync(out) != 0) return Fail("cannot sync", temporary);
    if (close(out) != 0) return Fail("cannot close", temporary);
    if (rename(temporary, target) != 0) return Fail("cannot rename", temporary);
    free(temporary);

    /* The folder: up to the last '/', or the current one. */
    char* folder = strdup(target);
    if (folder == NULL) return Fail("no memory for", target);
    char* slash = strrchr(folder, '/');
    if (slash == NULL)
        strcpy(folder, ".");
    else
        slash[slash == folder ? 1 : 0] = '\0';
    const int entries = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (entries < 0) return Fail("cannot open", folder);
    if (fsync(entries) != 0) return Fail("cannot sync", folder);
    close(entries);
    free(folder);
    return 0;
}
