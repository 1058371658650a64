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

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "block/streams.h"
#include "blockfile/block_reader.h"
#include "blockfile/image_rules.h"
#include "failure/failure.h"

// The first block address of an alignator file, from its first header; its
// marker is not looked at. ReadFailed when it holds fewer than 9 bytes.
template <BufferedInput Alignator>
std::uint32_t AlignatorAddress(Alignator& alignator) {
    if (alignator.Size() < static_cast<std::int64_t>(BlockHeaderSize))
        throw Failure{FailureKind::ReadFailed, alignator.Name()};
    alignator.Fill(BlockHeaderSize);
    BlockHeader first{};
    std::copy_n(alignator.Buffered().begin(), BlockHeaderSize, first.begin());
    return BlockAddress(first);
}

// The first block address of the alignator file, read when it is called;
// empty when there is no alignator.
using AlignatorAddressRead = std::function<std::uint32_t()>;

// input is fresh, the image empty; fill holds 64 KiB of 0xFF.
// alignatorAddress, when there is one, is called once, after the tail fill.
// The image keeps what was placed before a failure.
template <BufferedInput Input, PositionedOutput Image>
ImageSummary AssembleImage(Input& input, Image& image, std::span<const std::uint8_t> fill,
                           const AlignatorAddressRead& alignatorAddress) {
    auto flush = [&] { image.Flush(); };
    ImageLayout layout;
    for (;;) {
        const BlockRead block = ReadBlock(input, flush);
        if (block.Status == BlockStatus::EndOfFile) break;
        if (block.Status == BlockStatus::BadMarker) {
            flush();
            throw Failure{FailureKind::BadMarker, input.Name()};
        }
        if (block.Status != BlockStatus::Whole) {
            flush();
            throw Failure{FailureKind::ReadFailed, input.Name()};
        }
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
    if (alignatorAddress) fillUpTo(ImageLength(layout, alignatorAddress()));
    flush();
    return layout.Summary;
}
