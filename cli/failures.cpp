/*
 * Turns a StreamFailure or a lack of memory into a message and the caller's failure status, and
 * separately checks that standard output took what was printed.
 */
#include "failures.h"

#include <cstdio>
#include <new>

#include "stream_failure.h"

int RunReportingFailures(const std::function<int()>& body, int failureStatus) {
    try {
        // Exceptions of other types are not caught below and leave this function.
        return body();
    } catch (const StreamFailure& failure) {
        switch (failure.Kind) {
        case StreamFailureKind::CannotOpen:
            std::printf("Error: Cannot open file %s.\n\n", failure.Name.c_str());
            break;
        case StreamFailureKind::CannotCreate:
            std::printf("Error: Cannot create file %s.\n\n", failure.Name.c_str());
            break;
        case StreamFailureKind::ReadFailed:
            std::printf("Error: Stream read error.\n\n");
            break;
        case StreamFailureKind::WriteFailed:
            std::printf("Error: Stream write error.\n\n");
            break;
        }
    } catch (const std::bad_alloc&) {
        std::printf("Error: Out of memory.\n\n");
    }
    return failureStatus;
}

int ConfirmOutput(int status, const char* program, const char* what, int failureStatus) {
    // Buffered text may fail only when flushed, so the flush comes first; ferror then also catches
    // an earlier failed write that a successful flush would not report.
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return status;
    // Standard error is used because standard output is the stream that failed.
    std::fprintf(stderr, "%s: cannot write the %s to standard output.\n", program, what);
    return failureStatus;
}
