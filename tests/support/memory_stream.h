// Inputs and images in memory with the interfaces of FileReader and
// FileWriter, for running the block readers and writers without files.
//
// MemoryInput hands out everything it holds at once; ChunkedInput reads the
// bytes in chunks through one buffer that it reuses, as FileReader does, so
// that spans kept from before a Fill see other bytes. MemoryImage copies
// writes at once, or, deferred, keeps only the spans until Flush, as
// FileWriter does, so that a missing Flush leaves bytes out and a span kept
// past a read of the input copies the wrong ones.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <utility>
#include <vector>

inline constexpr std::int64_t NoLimit = std::numeric_limits<std::int64_t>::max();

// All bytes are buffered, except any from ReadFailAt on: a Fill that needs
// them fails, like a device error at that offset.
struct MemoryInput {
    std::vector<std::uint8_t> Bytes;
    std::int64_t ReadFailAt = NoLimit;
    std::int64_t Pos = 0;
    int Fills = 0;  // calls of Fill

    std::int64_t Position() const { return Pos; }
    std::int64_t Size() const { return static_cast<std::int64_t>(Bytes.size()); }
    std::span<const std::uint8_t> Buffered() const {
        const std::int64_t end = std::min(Size(), std::max(ReadFailAt, Pos));
        return std::span<const std::uint8_t>(Bytes).subspan(static_cast<std::size_t>(Pos),
                                                            static_cast<std::size_t>(end - Pos));
    }
    bool Fill(std::size_t need) {
        ++Fills;
        const std::int64_t wanted = std::min(Size(), Pos + static_cast<std::int64_t>(need));
        return wanted <= ReadFailAt;
    }
    void Consume(std::size_t count) { Pos += static_cast<std::int64_t>(count); }
};

// Reads Chunk bytes at a time into a buffer of Capacity bytes (at least what
// one Fill needs). Each Fill that reads first overwrites the whole buffer
// with 0xEE, then puts the bytes still buffered at its front, then reads: no
// byte handed out before stays where it was. Reads stop short at ReadFailAt;
// one that starts there fails.
class ChunkedInput {
public:
    ChunkedInput(std::vector<std::uint8_t> bytes, std::size_t chunk, std::size_t capacity,
                 std::int64_t readFailAt = NoLimit)
        : bytes_(std::move(bytes)),
          chunk_(chunk),
          buffer_(capacity, 0xEE),
          readFailAt_(readFailAt) {}

    std::int64_t Position() const { return position_; }
    std::int64_t Size() const { return static_cast<std::int64_t>(bytes_.size()); }
    std::span<const std::uint8_t> Buffered() const {
        return std::span<const std::uint8_t>(buffer_).subspan(next_, end_ - next_);
    }
    bool Fill(std::size_t need) {
        const auto left = static_cast<std::size_t>(Size() - position_);
        need = std::min(need, left);
        if (end_ - next_ >= need) return true;
        ++Reads;
        const std::vector<std::uint8_t> kept(buffer_.begin() + static_cast<std::ptrdiff_t>(next_),
                                             buffer_.begin() + static_cast<std::ptrdiff_t>(end_));
        std::fill(buffer_.begin(), buffer_.end(), 0xEE);
        std::copy(kept.begin(), kept.end(), buffer_.begin());
        end_ = kept.size();
        next_ = 0;
        while (end_ < need) {
            const std::size_t from = static_cast<std::size_t>(position_) + end_;
            const std::int64_t untilFailure = readFailAt_ - static_cast<std::int64_t>(from);
            if (untilFailure <= 0) return false;
            std::size_t count = std::min({chunk_, buffer_.size() - end_, bytes_.size() - from});
            if (static_cast<std::int64_t>(count) > untilFailure)
                count = static_cast<std::size_t>(untilFailure);
            std::memcpy(buffer_.data() + end_, bytes_.data() + from, count);
            end_ += count;
        }
        return true;
    }
    void Consume(std::size_t count) {
        next_ += count;
        position_ += static_cast<std::int64_t>(count);
    }

    int Reads = 0;  // calls of Fill that read

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t chunk_;
    std::vector<std::uint8_t> buffer_;
    std::int64_t readFailAt_;
    std::int64_t position_ = 0;
    std::size_t next_ = 0;
    std::size_t end_ = 0;
};

// Bytes written at an offset beyond the end leave 0x00 in between, like a
// file; a write that would reach beyond Capacity stores nothing and fails,
// like one onto a full disk, and so does every call after it.
struct MemoryImage {
    std::vector<std::uint8_t> Bytes;
    std::int64_t Capacity = NoLimit;
    // Writes are kept as spans and copied by Flush, in the order made.
    bool Deferred = false;
    int Flushes = 0;  // calls of Flush

    bool WriteAt(std::int64_t offset, std::span<const std::uint8_t> data) {
        if (failed_) return false;
        if (data.empty()) return true;
        end_ = offset + static_cast<std::int64_t>(data.size());
        if (Deferred) {
            pending_.emplace_back(offset, data);
            return true;
        }
        return Store(offset, data);
    }
    bool Append(std::span<const std::uint8_t> data) { return WriteAt(end_, data); }
    bool Flush() {
        ++Flushes;
        for (const auto& [offset, data] : pending_)
            if (!failed_) Store(offset, data);
        pending_.clear();
        return !failed_;
    }
    // Writes made and not yet flushed.
    std::size_t Pending() const { return pending_.size(); }

private:
    bool Store(std::int64_t offset, std::span<const std::uint8_t> data) {
        const auto end = static_cast<std::size_t>(offset) + data.size();
        if (static_cast<std::int64_t>(end) > Capacity) {
            failed_ = true;
            return false;
        }
        if (end > Bytes.size()) Bytes.resize(end, 0x00);
        std::copy(data.begin(), data.end(), Bytes.begin() + static_cast<std::ptrdiff_t>(offset));
        return true;
    }

    bool failed_ = false;
    std::int64_t end_ = 0;
    std::vector<std::pair<std::int64_t, std::span<const std::uint8_t>>> pending_;
};
