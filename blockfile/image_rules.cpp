#include "blockfile/image_rules.h"

#include <algorithm>

std::int64_t TailFillLength(std::int64_t imageLength) {
    // An end of 70000 is 4464 past a multiple and needs 61072 more to reach 131072.
    const std::int64_t rest = imageLength % FillPiece;
    return rest == 0 ? 0 : FillPiece - rest;
}

std::int64_t ImageLength(const ImageLayout& layout, std::optional<std::uint32_t> alignatorAddress) {
    const std::int64_t filled = layout.DataEnd + TailFillLength(layout.DataEnd);
    if (!alignatorAddress || layout.Summary.BaseAddress == NoBaseAddress) return filled;
    // An alignator address inside the fill, or below the base, leaves the filled length unchanged.
    return std::max(filled, std::int64_t{*alignatorAddress} - layout.Summary.BaseAddress);
}

std::optional<std::uint32_t> AlignatorFirstAddress(std::span<const std::uint8_t> fileStart) {
    if (fileStart.size() < BlockHeaderSize) return std::nullopt;
    return BlockAddress(fileStart.data());
}

std::optional<std::int64_t> OverlapWithAlignator(const ImageLayout& layout,
                                                 std::uint32_t alignatorAddress) {
    const std::int64_t dataEnd = layout.Summary.BaseAddress + layout.DataEnd;
    if (layout.Summary.BaseAddress == NoBaseAddress || layout.DataEnd == 0 ||
        dataEnd <= alignatorAddress)
        return std::nullopt;
    return dataEnd - 1;
}
