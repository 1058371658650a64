#include "image_rules.h"

#include <algorithm>

bool IsPpmPack(std::span<const std::uint8_t> data) {
    return data.size() > 40 && data[0] == 'P' && data[1] == 'P' && data[2] == 'M';
}

std::int64_t TailFillLength(std::int64_t imageLength) {
    const std::int64_t rest = imageLength % FillPiece;
    return rest == 0 ? 0 : FillPiece - rest;
}

std::optional<std::int64_t> PlaceBlock(ImageLayout& layout, const BlockHeader& header,
                                       std::span<const std::uint8_t> data) {
    const std::uint64_t index = layout.Blocks++;
    const std::uint32_t address = BlockAddress(header);
    ImageSummary& summary = layout.Summary;
    if (summary.BaseAddress == -1) summary.BaseAddress = static_cast<std::int32_t>(address);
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

std::int64_t ImageLength(const ImageLayout& layout, std::optional<std::uint32_t> alignatorAddress) {
    const std::int64_t filled = layout.DataEnd + TailFillLength(layout.DataEnd);
    if (!alignatorAddress || layout.Summary.BaseAddress == -1) return filled;
    return std::max(filled, std::int64_t{*alignatorAddress} - layout.Summary.BaseAddress);
}
