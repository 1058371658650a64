// A stream over bytes in memory with the behaviour of FileStream: exact reads
// and writes that raise the stream errors, a position that may lie beyond the
// end (bytes passed over read as 0x00 once written past).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "stream_error.h"

struct MemoryStream {
    std::vector<std::uint8_t> Bytes;
    std::int64_t Pos = 0;
    // Writes fail once the stream would grow beyond this, like a full disk.
    std::int64_t Capacity = INT64_MAX;

    std::int64_t Position() const { return Pos; }
    std::int64_t Size() const { return static_cast<std::int64_t>(Bytes.size()); }
    void Seek(std::int64_t position) { Pos = position; }

    void ReadBuffer(void* buffer, std::size_t count) {
        if (count == 0) return;
        if (Pos + static_cast<std::int64_t>(count) > Size()) throw ReadError();
        std::memcpy(buffer, Bytes.data() + Pos, count);
        Pos += static_cast<std::int64_t>(count);
    }

    void WriteBuffer(const void* data, std::size_t count) {
        if (count == 0) return;
        const std::int64_t end = Pos + static_cast<std::int64_t>(count);
        if (end > Capacity) throw WriteError();
        if (end > Size()) Bytes.resize(static_cast<std::size_t>(end), 0x00);
        std::memcpy(Bytes.data() + Pos, data, count);
        Pos = end;
    }
};
