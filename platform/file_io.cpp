// The buffered reader, the gathering writer and the portable half of
// publishing a replaced destination, over the system calls that posix.cpp and
// windows.cpp provide.
#include <algorithm>
#include <cstring>
#include <utility>

#include "file_layer.h"
#include "publishing.h"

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

bool EmptyWhenRead(const File& file) {
    std::uint8_t byte = 0;
    return ReadAt(file, &byte, 1, 0) == 0;
}

FileReader::FileReader(InputFile input, std::size_t bufferSize)
    : file_(std::move(input.Handle)),
      size_(input.Size),
      buffer_(AllocateAligned(bufferSize)),
      capacity_(bufferSize) {}

bool FileReader::Fill(std::size_t need) {
    const std::int64_t left = size_ - position_;
    if (static_cast<std::int64_t>(need) > left)
        need = static_cast<std::size_t>(std::max<std::int64_t>(left, 0));
    if (end_ - next_ >= need) return true;
    // The few bytes left of the last read go to the front; reads then land
    // on a page boundary again, in whole pages.
    std::memmove(buffer_.get(), buffer_.get() + next_, end_ - next_);
    end_ -= next_;
    next_ = 0;
    while (end_ < need) {
        const std::int64_t unread = left - static_cast<std::int64_t>(end_);
        const auto ask = static_cast<std::size_t>(
            std::min<std::int64_t>(unread, static_cast<std::int64_t>(capacity_ - end_)));
        const std::int64_t got = ReadSome(file_, buffer_.get() + end_, ask);
        // A read error, or the end of the file before its measured size (it
        // shrank meanwhile).
        if (got <= 0) return false;
        end_ += static_cast<std::size_t>(got);
    }
    return true;
}

FileWriter::FileWriter(File file, bool sequential)
    : file_(std::move(file)),
      sequential_(sequential),
      pieces_(std::make_unique<ConstBuffer[]>(MaxPieces)),
      staging_(AllocateAligned(StagingSize)) {}

FileWriter::FileWriter(File file, UnwrittenBytes unwritten) : FileWriter(std::move(file)) {
    zeroAboveWritten_ = unwritten == UnwrittenBytes::ReadAsZero;
}

bool FileWriter::Flush() {
    if (failed_) return false;
    if (pieceCount_ == 0) return true;
    failed_ =
        !WriteGathered(file_, sequential_ ? AtPosition : runStart_, {pieces_.get(), pieceCount_});
    runStart_ = End();
    runLength_ = 0;
    pieceCount_ = 0;
    staged_ = 0;
    lastStaged_ = false;
    return !failed_;
}

bool FileWriter::Close() {
    const bool flushed = Flush();
    return file_.Close() && flushed;
}

MoveOutcome CopyHeldFile(const File& held, const std::string& to) {
    const std::int64_t size = SizeOf(held);
    if (size < 0) return MoveOutcome::Failed;
    bool exists = false;
    std::optional<File> target = CreateNewFile(to, exists);
    if (!target) return exists ? MoveOutcome::TargetExists : MoveOutcome::Failed;
    bool copied = true;
    try {
        constexpr std::size_t Piece = 1 << 20;
        const AlignedBytes buffer = AllocateAligned(Piece);
        for (std::int64_t offset = 0; copied && offset < size;) {
            const std::int64_t got = ReadAt(held, buffer.get(), Piece, offset);
            const ConstBuffer piece{buffer.get(),
                                    static_cast<std::size_t>(std::max<std::int64_t>(got, 0))};
            // A read that ends before the size is a failure, never the end.
            copied = got > 0 && WriteGathered(*target, offset, {&piece, 1});
            offset += got;
        }
    } catch (const std::bad_alloc&) {
        copied = false;
    }
    copied = copied && SyncFile(*target);
    copied = target->Close() && copied;
    if (!copied) {
        // Removed by the very name bytes it was created with.
        RemoveFile(to);
        return MoveOutcome::Failed;
    }
    return MoveOutcome::Moved;
}

Replacement::Replacement(Replacement&& other) noexcept
    : Handle(std::move(other.Handle)),
      Target(std::move(other.Target)),
      Temporary(std::exchange(other.Temporary, {})),
      Direct(other.Direct) {}

Replacement::~Replacement() {
    DiscardReplacement(*this);
}

bool CommitReplacement(Replacement& replacement) {
    if (replacement.Temporary.empty()) return true;
    if (!replacement.Handle.Close() || !RenameOver(replacement.Temporary, replacement.Target)) {
        DiscardReplacement(replacement);
        return false;
    }
    RemoveOnInterrupt("");
    replacement.Temporary.clear();
    return true;
}

void DiscardReplacement(Replacement& replacement) {
    if (replacement.Temporary.empty()) return;
    // Closed first: Windows removes no file that is still open.
    replacement.Handle.Close();
    RemoveFile(replacement.Temporary);
    RemoveOnInterrupt("");
    replacement.Temporary.clear();
}
