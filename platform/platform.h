// The one place that knows the operating system: files, moves and the command
// line. posix.cpp and windows.cpp implement it; everything else is portable.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// lead[b] is true when byte b starts a double-byte character in the system's
// 8-bit code page. All false on single-byte code pages and on POSIX systems.
using LeadByteTable = std::array<bool, 256>;
LeadByteTable SystemLeadBytes();

// The command line as one string, program name included, where the system
// hands it over that way (Windows); empty where it delivers argv (POSIX).
std::optional<std::string> RawCommandLine();

// A name exists when it names something that is not a directory.
bool FileExists(const std::string& name);

// True when both names exist and are the same file (any spelling or link).
bool SameFile(const std::string& a, const std::string& b);

// An open file. Invalid when handle is -1.
struct NativeFile {
    std::intptr_t handle = -1;
};

// Opens an existing file for reading; others may read it but not write it
// where the system can say so. Invalid on failure.
NativeFile OpenForReading(const std::string& name);

// Creates the file for reading and writing, shared with no one where the
// system can say so. A file or link of that name is replaced by the new file,
// never written through. Invalid on failure.
NativeFile CreateForReadWrite(const std::string& name);

// Current length in bytes, or -1.
std::int64_t FileSize(NativeFile file);

// Reads up to count bytes from the current position; the count read, 0 at the
// end, -1 on error.
std::int64_t ReadSome(NativeFile file, void* buffer, std::size_t count);

// Writes all count bytes at offset (bytes passed over beyond the end read as
// 0x00). False when not all of them were stored.
bool WriteAt(NativeFile file, const void* data, std::size_t count, std::int64_t offset);

// Closes the file; false when the system reports an error (data not stored).
bool CloseFile(NativeFile file);

// Moves a file to a new name, onto another file system too, and never replaces
// anything. On refusal the source is kept as it was and nothing is left under
// the target name.
enum class MoveOutcome { Moved, TargetExists, Failed };
MoveOutcome MoveWithoutReplacing(const std::string& from, const std::string& to);
