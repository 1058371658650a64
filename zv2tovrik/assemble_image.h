// Assembly of a Zolvane block file into a Tovrik image: every block's data at
// its address minus the base address (the first block's), gaps left as 0x00,
// 0xFF up to the next multiple of 64 KiB and, with an alignator file, on up to
// the alignator's first address.
//
// Written over any stream with Position, Size, Seek, ReadBuffer and
// WriteBuffer (FileStream in the program, memory streams in the tests), so the
// program and its tests run the same code.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <variant>

#include "block_header.h"

inline constexpr std::size_t DataBufferSize = 66000;
inline constexpr std::int64_t FillPiece = 65536;

struct ImageSummary {
    std::int32_t BaseAddress = -1;  // -1 while no block has been read
    bool IsPpm = false;
    std::uint8_t LanguageLetter = 0x40;
};

// Why the assembly stopped at a block; the message is shown as it stands.
struct BlockError {
    std::string Message;
};

using AssemblyResult = std::variant<ImageSummary, BlockError>;

// A language pack starts with "PPM"; its letter is data byte 40.
inline bool IsPpmPack(std::span<const std::uint8_t> data) {
    return data.size() > 40 && data[0] == 'P' && data[1] == 'P' && data[2] == 'M';
}

// Bytes of 0xFF that take an image of the given length to the next multiple of 64 KiB.
inline std::int64_t TailFillLength(std::int64_t imageLength) {
    const std::int64_t rest = imageLength % FillPiece;
    return rest == 0 ? 0 : FillPiece - rest;
}

std::string BlockBelowBaseMessage(std::uint32_t address, std::int32_t baseAddress);

// Reads the next block: its header, then its data into the start of buffer.
// Raises the read error when the input ends inside either. Returns false, with
// nothing read past the header, when the header's marker is wrong.
template <class Input>
bool ReadBlock(Input& input, BlockHeader& header, std::span<std::uint8_t> buffer) {
    input.ReadBuffer(header.data(), header.size());
    if (!IsBlockHeader(header)) return false;
    input.ReadBuffer(buffer.data(), BlockLength(header));
    return true;
}

// input and image are fresh streams at position 0; buffer holds at least
// 65536 bytes. openAlignator(name) opens the alignator file for reading and is
// called only when alignatorName is not empty. Stream errors propagate.
template <class Input, class Image, class OpenFn>
AssemblyResult AssembleImage(Input& input, Image& image, std::span<std::uint8_t> buffer,
                             const std::string& alignatorName, OpenFn openAlignator) {
    ImageSummary summary;
    // The highest end of all placed data: both fills start there, so no
    // placed byte is overwritten whatever order the blocks come in.
    std::int64_t dataEnd = 0;
    BlockHeader header{};
    while (input.Position() < input.Size()) {
        if (!ReadBlock(input, header, buffer)) return BlockError{"Error: Block error.\n\n"};
        const std::uint32_t address = BlockAddress(header);
        const std::uint32_t length = BlockLength(header);
        if (summary.BaseAddress == -1) summary.BaseAddress = static_cast<std::int32_t>(address);
        if (static_cast<std::int32_t>(address) < summary.BaseAddress)
            return BlockError{BlockBelowBaseMessage(address, summary.BaseAddress)};
        const std::int64_t offset = std::int64_t{address} - summary.BaseAddress;
        const std::span<const std::uint8_t> data = buffer.first(length);
        if (offset == 0 && IsPpmPack(data)) {
            summary.IsPpm = true;
            summary.LanguageLetter = data[40];
        }
        image.Seek(offset);
        image.WriteBuffer(data.data(), data.size());
        if (length > 0) dataEnd = std::max(dataEnd, offset + length);
    }

    const auto fill = buffer.first(static_cast<std::size_t>(FillPiece));
    std::memset(fill.data(), 0xFF, fill.size());
    image.Seek(dataEnd);
    image.WriteBuffer(fill.data(), static_cast<std::size_t>(TailFillLength(dataEnd)));

    if (!alignatorName.empty()) {
        BlockHeader first{};
        {
            auto alignator = openAlignator(alignatorName);
            alignator.ReadBuffer(first.data(), first.size());
        }
        // Without a block there is no base to align from.
        const std::int64_t target = summary.BaseAddress == -1
                                        ? 0
                                        : std::int64_t{BlockAddress(first)} - summary.BaseAddress;
        while (image.Position() < target) {
            const std::int64_t piece = std::min(FillPiece, target - image.Position());
            image.WriteBuffer(fill.data(), static_cast<std::size_t>(piece));
        }
    }
    return summary;
}
