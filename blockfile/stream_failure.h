// How a run of the block-file readers ends when a file fails it: raised by
// the reading and writing of zv2tovrik and zvinfo, reported by
// RunReportingFailures.
#pragma once

#include <string>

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
