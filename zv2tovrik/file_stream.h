// A file stream with the behaviour the image assembly relies on: exact reads
// and writes that raise StreamError when they come up short, a position that
// may be set beyond the end (the bytes passed over read as 0x00 once written
// past), and buffering so that a block costs few system calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform.h"

class FileStream {
public:
    // Opens an existing file for reading, others denied writing; EFOpenError.
    static FileStream OpenRead(const std::string& name);
    // Creates or empties a file for reading and writing, unshared; EFCreateError.
    static FileStream Create(const std::string& name);

    FileStream(FileStream&& other) noexcept;
    FileStream& operator=(FileStream&&) = delete;
    // Releases the file; data still buffered is written as far as it goes.
    ~FileStream();

    std::int64_t Position() const { return position_; }
    std::int64_t Size() const { return size_; }
    void Seek(std::int64_t position) { position_ = position; }
    void ReadBuffer(void* buffer, std::size_t count);
    void WriteBuffer(const void* data, std::size_t count);
    // Writes out what is buffered and closes the file; EWriteError when the
    // system did not take all of it.
    void Close();

private:
    FileStream(NativeFile file, std::int64_t size);
    void Flush();

    static constexpr std::size_t BufferSize = 64 * 1024;

    NativeFile file_;
    std::int64_t size_;
    std::int64_t position_ = 0;
    std::unique_ptr<unsigned char[]> buffer_;
    // Reading: buffer_[readNext_, readEnd_) holds the bytes from position_ on.
    std::size_t readNext_ = 0;
    std::size_t readEnd_ = 0;
    // Writing: buffer_[0, pending_) belongs at pendingStart_ in the file.
    std::int64_t pendingStart_ = 0;
    std::size_t pending_ = 0;
};
