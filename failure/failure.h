// The one value every failure travels as, from the system call that failed
// (or the rule that refused) up to the one catch that tells the user: what
// went wrong, the file it concerns and the system's own error code. Thrown,
// never returned. Includes nothing of the system, so that every layer, the
// OS layer at the bottom included, throws it.
//
// Every program words each kind in a switch without a catch-all, so that a
// kind added here does not build until each program says what it prints.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>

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

// The addresses a BelowBase failure tells: the block's and the first block's.
struct BlockBelowBase {
    std::uint32_t Address;
    std::uint32_t BaseAddress;
};

// Derives from std::exception so that one nobody catches still tells its
// kind (what() is the kind's name).
struct Failure : std::exception {
    Failure(FailureKind kind, std::string file = {}, int systemError = 0)
        : Kind(kind), File(std::move(file)), SystemError(systemError) {}
    // A block below the base, in the file named.
    Failure(BlockBelowBase below, std::string file)
        : Kind(FailureKind::BelowBase), File(std::move(file)), Below(below) {}

    const char* what() const noexcept override;

    FailureKind Kind;
    // The file it concerns; empty when it concerns none.
    std::string File;
    // errno on POSIX, GetLastError() on Windows, taken right at the failing
    // call; 0 when no system call failed.
    int SystemError = 0;
    // The file the system call failed on where it is not File (a temporary
    // file made beside it); empty otherwise. The reason names this one.
    std::string SystemFile = {};
    // Set for BelowBase only, which no other constructor makes.
    std::optional<BlockBelowBase> Below;
    // What the user is to know beyond the message: what stands where the
    // run stopped, what is accepted instead, what the mistake likely is. One
    // line or more, split by '\n'; empty when the message says all.
    std::string Detail;

    // This failure with its Detail, for a throw in one expression.
    Failure WithDetail(std::string detail) && {
        Detail = std::move(detail);
        return std::move(*this);
    }
    // Adds a line to Detail.
    void AddDetail(const std::string& line) { Detail += (Detail.empty() ? "" : "\n") + line; }
};

// The enumerator's own name: "CannotOpen" for FailureKind::CannotOpen.
const char* FailureKindName(FailureKind kind);
