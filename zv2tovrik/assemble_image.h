// Assembly of a Zolvane block file into a Tovrik image, laid out by the image
// rules: every block's data at its address minus the base address, gaps left
// as 0x00, 0xFF up to the next multiple of 64 KiB and, with an alignator
// file, on up to the alignator's first address.
//
// Written over any BufferedInput and PositionedOutput image (FileReader and
// ImageBuffer in the program, memory streams in the tests), so the program
// and its tests run the same code. Every block, whatever its size and order,
// takes the same path: read, verified when asked, folded into the layout and
// written at its offset. Every failure is a thrown Failure: the input's and
// the image's own, and the block errors BadMarker and BelowBase. The image's
// writes may point into the input's buffer until they are flushed, which
// happens before the input reads again.
#pragma once

#include <algorithm>
#include <cstdint>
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

// Counts a block whose checksums fail in warnings.
inline void VerifyBlock(const BlockHeader& header, std::span<const std::uint8_t> data,
                        FlashWarnings& warnings) {
    if (DataChecksum(data) != header[4] && warnings.BadData++ == 0)
        warnings.FirstBadData = BlockAddress(header);
    if (HeaderChecksum(header) != header[8] && warnings.BadHeader++ == 0)
        warnings.FirstBadHeader = BlockAddress(header);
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
        if (warnings) VerifyBlock(block.Header, block.Data, *warnings);
        const std::optional<std::int64_t> offset = PlaceBlock(layout, block.Header, block.Data);
        if (!offset) {
            flush();
            throw Failure{BlockBelowBase{BlockAddress(block.Header),
                                         static_cast<std::uint32_t>(layout.Summary.BaseAddress)},
                          input.Name()};
        }
        image.WriteAt(*offset, block.Data);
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
