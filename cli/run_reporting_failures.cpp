#include "cli/run_reporting_failures.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>

#include "platform/process.h"

namespace {

// What a parameter that begins with '-' was taken for, where that is what
// failed: most likely an option the program does not know. None otherwise;
// a lone "-" is a name like any other.
const char* OptionTakenAs(const Failure& failure) {
    if (failure.File.size() < 2 || failure.File[0] != '-') return nullptr;
    if (failure.Kind == FailureKind::InputMissing || failure.Kind == FailureKind::AlignatorMissing)
        return "a file name";
    if (failure.Kind == FailureKind::InvalidAddress) return "the start address";
    return nullptr;
}

}  // namespace

int RunReportingFailures(const char* program, const std::function<int()>& body,
                         FailureReport report) {
    Failure failure{FailureKind::OutOfMemory, {}};
    try {
        return body();
    } catch (const Failure& caught) {
        failure = caught;
    } catch (const std::bad_alloc&) {
    }
    const int status = report(failure);
    // What follows the message goes to standard error, so standard output
    // holds the message alone; it comes after it, also where both go to one
    // file.
    std::fflush(stdout);
    const char* file = failure.File.c_str();
    if (failure.SystemError != 0) {
        const std::string reason = SystemErrorText(failure.SystemError);
        // The file the system call failed on, where that is another one.
        const char* concerned = failure.SystemFile.empty() ? file : failure.SystemFile.c_str();
        if (*concerned == '\0')
            std::fprintf(stderr, "%s: %s\n", program, reason.c_str());
        else
            std::fprintf(stderr, "%s: %s: %s\n", program, concerned, reason.c_str());
    }
    for (std::size_t at = 0; at < failure.Detail.size();) {
        const std::size_t end = std::min(failure.Detail.find('\n', at), failure.Detail.size());
        std::fprintf(stderr, "%s: %s: %.*s\n", program, file, static_cast<int>(end - at),
                     failure.Detail.c_str() + at);
        at = end + 1;
    }
    const char* option = OptionTakenAs(failure);
    if (option)
        std::fprintf(stderr,
                     "%s: %s: taken as %s: the options are --help and --version, each given "
                     "alone\n",
                     program, file, option);
    if (failure.Kind == FailureKind::WrongArgumentCount || option)
        std::fprintf(stderr, "Try '%s --help' for more information.\n", program);
    return status;
}

bool PrintReaderMessage(const Failure& failure) {
    switch (failure.Kind) {
    case FailureKind::InputMissing:
        std::printf("Error: Input file does not exist.\n\n");
        return true;
    case FailureKind::AlignatorMissing:
        std::printf("Error: Alignator file does not exist.\n\n");
        return true;
    case FailureKind::CannotOpen:
        std::printf("Error: Cannot open file %s.\n\n", failure.File.c_str());
        return true;
    case FailureKind::ReadFailed:
        std::printf("Error: Stream read error.\n\n");
        return true;
    case FailureKind::OutOfMemory:
        std::printf("Error: Out of memory.\n\n");
        return true;
    case FailureKind::CannotCreate:
    case FailureKind::HeldElsewhere:
    case FailureKind::WriteFailed:
    case FailureKind::TargetExists:
    case FailureKind::CannotMove:
    case FailureKind::BadMarker:
    case FailureKind::BelowBase:
    case FailureKind::WrongArgumentCount:
    case FailureKind::InvalidAddress:
    case FailureKind::SizeNotWhole:
    case FailureKind::BeyondAddressRange:
    case FailureKind::DestinationIsSource:
        break;
    }
    return false;
}

int ConfirmOutput(int status, const char* program, const char* what, int failureStatus) {
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return status;
    std::fprintf(stderr, "%s: cannot write the %s to standard output.\n", program, what);
    return failureStatus;
}
