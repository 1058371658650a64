// The image as zv2tovrik assembles it: one buffer that holds the longest
// image the format allows, into which every write is copied at once. Blocks
// of any size, in any order, are then placed by one copy each, a later block
// over an earlier one, and the whole image is written to its file afterwards
// in one go. The caller hands in the memory, zeroed and Capacity bytes long:
// the program takes it from the system in huge pages where it has them (a
// 16 MiB image then costs a few page faults instead of 4096, which would cost
// as much as the copy of the image), the tests from a vector.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <utility>

#include "block/streams.h"
#include "blockfile/image_rules.h"
#include "failure/failure.h"

class ImageBuffer {
public:
    // A block's data end at most at 0xFFFFFF + 0xFFFF, which the tail fill
    // rounds up to the next 64 KiB; an alignator's address lies lower.
    static constexpr std::int64_t Capacity = (std::int64_t{1} << 24) + FillPiece;

    // Named as the file it becomes; zeroed holds Capacity bytes of 0x00.
    ImageBuffer(std::string name, std::span<std::uint8_t> zeroed)
        : name_(std::move(name)), bytes_(zeroed.first(static_cast<std::size_t>(Capacity))) {}

    // Copies data to offset; bytes passed over read as 0x00. Beyond the
    // capacity a write fails as a full disk would.
    void WriteAt(std::int64_t offset, std::span<const std::uint8_t> data) {
        if (data.empty()) return;
        const std::int64_t end = offset + static_cast<std::int64_t>(data.size());
        if (offset < 0 || end > Capacity) throw Failure{FailureKind::WriteFailed, name_};
        std::memcpy(bytes_.data() + offset, data.data(), data.size());
        end_ = std::max(end_, end);
    }
    // Every write is copied at once: nothing is left to flush.
    void Flush() {}

    // The image up to the highest end written.
    std::span<const std::uint8_t> Bytes() const {
        return bytes_.first(static_cast<std::size_t>(end_));
    }

private:
    std::string name_;
    std::span<std::uint8_t> bytes_;
    std::int64_t end_ = 0;
};

static_assert(PositionedOutput<ImageBuffer>);
