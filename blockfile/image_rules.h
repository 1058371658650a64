// The rules by which zv2tovrik lays blocks out in a Tovrik image, folded over
// the blocks as they are read: zv2tovrik places bytes by them, zvinfo tells
// from them what zv2tovrik would make of a file.
//
// The base address is the first block's; every block's data goes at its
// address minus the base. After the highest end of placed data the image is
// filled with 0xFF to the next multiple of 64 KiB and, with an alignator
// file, on up to the alignator's first address.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

#include "block/block_header.h"

inline constexpr std::int64_t FillPiece = 65536;

// The base address while no block has been read.
inline constexpr std::int32_t NoBaseAddress = -1;
// The language letter while no PPM pack lies at the base ('@').
inline constexpr std::uint8_t NoLanguageLetter = 0x40;

// What naming the image needs.
struct ImageSummary {
    std::int32_t BaseAddress = NoBaseAddress;
    bool IsPpm = false;  // a block at the base begins a PPM pack
    std::uint8_t LanguageLetter = NoLanguageLetter;
};

struct ImageLayout {
    ImageSummary Summary;
    // The highest end of placed data, as an offset in the image.
    std::int64_t DataEnd = 0;
    std::uint64_t Blocks = 0;  // blocks folded in
    // The first block below the base, which zv2tovrik refuses: its place
    // among the blocks, from 0, and its address.
    std::optional<std::uint64_t> FirstBelowBase;
    std::uint32_t FirstBelowBaseAddress = 0;
};

// A language pack starts with "PPM"; its letter is data byte 40.
inline bool IsPpmPack(std::span<const std::uint8_t> data) {
    return data.size() > 40 && data[0] == 'P' && data[1] == 'P' && data[2] == 'M';
}

// Bytes of 0xFF that take an image of the given length to the next multiple
// of 64 KiB.
std::int64_t TailFillLength(std::int64_t imageLength);

// Folds in the next block (its header and at least its first 41 data bytes,
// where it has them) and returns where its data goes in the image; none when
// it lies below the base. Inline: it runs for every block.
inline std::optional<std::int64_t> PlaceBlock(ImageLayout& layout, const BlockHeader& header,
                                              std::span<const std::uint8_t> data) {
    const std::uint64_t index = layout.Blocks++;
    const std::uint32_t address = BlockAddress(header);
    ImageSummary& summary = layout.Summary;
    if (summary.BaseAddress == NoBaseAddress)
        summary.BaseAddress = static_cast<std::int32_t>(address);
    if (static_cast<std::int32_t>(address) < summary.BaseAddress) {
        if (!layout.FirstBelowBase) {
            layout.FirstBelowBase = index;
            layout.FirstBelowBaseAddress = address;
        }
        return std::nullopt;
    }
    const std::int64_t offset = std::int64_t{address} - summary.BaseAddress;
    // The last pack at the base gives the letter.
    if (offset == 0 && IsPpmPack(data)) {
        summary.IsPpm = true;
        summary.LanguageLetter = data[40];
    }
    const std::uint32_t length = BlockLength(header);
    if (length > 0) layout.DataEnd = std::max(layout.DataEnd, offset + length);
    return offset;
}

// The image's length: the highest end of data with its tail fill, and with
// an alignator up to the alignator's first address. An image without blocks
// stays empty.
std::int64_t ImageLength(const ImageLayout& layout,
                         std::optional<std::uint32_t> alignatorAddress = std::nullopt);

// An alignator file's first address, which the image is filled up to: the
// address of the header in the file's first 9 bytes (fileStart), whatever its
// marker and checksums; none when the file holds fewer than 9 bytes.
std::optional<std::uint32_t> AlignatorFirstAddress(std::span<const std::uint8_t> fileStart);

// The last flash address of placed data when the data reach an alignator's
// first address or beyond, so that the two would overlap in flash; none
// otherwise.
std::optional<std::int64_t> OverlapWithAlignator(const ImageLayout& layout,
                                                 std::uint32_t alignatorAddress);
