// The buffered reader and the gathering writer, over the system calls that
// posix/files.cpp and windows/files.cpp provide.
#include <algorithm>
#include <cstring>
#include <utility>

#include "block/streams.h"
#include "platform/file_layer.h"
#include "platform/internal/system_calls.h"

// What the block readers and writers are written over.
static_assert(BufferedInput<FileReader>);
static_assert(SequentialOutput<FileWriter>);

File& File::operator=(File&& other) noexcept {
    // Assigning a file to itself would otherwise close the handle and then take back Invalid,
    // losing the open file.
    if (this != &other) {
        Close();
        handle_ = other.Release();
    }
    return *this;
}

std::intptr_t File::Release() {
    // Leaves Invalid behind, so the moved-from File no longer owns the handle and its destructor
    // cannot close it a second time.
    return std::exchange(handle_, Invalid);
}

void ThrowSystemFailure(FailureKind kind, const std::string& file, int error) {
    throw Failure{kind, file, error};
}

void RequireExisting(const std::string& name, FailureKind kind) {
    if (!FileExists(name)) ThrowSystemFailure(kind, name);
}

void RequireEmptyWhenRead(const File& file, const std::string& name) {
    std::uint8_t byte = 0;
    // One byte at offset 0 is enough to tell an empty file from one that merely reports size 0.
    const std::int64_t got = ReadAt(file, &byte, 1, 0);
    if (got < 0) ThrowSystemFailure(FailureKind::ReadFailed, name);
    if (got > 0)
        throw Failure(FailureKind::CannotOpen, name)
            .WithDetail(
                "its size says 0 bytes, yet it yields bytes: there is no size to read to; copy it "
                "into a regular file first");
}

void ThrowWithoutSize(const std::string& name, const char* kind) {
    throw Failure(FailureKind::CannotOpen, name)
        .WithDetail(
            std::string("it is ") + kind +
            ", which has no size to read to: only a regular file or a block device is read");
}

FileReader::FileReader(InputFile input, std::size_t bufferSize)
    : file_(std::move(input.Handle)),
      name_(std::move(input.Name)),
      size_(input.Size),
      capacity_(bufferSize),
      buffer_(AllocateAligned(bufferSize)) {}

void FileReader::Fill(std::size_t need) {
    const std::int64_t left = size_ - position_;
    // Near the end need shrinks to what is left: with 3 bytes left, Fill(8) makes 3 available, and
    // with none left it returns without a read.
    if (static_cast<std::int64_t>(need) > left)
        need = static_cast<std::size_t>(std::max<std::int64_t>(left, 0));
    std::size_t held = end_ - next_;
    if (held >= need) return;
    std::uint8_t* const buffer = buffer_.get();
    // The few bytes left of the last read move to the front.
    std::memmove(buffer, buffer + next_, held);
    next_ = 0;
    end_ = held;
    while (held < need) {
        const std::int64_t unread = left - static_cast<std::int64_t>(held);
        // Asks for all the free room rather than just need, so that later calls find their bytes
        // buffered. With a capacity of 64, next_ 60, end_ 64 and need 8, the 4 held bytes move to
        // the front and up to 60 more are asked for. The cap at unread keeps bytes added to the
        // file after it was measured out of the buffer.
        const auto ask = static_cast<std::size_t>(
            std::min<std::int64_t>(unread, static_cast<std::int64_t>(capacity_ - end_)));
        const std::int64_t got = ReadSome(file_, buffer + end_, ask);
        if (got < 0) ThrowSystemFailure(FailureKind::ReadFailed, name_);
        // The end of the file before its measured size: it shrank meanwhile.
        if (got == 0) throw Failure{FailureKind::ReadFailed, name_};
        end_ += static_cast<std::size_t>(got);
        held += static_cast<std::size_t>(got);
    }
}

void FileReader::Close() {
    if (!file_.Close()) ThrowSystemFailure(FailureKind::ReadFailed, name_);
}

FileWriter::FileWriter(File file, std::string name, WritePlacement placement)
    : file_(std::move(file)),
      name_(std::move(name)),
      sequential_(placement == WritePlacement::InOrder),
      pieces_(std::make_unique<ConstBuffer[]>(MaxPieces)),
      staging_(AllocateAligned(StagingSize)) {}

void FileWriter::ThrowKept() const {
    throw Failure{FailureKind::WriteFailed, name_, failedError_};
}

void FileWriter::Flush() {
    if (failed_) ThrowKept();
    if (pieceCount_ == 0) return;
    const std::span<const ConstBuffer> pieces(pieces_.get(), pieceCount_);
    if (!WriteGathered(file_, sequential_ ? AtPosition : written_, pieces)) {
        // The error code is stored with the flag because later system calls may overwrite it;
        // ThrowKept reports this first one each time.
        failed_ = true;
        failedError_ = LastSystemError();
        ThrowKept();
    }
    // Advances only after the whole gathered write succeeded, so the next pieces land right behind
    // these.
    for (const ConstBuffer& piece : pieces) written_ += static_cast<std::int64_t>(piece.Size);
    pieceCount_ = 0;
    pointed_ = 0;
    // The staging buffer may be refilled only now, since pieces just written pointed into it.
    staged_ = 0;
    // With no piece held, Append must start a new one; left true, it would extend
    // pieces_[pieceCount_ - 1] with pieceCount_ at 0.
    lastStaged_ = false;
}

void FileWriter::Close() {
    if (failed_) ThrowKept();
    try {
        Flush();
    } catch (const Failure&) {
        // The result of this close is dropped, so that the caller gets the write's failure, which
        // came first.
        file_.Close();
        throw;
    }
    if (!file_.Close()) ThrowSystemFailure(FailureKind::WriteFailed, name_);
}
