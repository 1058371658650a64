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
static_assert(PositionedOutput<FileWriter> && SequentialOutput<FileWriter>);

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

void RequireExisting(const std::string& name, FailureKind kind) {
    if (!FileExists(name)) ThrowSystemFailure(kind, name);
}

void RequireEmptyWhenRead(const File& file, const std::string& name) {
    std::uint8_t byte = 0;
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
      capacity_(bufferSize) {
    if (input.Mappable) watch_ = WatchInput(file_, name_, size_);
    if (watch_ < 0) {
        StartReading();
        return;
    }
    // A window starts on the page that holds the position: one page more
    // than the buffer leaves need bytes in it wherever the position lies.
    // Short windows cost a mapping each for few bytes: none is shorter than
    // MinWindow.
    const std::size_t page = PageSize();
    window_ = std::max((capacity_ + page - 1) / page * page, MinWindow) + page;
}

FileReader::~FileReader() {
    if (watch_ >= 0) EndWatch(watch_, true);
}

void FileReader::Fill(std::size_t need) {
    const std::int64_t left = size_ - position_;
    if (static_cast<std::int64_t>(need) > left)
        need = static_cast<std::size_t>(std::max<std::int64_t>(left, 0));
    if (end_ - next_ >= need) return;
    if (watch_ >= 0 && MapNext()) return;
    ReadNext(need);
}

bool FileReader::MapNext() {
    ThrowIfCut(watch_);
    const auto page = static_cast<std::int64_t>(PageSize());
    const std::int64_t offset = position_ / page * page;
    const auto length = static_cast<std::size_t>(
        std::min<std::int64_t>(size_ - offset, static_cast<std::int64_t>(window_)));
    const std::uint8_t* const window = MapWindow(watch_, file_, offset, length);
    if (window == nullptr) {
        EndWatch(watch_, false);
        watch_ = -1;
        if (!SeekTo(file_, position_)) ThrowSystemFailure(FailureKind::ReadFailed, name_);
        StartReading();
        return false;
    }
    bytes_ = window;
    next_ = static_cast<std::size_t>(position_ - offset);
    end_ = length;
    return true;
}

void FileReader::StartReading() {
    buffer_ = AllocateAligned(capacity_);
    bytes_ = buffer_.get();
    next_ = end_ = 0;
}

void FileReader::ReadNext(std::size_t need) {
    const std::int64_t left = size_ - position_;
    std::uint8_t* const buffer = buffer_.get();
    std::size_t held = end_ - next_;
    // The few bytes left of the last read move to end on a page boundary,
    // where there is room for need bytes after it: the system copies into
    // aligned memory much faster, and the file is read in whole pages.
    const std::size_t start = (held + BufferAlignment - 1) / BufferAlignment * BufferAlignment;
    next_ = start + need - held <= capacity_ ? start - held : 0;
    std::memmove(buffer + next_, buffer + end_ - held, held);
    end_ = next_ + held;
    while (held < need) {
        const std::int64_t unread = left - static_cast<std::int64_t>(held);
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

void FileReader::CheckWhole() const {
    if (watch_ >= 0) ThrowIfCut(watch_);
}

void FileReader::Close() {
    if (watch_ >= 0) {
        ThrowIfCut(watch_);
        EndWatch(watch_, false);
        watch_ = -1;
        bytes_ = nullptr;
        next_ = end_ = 0;
    }
    if (!file_.Close()) ThrowSystemFailure(FailureKind::ReadFailed, name_);
}

FileWriter::FileWriter(File file, std::string name, WritePlacement placement)
    : file_(std::move(file)),
      name_(std::move(name)),
      sequential_(placement == WritePlacement::InOrder),
      pieces_(std::make_unique<Held[]>(MaxPieces)),
      gathered_(std::make_unique<ConstBuffer[]>(MaxPieces)),
      // Room past the end for the fixed-size moves of tiny pieces.
      staging_(AllocateAligned(StagingSize + BufferAlignment)) {}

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
    Held* const pieces = pieces_.get();
    // Held pieces never overlap, so their order by offset is the file's.
    if (!rising_)
        std::sort(pieces, pieces + pieceCount_,
                  [](const Held& a, const Held& b) { return a.Offset < b.Offset; });
    // One gathered write for each run of pieces that follow one another
    // (all of them for a destination that takes no offsets).
    for (std::size_t first = 0; first < pieceCount_ && !failed_;) {
        std::int64_t end = pieces[first].Offset;
        std::size_t count = 0;
        for (; first + count < pieceCount_ && (sequential_ || pieces[first + count].Offset == end);
             ++count) {
            gathered_[count] = pieces[first + count].Bytes;
            end += static_cast<std::int64_t>(pieces[first + count].Bytes.Size);
        }
        failed_ = !WriteGathered(file_, sequential_ ? AtPosition : pieces[first].Offset,
                                 {gathered_.get(), count});
        first += count;
    }
    if (failed_) failedError_ = LastSystemError();
    pieceCount_ = 0;
    pointed_ = 0;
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
