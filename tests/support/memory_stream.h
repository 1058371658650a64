// Inputs and images in memory with the interfaces of FileReader and
// FileWriter, for running the block readers and writers without files.
//
// MemoryInput hands out everything it holds at once; ChunkedInput reads the
// bytes in chunks through one buffer that it reuses, as FileReader does, so
// that spans kept from before a Fill see other bytes. MemoryImage copies
// writes at once, or, deferred, keeps only the spans until Flush, as
// FileWriter does, so that a missing Flush leaves bytes out and a span kept
// past a read of the input copies the wrong ones. A read or write that fails
// throws the Failure its file would, naming Name.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "block/streams.h"
#include "failure/failure.h"

inline constexpr std::int64_t NoLimit = std::numeric_limits<std::int64_t>::max();

// All bytes are buffered, except any from ReadFailAt on: a Fill that needs
// them fails, like a device error at that offset.
struct MemoryInput {
    std::vector<std::uint8_t> Bytes;
    std::int64_t ReadFailAt = NoLimit;
    std::string File = "input";
    std::int64_t Pos = 0;
    int Fills = 0;  // calls of Fill

    const std::string& Name() const { return File; }
    std::int64_t Position() const { return Pos; }
    std::int64_t Size() const { return static_cast<std::int64_t>(Bytes.size()); }
    std::span<const std::uint8_t> Buffered() const {
        const std::int64_t end = std::min(Size(), std::max(ReadFailAt, Pos));
        return std::span<const std::uint8_t>(Bytes).subspan(static_cast<std::size_t>(Pos),
                                                            static_cast<std::size_t>(end - Pos));
    }
    void Fill(std::size_t need) {
        ++Fills;
        const std::int64_t wanted = std::min(Size(), Pos + static_cast<std::int64_t>(need));
        if (wanted > ReadFailAt) throw Failure{FailureKind::ReadFailed, File};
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

    const std::string& Name() const { return name_; }
    std::int64_t Position() const { return position_; }
    std::int64_t Size() const { return static_cast<std::int64_t>(bytes_.size()); }
    std::span<const std::uint8_t> Buffered() const {
        return std::span<const std::uint8_t>(buffer_).subspan(next_, end_ - next_);
    }
    void Fill(std::size_t need) {
        const auto left = static_cast<std::size_t>(Size() - position_);
        need = std::min(need, left);
        if (end_ - next_ >= need) return;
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
            if (untilFailure <= 0) throw Failure{FailureKind::ReadFailed, name_};
            std::size_t count = std::min({chunk_, buffer_.size() - end_, bytes_.size() - from});
            if (static_cast<std::int64_t>(count) > untilFailure)
                count = static_cast<std::size_t>(untilFailure);
            std::memcpy(buffer_.data() + end_, bytes_.data() + from, count);
            end_ += count;
        }
    }
    void Consume(std::size_t count) {
        next_ += count;
        position_ += static_cast<std::int64_t>(count);
    }

    int Reads = 0;  // calls of Fill that read

private:
    std::string name_ = "input";
    std::vector<std::uint8_t> bytes_;
    std::size_t chunk_;
    std::vector<std::uint8_t> buffer_;
    std::int64_t readFailAt_;
    std::int64_t position_ = 0;
    std::size_t next_ = 0;
    std::size_t end_ = 0;
};

// The writes of both memory images, over how each stores its bytes
// (Storage::Store(offset, data), false and failed_ set on a full disk): a
// write that fails stores nothing, like one onto a full disk, and so does
// every call after it; Deferred writes are kept as spans and stored by
// Flush, in the order made.
template <class Storage>
struct MemoryWrites : Storage {
    bool Deferred = false;
    int Flushes = 0;  // calls of Flush

    void WriteAt(std::int64_t offset, std::span<const std::uint8_t> data) {
        if (!Written(offset, data)) throw Failure{FailureKind::WriteFailed, "image"};
    }
    void Append(std::span<const std::uint8_t> data) { WriteAt(end_, data); }
    void Flush() {
        if (!Flushed()) throw Failure{FailureKind::WriteFailed, "image"};
    }
    // As WriteAt and Flush, false where they throw.
    bool Written(std::int64_t offset, std::span<const std::uint8_t> data) {
        if (this->failed_) return false;
        if (data.empty()) return true;
        end_ = offset + static_cast<std::int64_t>(data.size());
        if (Deferred) {
            pending_.emplace_back(offset, data);
            return true;
        }
        return this->Store(offset, data);
    }
    bool Flushed() {
        ++Flushes;
        for (const auto& [offset, data] : pending_)
            if (!this->failed_) this->Store(offset, data);
        pending_.clear();
        return !this->failed_;
    }
    // Writes made and not yet flushed.
    std::size_t Pending() const { return pending_.size(); }

private:
    std::int64_t end_ = 0;
    std::vector<std::pair<std::int64_t, std::span<const std::uint8_t>>> pending_;
};

// Bytes written at an offset beyond the end leave 0x00 in between, like a
// file, on a disk of Capacity bytes.
struct DenseBytes {
    std::vector<std::uint8_t> Bytes;
    std::int64_t Capacity = NoLimit;

protected:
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
};

