// The plain system calls the platform layer builds its files and publishing
// on, private to platform/: the programs use file_layer.h and publishing.h.
// The calls that return -1 or false leave the system's error code for
// LastSystemError().
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "failure/failure.h"
#include "platform/file_layer.h"

// How long a run waits for another that holds a file it needs (the held
// file, and on POSIX the folder lock that guards its name).
inline constexpr int HeldFileWaitSeconds = 60;

// Removes the name; false when the system refuses.
bool RemoveFile(const std::string& name);

// errno on POSIX, GetLastError() on Windows: the code of the system call that
// failed last, read before any other call.
int LastSystemError();

// Throws the failure of the system call that failed last.
[[noreturn]] void ThrowSystemFailure(FailureKind kind, const std::string& file,
                                     int error = LastSystemError());

// True when a file whose size is 0 yields no byte either.
bool EmptyWhenRead(const File& file);

// Reads up to count bytes from the current position; the count read, 0 at the
// end, -1 on error.
std::int64_t ReadSome(const File& file, void* buffer, std::size_t count);

// Reads up to count bytes from offset; as ReadSome.
std::int64_t ReadAt(const File& file, void* buffer, std::size_t count, std::int64_t offset);

// Writes the pieces one after another from offset on (bytes passed over
// beyond the end read as 0x00), or at the file's current position with plain
// sequential writes when offset is AtPosition (a device, FIFO or pipe). False
// when not all of them were stored.
inline constexpr std::int64_t AtPosition = -1;
bool WriteGathered(const File& file, std::int64_t offset, std::span<const ConstBuffer> pieces);

// Writes what the file holds through to the storage device. True without a
// sync for a kind of file that takes none (a FIFO, a pipe, a socket, a
// character device; on Windows every handle that is no file on disk); a
// regular file and a block device are synced.
bool SyncFile(const File& file);

// Writes the entries of the folder that holds name (the names made, moved
// and removed in it) through to the storage device; true, doing nothing, for
// a folder the caller may not read. On Windows the moves themselves write
// through, and this does nothing.
bool SyncFolderOf(const std::string& name);

// The file's length in bytes, or -1.
std::int64_t SizeOf(const File& file);

// MoveHeldFile's move onto another file system: the held file is copied into
// a new file, which is flushed to storage; the caller then removes the held
// file's name. A failed copy removes its partial target and throws as
// MoveHeldFile does.
void CopyHeldFile(const File& held, const std::string& to);

// Renames from to to, replacing what to names.
bool RenameOver(const std::string& from, const std::string& to);

// The one file an interrupting signal (POSIX: SIGINT, SIGTERM, SIGHUP;
// Windows: Ctrl-C, Ctrl-Break, closing the console) removes before the
// program ends as that signal ends it; "" for none.
void RemoveOnInterrupt(const std::string& name);
