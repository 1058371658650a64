// The file layer: open files, inputs, aligned buffers, and the buffered
// reader and gathering writer over them. posix/files.cpp and
// windows/files.cpp make the system calls (declared in
// internal/system_calls.h, private to platform/), file_io.cpp buffers over them.
//
// Sizes and offsets are 64-bit on every build. Names are bytes of the
// system's 8-bit code page and reach the system unconverted. A call that
// fails throws a Failure that names the file and carries the system's error
// code.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "block/streams.h"
#include "failure/failure.h"

// A name exists when it names something that is not a directory.
bool FileExists(const std::string& name);

// Throws kind for name, with the system's reason (no such file, a
// directory), unless the name exists.
void RequireExisting(const std::string& name, FailureKind kind);

// True when both names exist and are the same file (any spelling or link).
bool SameFile(const std::string& a, const std::string& b);

// An open file that closes itself. Move-only.
class File {
public:
    File() = default;
    explicit File(std::intptr_t handle) : handle_(handle) {}
    File(File&& other) noexcept : handle_(other.Release()) {}
    File& operator=(File&& other) noexcept;
    ~File() { Close(); }

    bool IsOpen() const { return handle_ != Invalid; }
    std::intptr_t Handle() const { return handle_; }
    std::intptr_t Release();
    // False when the system reports an error (written data may be lost);
    // the file is closed either way.
    bool Close();

    static constexpr std::intptr_t Invalid = -1;

private:
    std::intptr_t handle_ = Invalid;
};

// An input, its name and its size, measured when it was opened.
struct InputFile {
    File Handle;
    std::string Name;
    std::int64_t Size = 0;
};

// Opens an existing regular file or block device for reading, others allowed
// to read but not to write it where the system can say so. Throws CannotOpen
// when it cannot be opened or its size cannot be measured (a FIFO, socket,
// character device or folder, or a file of size 0 that yields bytes all the
// same, as procfs and sysfs files do): such an input is refused at once,
// never waited on or read to an end that cannot be known. A folder fails as
// reading it would (EISDIR on POSIX), the others with no system error code.
InputFile OpenInput(const std::string& name);

// A piece of bytes to write, as FileWriter gathers them.
struct ConstBuffer {
    const void* Data;
    std::size_t Size;
};

// Creates a file that did not exist, for writing. Throws TargetExists when
// something has the name already, CannotCreate on any other failure.
File CreateNewFile(const std::string& name);

// Throws WriteFailed for name when closing the file would report data not
// stored; the file stays open (and held).
void ConfirmWritten(const File& file, const std::string& name);

// A page-aligned buffer: the system copies into and out of aligned memory
// fastest. Throws std::bad_alloc.
inline constexpr std::size_t BufferAlignment = 4096;
struct AlignedFree {
    void operator()(std::uint8_t* bytes) const;
};
using AlignedBytes = std::unique_ptr<std::uint8_t[], AlignedFree>;
AlignedBytes AllocateAligned(std::size_t size);

// Memory that reads as zeros, its pages taken only once written to; on
// Linux in huge pages where the system has them, which take far fewer
// faults to fill than pages of 4 KiB. Throws std::bad_alloc.
struct ZeroedFree {
    void* Start = nullptr;  // of what the system gave
    std::size_t Size = 0;
    void operator()(std::uint8_t* bytes) const;
};
using ZeroedBytes = std::unique_ptr<std::uint8_t[], ZeroedFree>;
ZeroedBytes AllocateZeroed(std::size_t size);

// Sequential reads of an input through one aligned buffer. Knows the
// input's size, so a file that ends sooner (it shrank while read) is a read
// error. Failures throw ReadFailed naming the input.
class FileReader {
public:
    FileReader(InputFile input, std::size_t bufferSize);
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    const std::string& Name() const { return name_; }
    std::int64_t Position() const { return position_; }
    std::int64_t Size() const { return size_; }
    // The bytes buffered from the position on.
    std::span<const std::uint8_t> Buffered() const { return {buffer_.get() + next_, end_ - next_}; }
    // Makes at least need bytes buffered, or all that is left of the input
    // when that is less; need is at most the buffer size. Reads only when
    // fewer than need are buffered; that moves the buffered bytes, so spans
    // taken from Buffered() before it are no longer valid.
    void Fill(std::size_t need);
    // Inline, as Buffered is: both run for every block read.
    void Consume(std::size_t count) {
        next_ += count;
        position_ += static_cast<std::int64_t>(count);
    }
    void Close();

private:
    File file_;
    std::string name_;
    std::int64_t size_;
    std::int64_t position_ = 0;
    std::size_t capacity_;
    AlignedBytes buffer_;
    std::size_t next_ = 0;  // of buffer_, the byte at the position
    std::size_t end_ = 0;
};

