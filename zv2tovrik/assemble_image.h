// Assembly of a Zolvane block file into a Tovrik image, laid out by the image
// rules: every block's data at its address minus the base address, gaps left
// as 0x00, 0xFF up to the next multiple of 64 KiB and, with an alignator
// file, on up to the alignator's first address.
//
// Written over any BufferedInput and PositionedOutput image (FileReader and
// FileWriter in the program, memory streams in the tests), so the program
// and its tests run the same code. Every failure is a thrown Failure: the input's and the
// image's own, and the block errors BadMarker and BelowBase. The image's
// writes point into the input's buffer until they are flushed, which happens
// before the input reads again.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "block/streams.h"
#include "blockfile/block_reader.h"
#include "blockfile/block_stop.h"
#include "blockfile/image_rules.h"
#include "failure/failure.h"

// What makes an image unsafe to flash, which zv2tovrik writes all the same:
// blocks whose checksums fail, and an alignator that begins inside the data.
struct FlashWarnings {
    std::uint64_t BadData = 0;       // blocks whose data checksum fails
    std::uint32_t FirstBadData = 0;  // the address of the first of them
    std::uint64_t BadHeader = 0;     // blocks whose header checksum fails
    std::uint32_t FirstBadHeader = 0;
    std::uint32_t AlignatorAddress = 0;
    // The last address of data when it reaches the alignator's first address.
    std::optional<std::int64_t> OverlapUpTo;
};

// The first block address of an alignator file, from its first header; its
// marker is not looked at. ReadFailed when it holds fewer than 9 bytes.
template <BufferedInput Alignator>
std::uint32_t AlignatorAddress(Alignator& alignator) {
    if (alignator.Size() < static_cast<std::int64_t>(BlockHeaderSize)) {
        BlockRead cut;
        cut.Status = BlockStatus::EndsInHeader;
        cut.BytesPresent = alignator.Size();
        throw Failure(FailureKind::ReadFailed, alignator.Name()).WithDetail(StopDetail(cut));
    }
    alignator.Fill(BlockHeaderSize);
    return *AlignatorFirstAddress(alignator.Buffered());
}

// True when data at offset lies above end, the end of the data before it, by
// at most TinyBlockData bytes: where one 16-byte move of zeros from end
// leaves no byte between them unwritten.
inline bool FollowsOn(std::int64_t offset, std::int64_t end) {
    return static_cast<std::uint64_t>(offset - end) <= TinyBlockData;
}

// Places the tiny blocks from at on straight into the image's room, as long
// as each starts no later than last (so that TinyBlockData bytes of its data
// can be read), holds 1 to TinyBlockData bytes of data, lies above the data
// before it by at most TinyBlockData bytes, fits in the room and, when
// Verify, has both checksums right. Returns where it stopped: any other
// block goes the general way. Each block is two fixed-size moves, zeros
// from the end of the data before it and then its data, whose bytes past
// its length the next block's zeros cover or the room's end leaves out; the
// image and the layout are told once, at the end. No tiny block starts a
// language pack, whose letter lies at data byte 40.
template <bool Verify, PositionedOutput Image>
const std::uint8_t* PlaceTinyRun(const std::uint8_t* at, const std::uint8_t* last, Image& image,
                                 ImageLayout& layout) {
    const OutputRoom room = image.Room();
    // Where in the room a block's address lands: the address less first.
    const std::int64_t first = room.From + layout.Summary.BaseAddress;  // a block came before
    constexpr std::size_t MostInput = BlockHeaderSize + TinyBlockData;
    constexpr std::size_t MostRoom = 2 * TinyBlockData;
    std::size_t end = 0;  // of the data placed, in the room
    std::uint64_t blocks = 0;
    for (;;) {
        // So many blocks that each surely starts no later than last and
        // moves its bytes inside the room: a block takes at most MostInput
        // bytes of the input and reaches at most MostRoom bytes past the end
        // before it. The blocks are counted down, not checked against both.
        const std::size_t count =
            std::min(at > last ? 0 : static_cast<std::size_t>(last - at) / MostInput + 1,
                     (room.Size - end) / MostRoom);
        std::size_t left = count;
        for (; left > 0; --left) {
            // The header read where it lies.
            const std::uint32_t length = BlockLength(at);
            const auto offset = static_cast<std::size_t>(std::int64_t{BlockAddress(at)} - first);
            const std::uint8_t* const data = at + BlockHeaderSize;
            // A branch for the block's fields and one for its sums, not one a
            // check: the sums are taken of a tiny block only.
            if (unsigned{!IsBlockHeader(at)} | unsigned{length - 1 >= TinyBlockData} |
                unsigned{
                    !FollowsOn(static_cast<std::int64_t>(offset), static_cast<std::int64_t>(end))})
                break;
            if constexpr (Verify)
                if (unsigned{DataChecksumOfTiny(data, length) != at[4]} |
                    unsigned{HeaderChecksum(at) != at[8]})
                    break;
            std::uint8_t moved[TinyBlockData];
            std::memcpy(moved, data, TinyBlockData);
            std::memset(room.At + end, 0, TinyBlockData);
            std::memcpy(room.At + offset, moved, TinyBlockData);
            end = offset + length;
            at = data + length;
        }
        blocks += count - left;
        if (count == 0 || left > 0) break;
    }
    if (blocks > 0) {
        const std::int64_t taken = room.From + static_cast<std::int64_t>(end);
        image.Take(taken);
        layout.Blocks += blocks;
        layout.DataEnd = std::max(layout.DataEnd, taken);
    }
    return at;
}

