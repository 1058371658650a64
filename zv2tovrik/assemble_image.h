// Assembly of a Zolvane block file into a Tovrik image, laid out by the image
// rules: every block's data at its address minus the base address, gaps left
// as 0x00, 0xFF up to the next multiple of 64 KiB and, with an alignator
// file, on up to the alignator's first address.
//
// Written over any input with Position, Size, Buffered, Fill and Consume and
// any image with WriteAt and Flush (FileReader and FileWriter in the
// program, memory streams in the tests), so the program and its tests run
// the same code. The image's writes point into the input's buffer until
// they are flushed, which happens before the input reads again.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "block_reader.h"
#include "image_rules.h"
#include "stream_failure.h"

// Why the assembly stopped at a block.
struct BlockError {
    enum class Kind { BadMarker, BelowBase } Why;
    std::uint32_t Address = 0;      // of the block below the base
    std::int32_t BaseAddress = -1;  // the first block's address
};

using AssemblyResult = std::variant<ImageSummary, BlockError>;

// The first block address of an alignator file, from its first header; its
// marker is not looked at. ReadFailed when it holds fewer than 9 bytes.
template <class Alignator>
std::uint32_t AlignatorAddress(Alignator& alignator) {
    if (alignator.Size() < static_cast<std::int64_t>(BlockHeaderSize) ||
        !alignator.Fill(BlockHeaderSize))
        throw StreamFailure{StreamFailureKind::ReadFailed, {}};
    BlockHeader first{};
    std::copy_n(alignator.Buffered().begin(), BlockHeaderSize, first.begin());
    return BlockAddress(first);
}

// input is fresh, the image empty; fill holds 64 KiB of 0xFF. alignatorAddress
// is called only when alignatorName is not empty, after the tail fill.
// Failures raise StreamFailure.
template <class Input, class Image, class AlignatorAddressOf>
AssemblyResult AssembleImage(Input& input, Image& image, std::span<const std::uint8_t> fill,
                             const std::string& alignatorName,
                             AlignatorAddressOf alignatorAddress) {
    auto write = [&](std::int64_t offset, std::span<const std::uint8_t> bytes) {
        if (!image.WriteAt(offset, bytes)) throw StreamFailure{StreamFailureKind::WriteFailed, {}};
    };
    auto flush = [&] {
        if (!image.Flush()) throw StreamFailure{StreamFailureKind::WriteFailed, {}};
    };
    ImageLayout layout;
    for (;;) {
        const BlockRead block = ReadBlock(input, flush);
        if (block.Status == BlockStatus::EndOfFile) break;
        if (block.Status == BlockStatus::BadMarker) {
            flush();
            return BlockError{BlockError::Kind::BadMarker};
        }
        if (block.Status != BlockStatus::Whole) {
            flush();  // the image keeps what was placed before
            throw StreamFailure{StreamFailureKind::ReadFailed, {}};
        }
        const std::optional<std::int64_t> offset = PlaceBlock(layout, block.Header, block.Data);
        if (!offset) {
            flush();
            return BlockError{BlockError::Kind::BelowBase, BlockAddress(block.Header),
                              layout.Summary.BaseAddress};
        }
        write(*offset, block.Data);
    }

    // Both fills start at the highest end of placed data, so no placed byte
    // is overwritten whatever order the blocks came in.
    std::int64_t end = layout.DataEnd;
    auto fillUpTo = [&](std::int64_t target) {
        for (; end < target; end += std::min(FillPiece, target - end))
            write(end, fill.first(static_cast<std::size_t>(std::min(FillPiece, target - end))));
    };
    fillUpTo(ImageLength(layout));
    flush();  // written before the alignator is read, which may fail
    if (!alignatorName.empty()) fillUpTo(ImageLength(layout, alignatorAddress(alignatorName)));
    flush();
    // GCC 12 takes the copy of the variant's storage, sized for a BlockError,
    // for a read of bytes an ImageSummary leaves unset.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
    return layout.Summary;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
}