// Where a FileWriter puts its writes.
enum class WritePlacement {
    AtOffsets,  // from offset 0 on, each write at the offset it lands at
    // At the file's current position (a destination that takes no offsets).
    InOrder,
};

// Writes one after another from the start of the file, gathered into few
// system calls: the pieces given are held and written together, in one
// gathered write, by Flush or once those held would pass a limit. The bytes
// of a piece must stay as they are until the next Flush; small pieces are
// copied into a staging buffer instead, since the system handles many tiny
// pieces slowly. A failure throws WriteFailed naming the file, and is kept:
// every later call throws it again.
class FileWriter {
public:
    FileWriter(File file, std::string name, WritePlacement placement = WritePlacement::AtOffsets);

    // Throws when a write that had to be made now failed.
    void Append(std::span<const std::uint8_t> data);
    void Flush();
    // Flushes and closes; throws when anything was not stored.
    void Close();
    const File& Handle() const { return file_; }
    File ReleaseFile() { return std::move(file_); }

private:
    // Puts size bytes of data at the end of the staging buffer.
    void Stage(const std::uint8_t* data, std::size_t size);
    [[noreturn]] void ThrowKept() const;

    static constexpr std::size_t MaxPieces = 1024;
    static constexpr std::size_t SmallPiece = 4096;
    static constexpr std::size_t TinyPiece = 16;
    // The bytes staged are written once they would pass 256 KiB, the bytes
    // held by pointer once they would pass 1 MiB: Linux gives a file's page
    // cache pieces no longer than the write, and a file written 256 KiB at a
    // time took 0.5-2 ms longer to sync (the same on tmpfs). Longer writes
    // cost more, see zv2tovrik's WriteTempImage.
    static constexpr std::size_t PointedLimit = 1 << 20;
    static constexpr std::size_t StagingSize = 256 << 10;

    File file_;
    std::string name_;
    bool sequential_ = false;
    bool failed_ = false;
    int failedError_ = 0;
    // Where the pieces held go: the end of what was written.
    std::int64_t written_ = 0;
    std::size_t pieceCount_ = 0;
    std::unique_ptr<ConstBuffer[]> pieces_;
    // The bytes of the pieces held by pointer.
    std::size_t pointed_ = 0;
    AlignedBytes staging_;
    std::size_t staged_ = 0;
    bool lastStaged_ = false;  // the last piece lies in the staging buffer
};

// Always inline: a writer of many small pieces calls it once for each, and
// with pieces of a few bytes a call costs as much as the write (a caller
// with more than one call of it would otherwise get calls). Not in the
// coverage build, where each inlined copy would count the branches again.
#if defined(ZOLVANE_COVERAGE)
#define ZOLVANE_APPEND_INLINE inline
#else
#define ZOLVANE_APPEND_INLINE [[gnu::always_inline]] inline
#endif
ZOLVANE_APPEND_INLINE void FileWriter::Append(std::span<const std::uint8_t> data) {
    if (failed_) ThrowKept();
    if (data.empty()) return;
    const bool small = data.size() < SmallPiece;
    if (pieceCount_ == MaxPieces || (small && staged_ + data.size() > StagingSize) ||
        (!small && pointed_ + data.size() > PointedLimit))
        Flush();
    if (!small) {
        pieces_[pieceCount_++] = {data.data(), data.size()};
        pointed_ += data.size();
        lastStaged_ = false;
        return;
    }
    std::uint8_t* const copy = staging_.get() + staged_;
    Stage(data.data(), data.size());
    staged_ += data.size();
    // Staged pieces that follow one another become one piece.
    if (lastStaged_)
        pieces_[pieceCount_ - 1].Size += data.size();
    else
        pieces_[pieceCount_++] = {copy, data.size()};
    lastStaged_ = true;
}

// Pieces of a few bytes are moved in two fixed-size moves that overlap, not by
// a call whose size is only known when it runs.
inline void FileWriter::Stage(const std::uint8_t* data, std::size_t size) {
    std::uint8_t* to = staging_.get() + staged_;
    if (size < 4) {
        to[0] = data[0];
        to[size / 2] = data[size / 2];
        to[size - 1] = data[size - 1];
    } else if (size < 8) {
        std::memcpy(to, data, 4);
        std::memcpy(to + size - 4, data + size - 4, 4);
    } else if (size <= TinyPiece) {
        std::memcpy(to, data, 8);
        std::memcpy(to + size - 8, data + size - 8, 8);
    } else {
        std::memcpy(to, data, size);
    }
}
