// The plain system calls the platform layer builds its files and publishing
// on, private to platform/ as all of internal/ is: the layer's users have
// file_layer.h and publishing.h.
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

// For an input whose size is 0: returns when it yields no byte either, and
// throws CannotOpen, saying why, when it yields bytes all the same (procfs
// and sysfs files do): it has no size to read to. A read that fails is the
// input's ReadFailed, never taken for an empty file.
void RequireEmptyWhenRead(const File& file, const std::string& name);

// The CannotOpen of an input of this kind ("a character device"), which has
// no size to read to.
[[noreturn]] void ThrowWithoutSize(const std::string& name, const char* kind);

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
// and removed in it) through to the storage device. onIt is a file open on
// that folder's file system (the one just named or moved there): a folder the
// caller may write and search but not read (mode 0333) cannot be opened to
// be synced, and its whole file system is synced through that file instead
// (syncfs; the portable build has only sync(), which tells no error). On
// Windows the moves themselves write through, and this does nothing.
bool SyncFolderOf(const std::string& name, const File& onIt);

// The file's length in bytes, or -1.
std::int64_t SizeOf(const File& file);

// MoveHeldFile's move onto another file system: the held file is copied into
// a new temporary file beside to, named after temporaryPrefix, which is
// synced and only then named to without replacing anything (NameCopy); the
// caller then removes the held file's name. A failed copy removes its
// temporary file, as an interrupting signal does meanwhile, and throws as
// MoveHeldFile does: nothing ever lies under to but the whole, synced copy.
void CopyHeldFile(const File& held, const std::string& to, const std::string& temporaryPrefix);

// Creates a new temporary file beside target, named after prefix, for
// writing; its name goes to name, and an interrupting signal removes it from
// its creation on (RemoveOnInterrupt). Throws CannotCreate naming
// destination, with nothing made; when every name is taken, the reason names
// the last one tried.
File CreateTemporaryBeside(const std::string& target, const std::string& prefix,
                           const std::string& destination, std::string& name);

// Gives the copy, the synced file open as copy under the name temporary
// beside to, the name to without replacing anything, then syncs the folder:
// once it returns, the copy and its name are on disk. Throws TargetExists
// when the name is taken and CannotMove on any other refusal, both naming to
// with the copy still under temporary; WriteFailed naming to when the
// folder's sync fails after the copy got its name.
void NameCopy(const File& copy, const std::string& temporary, const std::string& to);

// Renames from to to, replacing what to names.
bool RenameOver(const std::string& from, const std::string& to);

// The one file an interrupting signal (POSIX: SIGINT, SIGTERM, SIGHUP;
// Windows: Ctrl-C, Ctrl-Break, closing the console) removes before the
// program ends as that signal ends it; "" for none.
void RemoveOnInterrupt(const std::string& name);
