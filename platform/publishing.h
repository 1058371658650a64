// The publishing layer: a file held for one run and moved to its name without
// replacing anything, and a destination replaced whole or not at all. The
// portable half (the copy, commit and discard) lies in publishing.cpp, the
// system calls in posix/ and windows/ (held_file.cpp, replacement.cpp).
#pragma once

#include <string>

#include "platform/file_layer.h"

// Opens the file of that name for reading and writing, held for this run
// alone: an exclusive lock on POSIX, a handle that shares nothing but
// deletion on Windows, from creation until it has been moved or the run
// ends; it is empty, whatever had the name before. A file that another live
// run holds is waited for, up to 60 seconds, and left as it is. Throws
// CannotCreate when it cannot be created, HeldElsewhere when it is still held
// after the wait. A link or a file with another name under this name is
// replaced by a new file, never written through.
File CreateHeldFile(const std::string& name);

// Moves the held file of that name to a new name, onto another file system
// too (copied, flushed to storage, then the name removed), and never replaces
// anything. On refusal the held file keeps its name and contents and nothing
// is left under the target name: it throws TargetExists when the name is
// taken, CannotMove on any other failure, both naming to. The file is closed
// afterwards either way.
void MoveHeldFile(File held, const std::string& from, const std::string& to);

// A destination published whole or not at all. A regular file or a
// new name (a symbolic link followed to its target, which need not exist
// yet) is replaced: the data go into a new temporary file in the target's
// folder, named after the caller's prefix, which the commit renames into the target's place.
// Anything else (a character device, a FIFO, a pipe, a socket; on Windows the device names) is
// written directly, in order, and nothing is made beside it. Until committed,
// the temporary file is removed by the destructor, by a failed commit and by
// an interrupting signal.
struct Replacement {
    Replacement() = default;
    Replacement(Replacement&& other) noexcept;
    Replacement& operator=(Replacement&&) = delete;
    ~Replacement();

    File Handle;
    // The destination as it was named.
    std::string Name;
    // The file the finished data replace; empty when written directly.
    std::string Target;
    // The temporary file that takes the data meanwhile; empty when written
    // directly, once committed and once discarded.
    std::string Temporary;
    // Written directly: plain writes at the current position, no offsets.
    bool Direct = false;
};

// Opens the destination for writing as Replacement describes. The new file
// takes over the permission bits of the file it replaces, and its owner and
// group as far as the caller may give them. Throws CannotCreate, with nothing
// made, when the name is empty, names a folder, leads to a file the caller
// could not open for writing (its permission bits, another user's file, the
// read-only attribute), or when no temporary file can be made beside the
// target (a read-only folder, no free inode, no room): a regular file is
// never written in place. The temporary file's name starts with
// temporaryPrefix, which tells whose it is.
Replacement CreateReplacement(const std::string& destination, const std::string& temporaryPrefix);

// Puts the temporary file, written and closed, in the target's place; on
// failure removes it and throws WriteFailed naming the destination. Done at
// once for a destination written directly.
void CommitReplacement(Replacement& replacement);

// Removes the temporary file of a run that failed; a destination written
// directly stays as it is.
void DiscardReplacement(Replacement& replacement);