// The first block address of the alignator file, read when it is called;
// empty when there is no alignator.
using AlignatorAddressRead = std::function<std::uint32_t()>;

// input is fresh, the image empty; fill holds 64 KiB of 0xFF.
// alignatorAddress, when there is one, is called once, after the tail fill.
// The image keeps what was placed before a failure. Given warnings, the
// blocks' checksums are verified and what makes the image unsafe to flash is
// noted there.
template <BufferedInput Input, PositionedOutput Image>
ImageSummary AssembleImage(Input& input, Image& image, std::span<const std::uint8_t> fill,
                           const AlignatorAddressRead& alignatorAddress,
                           FlashWarnings* warnings = nullptr) {
    auto flush = [&] { image.Flush(); };
    ImageLayout layout;
    // Verifies a whole block's checksums when asked, folds it into the
    // layout and writes its data. tiny: 1 to TinyBlockData bytes of data, with
    // that many readable from its start. Always inline, as the writes it
    // makes: it is called for every block from two places.
    auto place = [&](const BlockHeader& header, std::span<const std::uint8_t> data, bool tiny)
        __attribute__((always_inline)) {
        if (warnings) {
            const std::uint8_t sum =
                tiny ? DataChecksumOfTiny(data.data(), data.size()) : DataChecksum(data);
            if (sum != header[4] && warnings->BadData++ == 0)
                warnings->FirstBadData = BlockAddress(header);
            if (HeaderChecksum(header) != header[8] && warnings->BadHeader++ == 0)
                warnings->FirstBadHeader = BlockAddress(header);
        }
        const std::optional<std::int64_t> offset = PlaceBlock(layout, header, data);
        if (!offset) {
            flush();
            throw Failure{BlockBelowBase{BlockAddress(header),
                                         static_cast<std::uint32_t>(layout.Summary.BaseAddress)},
                          input.Name()};
        }
        image.WriteAt(*offset, data);
    };
    for (;;) {
        const BlockRead block = ReadBlock(input, flush);
        if (block.Status == BlockStatus::EndOfFile) break;
        if (block.Status != BlockStatus::Whole) {
            flush();
            const FailureKind kind = block.Status == BlockStatus::BadMarker
                                         ? FailureKind::BadMarker
                                         : FailureKind::ReadFailed;
            throw Failure(kind, input.Name()).WithDetail(StopDetail(block));
        }
        place(block.Header, block.Data, false);
        // The tiny blocks after a tiny one, as long as each lies whole in the
        // buffer with room to read TinyBlockData bytes of data, are taken
        // straight from it: with a byte or two of data, reading a block the
        // general way costs more than placing it. Most go into the image's
        // room by PlaceTinyRun, the rest one by one; any other block, or the
        // buffer's last bytes, go the general way.
        const std::span<const std::uint8_t> buffered = input.Buffered();
        const std::size_t reach = BlockHeaderSize + TinyBlockData;
        if (block.Data.size() - 1 >= TinyBlockData || buffered.size() < reach) continue;
        // Walked with a pointer of its own and consumed at the end: a block
        // that fails to be placed ends the run, wherever the input stands.
        const std::uint8_t* const first = buffered.data();
        const std::uint8_t* const last = first + buffered.size() - reach;
        const std::uint8_t* at = first;
        while (at <= last) {
            const std::uint32_t length = BlockLength(at);
            if (!IsBlockHeader(at) || length - 1 >= TinyBlockData) break;
            // A tiny block: into the room with those after it when it follows
            // on from the data (the room begins there), or, where the room
            // takes none, placed alone.
            if (FollowsOn(std::int64_t{BlockAddress(at)} - layout.Summary.BaseAddress,
                          layout.DataEnd)) {
                const std::uint8_t* const placed =
                    warnings ? PlaceTinyRun<true>(at, last, image, layout)
                             : PlaceTinyRun<false>(at, last, image, layout);
                if (placed != at) {
                    at = placed;
                    continue;
                }
            }
            BlockHeader header;
            std::copy_n(at, BlockHeaderSize, header.begin());
            place(header, {at + BlockHeaderSize, length}, true);
            at += BlockHeaderSize + length;
        }
        input.Consume(static_cast<std::size_t>(at - first));
    }

    // Both fills start at the highest end of placed data, so no placed byte
    // is overwritten whatever order the blocks came in.
    std::int64_t end = layout.DataEnd;
    auto fillUpTo = [&](std::int64_t target) {
        for (; end < target; end += std::min(FillPiece, target - end))
            image.WriteAt(end,
                          fill.first(static_cast<std::size_t>(std::min(FillPiece, target - end))));
    };
    fillUpTo(ImageLength(layout));
    flush();  // written before the alignator is read, which may fail
    if (alignatorAddress) {
        const std::uint32_t address = alignatorAddress();
        if (warnings) {
            warnings->AlignatorAddress = address;
            warnings->OverlapUpTo = OverlapWithAlignator(layout, address);
        }
        fillUpTo(ImageLength(layout, address));
    }
    flush();
    return layout.Summary;
}