using MemoryImage = MemoryWrites<DenseBytes>;

// An image that keeps only the bytes written, as extents, so that an image of
// 16 MiB holding a few blocks costs what the blocks do. A write that points
// into Uniform, a buffer known to hold Uniform[0] throughout (the 0xFF fill),
// is kept as that value and a count, uncopied. Otherwise as DenseBytes: 0x00
// where nothing was written, a disk of Capacity bytes.
class SparseExtents {
public:
    std::int64_t Capacity = NoLimit;
    std::span<const std::uint8_t> Uniform;

    // The highest end stored.
    std::int64_t Size() const { return size_; }

    // Stores count bytes of value from offset, as a write of them would.
    bool Fill(std::int64_t offset, std::int64_t count, std::uint8_t value) {
        return count <= 0 || Put(offset, {count, {}, value});
    }

    // The same bytes, where nothing written reads as 0x00 in both.
    friend bool SameBytes(const SparseExtents& a, const SparseExtents& b) {
        return a.size_ == b.size_ && a.Within(b) && b.Within(a);
    }

protected:
    bool Store(std::int64_t offset, std::span<const std::uint8_t> data) {
        const auto count = static_cast<std::int64_t>(data.size());
        if (!Uniform.empty() && data.data() >= Uniform.data() &&
            data.data() + data.size() <= Uniform.data() + Uniform.size())
            return Put(offset, {count, {}, Uniform[0]});
        return Put(offset, {count, {data.begin(), data.end()}, 0});
    }

    bool failed_ = false;

private:
    // Size bytes: Bytes, or Size times Value when Bytes is empty.
    struct Extent {
        std::int64_t Size;
        std::vector<std::uint8_t> Bytes;
        std::uint8_t Value;
        std::uint8_t At(std::int64_t i) const {
            return Bytes.empty() ? Value : Bytes[static_cast<std::size_t>(i)];
        }
    };

    static Extent Slice(const Extent& extent, std::int64_t from, std::int64_t count) {
        if (extent.Bytes.empty()) return {count, {}, extent.Value};
        const auto begin = extent.Bytes.begin() + static_cast<std::ptrdiff_t>(from);
        return {count, {begin, begin + static_cast<std::ptrdiff_t>(count)}, 0};
    }

    // Lays extent over what lies there, cutting the extents it covers.
    bool Put(std::int64_t offset, Extent extent) {
        const std::int64_t end = offset + extent.Size;
        if (end > Capacity) {
            failed_ = true;
            return false;
        }
        auto it = extents_.lower_bound(offset);
        if (it != extents_.begin() && std::prev(it)->first + std::prev(it)->second.Size > offset)
            --it;
        while (it != extents_.end() && it->first < end) {
            const std::int64_t first = it->first;
            const Extent old = std::move(it->second);
            it = extents_.erase(it);
            if (first < offset) extents_.emplace(first, Slice(old, 0, offset - first));
            if (first + old.Size > end)
                it = extents_.emplace(end, Slice(old, end - first, first + old.Size - end)).first;
        }
        extents_.emplace(offset, std::move(extent));
        size_ = std::max(size_, end);
        return true;
    }

    // Every extent of this image matches other's bytes there.
    bool Within(const SparseExtents& other) const {
        for (const auto& [offset, extent] : extents_) {
            std::int64_t at = offset;  // checked up to here
            const std::int64_t end = offset + extent.Size;
            auto it = other.extents_.upper_bound(offset);
            if (it != other.extents_.begin()) --it;
            for (; at < end; ++it) {
                // Up to the next extent of other, or the end: nothing written there.
                const std::int64_t next =
                    it == other.extents_.end() ? end : std::min(it->first, end);
                if (!Equal(extent, at - offset, nullptr, 0, next - at)) return false;
                at = std::max(at, next);
                if (it == other.extents_.end()) break;
                const std::int64_t stop = std::min(end, it->first + it->second.Size);
                if (stop > at &&
                    !Equal(extent, at - offset, &it->second, at - it->first, stop - at))
                    return false;
                at = std::max(at, stop);
            }
        }
        return true;
    }

    // count bytes of a from aFrom against those of b from bFrom (0x00
    // throughout when b is none).
    static bool Equal(const Extent& a, std::int64_t aFrom, const Extent* b, std::int64_t bFrom,
                      std::int64_t count) {
        if (count <= 0) return true;
        if (a.Bytes.empty() && (b == nullptr || b->Bytes.empty()))
            return a.Value == (b == nullptr ? 0 : b->Value);
        for (std::int64_t i = 0; i < count; ++i)
            if (a.At(aFrom + i) != (b == nullptr ? 0 : b->At(bFrom + i))) return false;
        return true;
    }

    std::int64_t size_ = 0;
    std::map<std::int64_t, Extent> extents_;  // disjoint, by first offset
};

using SparseImage = MemoryWrites<SparseExtents>;

static_assert(BufferedInput<MemoryInput> && BufferedInput<ChunkedInput>);
static_assert(PositionedOutput<MemoryImage> && SequentialOutput<MemoryImage>);
static_assert(PositionedOutput<SparseImage> && SequentialOutput<SparseImage>);
