/*
 * Maps each FailureKind to a fixed string, which Failure passes on as its exception text.
 */
#include "failure/failure.h"

// Only the kind is told; File, SystemError and Detail must be read from the object. The text is a
// string literal, so nothing is allocated, as noexcept needs, and the pointer outlives the
// Failure.
const char* Failure::what() const noexcept {
    return FailureKindName(Kind);
}

const char* FailureKindName(FailureKind kind) {
    // There is no default label, so a compiler that checks switches over enumerations can point
    // out a kind without a name.
    switch (kind) {
    case FailureKind::CannotOpen:
        return "CannotOpen";
    case FailureKind::CannotCreate:
        return "CannotCreate";
    case FailureKind::HeldElsewhere:
        return "HeldElsewhere";
    case FailureKind::ReadFailed:
        return "ReadFailed";
    case FailureKind::WriteFailed:
        return "WriteFailed";
    case FailureKind::TargetExists:
        return "TargetExists";
    case FailureKind::CannotMove:
        return "CannotMove";
    case FailureKind::OutOfMemory:
        return "OutOfMemory";
    case FailureKind::BadMarker:
        return "BadMarker";
    case FailureKind::BelowBase:
        return "BelowBase";
    case FailureKind::WrongArgumentCount:
        return "WrongArgumentCount";
    case FailureKind::InputMissing:
        return "InputMissing";
    case FailureKind::AlignatorMissing:
        return "AlignatorMissing";
    case FailureKind::InvalidAddress:
        return "InvalidAddress";
    case FailureKind::SizeNotWhole:
        return "SizeNotWhole";
    case FailureKind::BeyondAddressRange:
        return "BeyondAddressRange";
    case FailureKind::DestinationIsSource:
        return "DestinationIsSource";
    }
    // Reached only by a value that matches no enumerator, such as one cast from an integer.
    return "unknown failure";
}
