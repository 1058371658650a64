// How a run of the block-file readers ends when a file fails it, and the exit
// statuses all three programs share.
#pragma once

#include <functional>
#include <string>

inline constexpr int ExitSuccess = 0;
inline constexpr int ExitFailure = 1;
inline constexpr int ExitUsage = 2;

enum class StreamFailureKind {
    CannotOpen,    // an input cannot be opened for reading, or has no size
    CannotCreate,  // the temporary image cannot be created or is held
    ReadFailed,    // a read came up short: an input cut short, a device error
    WriteFailed,   // a write was not stored: a full disk, a file-size limit
};

// Raised by the file work of zv2tovrik and zvinfo; ends the run.
struct StreamFailure {
    StreamFailureKind Kind;
    std::string Name;  // the file that could not be opened or created
};

// Runs body and returns its exit status. A StreamFailure or a lack of memory
// ends it instead with its one message on standard output and ExitFailure.
int RunReportingFailures(const std::function<int()>& body);
