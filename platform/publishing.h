// The publishing layer: a file held for one run and moved to its name without
// replacing anything, and a destination replaced whole or not at all. The
// portable half (the copy, commit and discard) lies in publishing.cpp, the
// system calls in posix/ and windows/ (held_file.cpp, replacement.cpp).
#pragma once

#include <optional>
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

// Moves the held file of that name to a new name and never replaces
// anything: by a rename that never replaces, else a hard link, else (FAT and
// other file systems that have neither) a rename under the target folder's
// lock once the name is found free. Onto another file system the file is
// copied into a new temporary file beside the target, named after
// temporaryPrefix and removed on failure and by an interrupting signal,
// which is synced and only then given the name the same way; the held
// file's name is removed after. Nothing ever lies under the name but the
// whole file. The file's data are synced to the storage device before the
// move, and the folders the move changed after it: once it returns, the
// data and the name are on disk. On refusal the held file keeps its name and
// contents and nothing is left under the target name: it throws TargetExists
// when the name is taken, CannotMove on any other failure, both naming to. A
// sync that fails throws WriteFailed: naming from before the move, which
// then never happens; naming to after it, the file staying published. The
// file is closed afterwards either way.
void MoveHeldFile(File held, const std::string& from, const std::string& to,
                  const std::string& temporaryPrefix);

// A destination published whole or not at all, in the shape of an atomic
// file: it owns the writer of its data, Commit() publishes them, and the
// destructor discards what was not committed.
//
// A regular file or a new name (a symbolic link followed to its target,
// which need not exist yet) is replaced: the data go into a new temporary
// file in the target's folder, named after the caller's prefix, which the
// commit renames into the target's place. Anything else (a character device,
// a FIFO, a pipe, a socket; on Windows the device names) is written directly,
// in order, and nothing is made beside it. Until committed, the temporary
// file is removed by the destructor (a failed commit included) and by an
// interrupting signal.
class Replacement {
public:
    // Opens the destination for writing. The new file takes over the
    // permission bits of the file it replaces, and its owner and group as far
    // as the caller may give them. Throws CannotCreate, with nothing made,
    // when the name is empty, names a folder, leads to a file the caller
    // could not open for writing (its permission bits, another user's file,
    // the read-only attribute), or when no temporary file can be made beside
    // the target (a read-only folder, no free inode, no room): a regular file
    // is never written in place. The temporary file's name starts with
    // temporaryPrefix, which tells whose it is.
    Replacement(const std::string& destination, const std::string& temporaryPrefix);
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;
    ~Replacement();

    // Positioned writes into the temporary file; plain writes at the current
    // position for a destination written directly. Its failures name the
    // destination.
    FileWriter& Writer() { return *writer_; }

    // Writes out what the writer holds, syncs it to the storage device,
    // closes it and renames the temporary file into the target's place, then
    // syncs the target's folder: once it returns, the data and the name are
    // on disk. A failure throws WriteFailed naming the destination; before
    // the rename nothing is published and the earlier file stays, after it
    // (the folder sync) the new file stays.
    void Commit();

private:
    // Names only, nothing opened yet: the constructor delegates to it, so
    // that the destructor removes whatever the opening made before it threw.
    explicit Replacement(const std::string& destination);
    // The system's half of the constructor: opens the destination or makes
    // the temporary file, setting target_ and temporary_.
    File Open(const std::string& temporaryPrefix);

    // The destination as it was named.
    std::string name_;
    // The file the finished data replace; empty when written directly.
    std::string target_;
    // The temporary file that takes the data meanwhile; empty when written
    // directly, once committed and once discarded.
    std::string temporary_;
    // Set once the destination is open; empty only while it is opened.
    std::optional<FileWriter> writer_;
};
