/*
 * Buffers sequential reads and gathers adjoining writes of a file. One buffer serves both, so
 * pending writes must be flushed before a read refills it. Close reports a failed last write,
 * which the destructor swallows.
 */
#include "file_stream.h"

#include <cstring>
#include <utility>

#include "stream_error.h"

FileStream::FileStream(NativeFile file, std::int64_t size)
    : file_(file), size_(size), buffer_(new unsigned char[BufferSize]) {}

// Zeroing pending_ in other keeps its later Flush from writing bytes that now belong here.
FileStream::FileStream(FileStream&& other) noexcept
    : file_(std::exchange(other.file_, NativeFile{})), size_(other.size_),
      position_(other.position_), buffer_(std::move(other.buffer_)),
      readNext_(other.readNext_), readEnd_(other.readEnd_), pendingStart_(other.pendingStart_),
      pending_(std::exchange(other.pending_, 0)) {}

FileStream::~FileStream() {
    if (file_.handle == -1) return;
    try {
        Flush();
    } catch (const StreamError&) {
        // Released while an error ends the run: keep what could be written.
    }
    CloseFile(file_);
}

FileStream FileStream::OpenRead(const std::string& name) {
    const NativeFile file = OpenForReading(name);
    if (file.handle == -1) throw FileOpenError(name);
    const std::int64_t size = FileSize(file);
    if (size < 0) {
        // No FileStream owns the handle yet, so it is closed by hand.
        CloseFile(file);
        throw FileOpenError(name);
    }
    return {file, size};
}

FileStream FileStream::Create(const std::string& name) {
    const NativeFile file = CreateForReadWrite(name);
    if (file.handle == -1) throw FileCreateError(name);
    return {file, 0};
}

void FileStream::ReadBuffer(void* buffer, std::size_t count) {
    auto* out = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        if (readNext_ == readEnd_) {
            const std::int64_t got = ReadSome(file_, buffer_.get(), BufferSize);
            // End of file before count bytes is an error too; the bytes already copied stay
            // counted in position_.
            if (got <= 0) throw ReadError();
            readNext_ = 0;
            readEnd_ = static_cast<std::size_t>(got);
        }
        const std::size_t take = std::min(count, readEnd_ - readNext_);
        std::memcpy(out, buffer_.get() + readNext_, take);
        readNext_ += take;
        out += take;
        count -= take;
        position_ += static_cast<std::int64_t>(take);
    }
}

void FileStream::WriteBuffer(const void* data, std::size_t count) {
    if (count == 0) return;
    // With 20 bytes pending from 100, a write at 120 joins them; one at 130 flushes them first.
    const bool follows = pending_ > 0 && position_ == pendingStart_ + static_cast<std::int64_t>(pending_);
    if (!follows || pending_ + count > BufferSize) Flush();
    // Nothing is pending here: a count this large has forced the flush above.
    if (count >= BufferSize) {
        if (!WriteAt(file_, data, count, position_)) throw WriteError();
    } else {
        if (pending_ == 0) pendingStart_ = position_;
        std::memcpy(buffer_.get() + pending_, data, count);
        pending_ += count;
    }
    position_ += static_cast<std::int64_t>(count);
    size_ = std::max(size_, position_);
}

void FileStream::Flush() {
    if (pending_ == 0) return;
    // Cleared before writing, so the destructor does not retry a failed write.
    const std::size_t count = std::exchange(pending_, 0);
    if (!WriteAt(file_, buffer_.get(), count, pendingStart_)) throw WriteError();
}

void FileStream::Close() {
    if (file_.handle == -1) return;
    Flush();
    // The handle is given up first, so a failed close is not repeated by the destructor.
    if (!CloseFile(std::exchange(file_, NativeFile{}))) throw WriteError();
}
