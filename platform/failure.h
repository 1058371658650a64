// The one value every failure travels as, from the system call that failed
// (or the rule that refused) up to the one catch that tells the user: what
// went wrong, the file it concerns and the system's own error code. Thrown,
// never returned. Includes nothing of the system.
#pragma once

#include <cstdint>
#include <string>

enum class FailureKind {
    // The files.
    CannotOpen,     // an input cannot be opened for reading, or has no size
    CannotCreate,   // a file cannot be created (a held file, a destination)
    HeldElsewhere,  // another live run still holds the file after the wait
    ReadFailed,     // a read came up short: an input cut short, a device error
    WriteFailed,    // a write was not stored: a full disk, a file-size limit
    TargetExists,   // the name a file is to be moved to is taken
    CannotMove,     // the move itself failed; the file keeps its name
    OutOfMemory,
    // The blocks.
    BadMarker,  // a block header without its marker
    BelowBase,  // a block below the first block's address
    // The command line and what it names.
    WrongArgumentCount,
    InputMissing,      // the input named does not exist
    AlignatorMissing,  // the alignator named does not exist
    InvalidAddress,    // a start address that is no hexadecimal number in range
    // The source of a cut into blocks.
    SizeNotWhole,         // not a whole number of blocks
    BeyondAddressRange,   // start address plus size beyond 24 bits
    DestinationIsSource,  // the destination is the source under another name
};

struct Failure {
    FailureKind Kind;
    // The file it concerns; empty when it concerns none.
    std::string File = {};
    // errno on POSIX, GetLastError() on Windows, taken right at the failing
    // call; 0 when no system call failed.
    int SystemError = 0;
    // A block below the base: its address and the first block's.
    std::uint32_t Address = 0;
    std::int32_t BaseAddress = -1;
};
