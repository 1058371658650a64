// The buffered reader, the gathering writer and the portable half of
// publishing a replaced destination, over the system calls that posix.cpp and
// windows.cpp provide.
#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/file_layer.h"
#include "platform/publishing.h"

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        Close();
        handle_ = other.Release();
    }
    return *this;
}

std::intptr_t File::Release() {
    return std::exchange(handle_, Invalid);
}

void ThrowSystemFailure(FailureKind kind, const std::string& file, int error) {
    throw Failure{kind, file, error};
}

bool EmptyWhenRead(const File& file) {
    std::uint8_t byte = 0;
    return ReadAt(file, &byte, 1, 0) == 0;
}

FileReader::FileReader(InputFile input, std::size_t bufferSize)
    : file_(std::move(input.Handle)),
      name_(std::move(input.Name)),
      size_(input.Size),
      buffer_(AllocateAligned(bufferSize)),
      capacity_(bufferSize) {}

void FileReader::Fill(std::size_t need) {
    const std::int64_t left = size_ - position_;
    if (static_cast<std::int64_t>(need) > left)
        need = static_cast<std::size_t>(std::max<std::int64_t>(left, 0));
    std::size_t held = end_ - next_;
    if (held >= need) return;
    // The few bytes left of the last read move to end on a page boundary,
    // where there is room for need bytes after it: the system copies into
    // aligned memory much faster, and the file is read in whole pages.
    const std::size_t start = (held + BufferAlignment - 1) / BufferAlignment * BufferAlignment;
    next_ = start + need - held <= capacity_ ? start - held : 0;
    std::memmove(buffer_.get() + next_, buffer_.get() + end_ - held, held);
    end_ = next_ + held;
    while (held < need) {
        const std::int64_t unread = left - static_cast<std::int64_t>(held);
        const auto ask = static_cast<std::size_t>(
            std::min<std::int64_t>(unread, static_cast<std::int64_t>(capacity_ - end_)));
        const std::int64_t got = ReadSome(file_, buffer_.get() + end_, ask);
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

FileWriter::FileWriter(File file, std::string name, bool sequential)
    : file_(std::move(file)),
      name_(std::move(name)),
      sequential_(sequential),
      pieces_(std::make_unique<ConstBuffer[]>(MaxPieces)),
      staging_(AllocateAligned(StagingSize)) {}

FileWriter::FileWriter(File file, std::string name, UnwrittenBytes unwritten)
    : FileWriter(std::move(file), std::move(name)) {
    zeroAboveWritten_ = unwritten == UnwrittenBytes::ReadAsZero;
}

void FileWriter::ThrowKept() const {
    throw Failure{FailureKind::WriteFailed, name_, failedError_};
}

void FileWriter::Flush() {
    if (failed_) ThrowKept();
    if (pieceCount_ == 0) return;
    failed_ =
        !WriteGathered(file_, sequential_ ? AtPosition : runStart_, {pieces_.get(), pieceCount_});
    if (failed_) failedError_ = LastSystemError();
    runStart_ = End();
    runLength_ = 0;
    pieceCount_ = 0;
    staged_ = 0;
    lastStaged_ = false;
    if (failed_) ThrowKept();
}

void FileWriter::Close() {
    if (failed_) ThrowKept();
    try {
        Flush();
    } catch (const Failure&) {
        file_.Close();
        throw;
    }
    if (!file_.Close()) ThrowSystemFailure(FailureKind::WriteFailed, name_);
}

void CopyHeldFile(const File& held, const std::string& to) {
    const std::int64_t size = SizeOf(held);
    if (size < 0) ThrowSystemFailure(FailureKind::CannotMove, to);
    File target;
    try {
        target = CreateNewFile(to);
    } catch (const Failure& failure) {
        if (failure.Kind == FailureKind::TargetExists) throw;
        throw Failure{FailureKind::CannotMove, to, failure.SystemError};
    }
    // The code of the first failure, read at its call; -1 for one without.
    int error = 0;
    const auto check = [&](bool ok) {
        if (!ok && error == 0) {
            const int code = LastSystemError();
            error = code != 0 ? code : -1;
        }
        return ok;
    };
    try {
        constexpr std::size_t Piece = 1 << 20;
        const AlignedBytes buffer = AllocateAligned(Piece);
        for (std::int64_t offset = 0; offset < size;) {
            const std::int64_t got = ReadAt(held, buffer.get(), Piece, offset);
            if (!check(got >= 0)) break;
            // A read that ends before the size is a failure, never the end.
            if (got == 0) {
                error = -1;
                break;
            }
            const ConstBuffer piece{buffer.get(), static_cast<std::size_t>(got)};
            if (!check(WriteGathered(target, offset, {&piece, 1}))) break;
            offset += got;
        }
    } catch (const std::bad_alloc&) {
        if (error == 0) error = -1;
    }
    if (error == 0) check(SyncFile(target));
    check(target.Close());
    if (error != 0) {
        // Removed by the very name bytes it was created with.
        RemoveFile(to);
        throw Failure{FailureKind::CannotMove, to, error < 0 ? 0 : error};
    }
}

Replacement::Replacement(Replacement&& other) noexcept
    : Handle(std::move(other.Handle)),
      Name(std::move(other.Name)),
      Target(std::move(other.Target)),
      Temporary(std::exchange(other.Temporary, {})),
      Direct(other.Direct) {}

Replacement::~Replacement() {
    DiscardReplacement(*this);
}

void CommitReplacement(Replacement& replacement) {
    if (replacement.Temporary.empty()) return;
    if (!replacement.Handle.Close() || !RenameOver(replacement.Temporary, replacement.Target)) {
        const int error = LastSystemError();
        DiscardReplacement(replacement);
        throw Failure{FailureKind::WriteFailed, replacement.Name, error};
    }
    RemoveOnInterrupt("");
    replacement.Temporary.clear();
}

void DiscardReplacement(Replacement& replacement) {
    if (replacement.Temporary.empty()) return;
    // Closed first: Windows removes no file that is still open.
    replacement.Handle.Close();
    RemoveFile(replacement.Temporary);
    RemoveOnInterrupt("");
    replacement.Temporary.clear();
}
