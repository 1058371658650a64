// Reading the blocks of a Zolvane block file one by one, for every program
// that reads block files. Whether a block is whole is found by comparing its
// length with what the input has left, so a block cut short is told apart
// from a failing read.
//
// Written over any BufferedInput (FileReader in the programs, a memory input
// in the tests); the input's Fill throws the Failure of a read that fails.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "block/block_header.h"
#include "block/streams.h"

// The most one block takes in a file: its header and 65535 data bytes.
inline constexpr std::size_t MaxBlockSize = BlockHeaderSize + 0xFFFF;

enum class BlockStatus {
    Whole,         // header and data read
    EndOfFile,     // nothing left: the file ends right after a whole block
    BadMarker,     // a header without the 0x0B marker
    EndsInHeader,  // fewer than 9 bytes left for a header
    EndsInData,    // a whole header, but fewer data bytes than its length
};

struct BlockRead {
    BlockStatus Status = BlockStatus::EndOfFile;
    std::int64_t FileOffset = 0;  // where the header begins
    BlockHeader Header{};         // as read, unless EndsInHeader or EndOfFile
    // The data of a whole block, valid until the input reads again.
    std::span<const std::uint8_t> Data;
    // Bytes of the header (EndsInHeader) or of the data (EndsInData) present.
    std::int64_t BytesPresent = 0;
};

// Reads the next block. beforeRead() is called right before the input reads
// from its file, so that whoever still points into the input's buffer can
// finish with it. A read that fails throws the input's ReadFailed.
template <BufferedInput Input, class BeforeRead>
BlockRead ReadBlock(Input& input, BeforeRead&& beforeRead) {
    BlockRead block;
    block.FileOffset = input.Position();
    const std::int64_t left = input.Size() - block.FileOffset;
    auto fill = [&](std::size_t need) {
        if (input.Buffered().size() >= need) return;
        beforeRead();
        input.Fill(need);
    };
    if (left <= 0) return block;
    if (left < static_cast<std::int64_t>(BlockHeaderSize)) {
        block.Status = BlockStatus::EndsInHeader;
        block.BytesPresent = left;
        return block;
    }
    fill(BlockHeaderSize);
    std::copy_n(input.Buffered().begin(), BlockHeaderSize, block.Header.begin());
    if (!IsBlockHeader(block.Header)) {
        block.Status = BlockStatus::BadMarker;
        return block;
    }
    const std::uint32_t length = BlockLength(block.Header);
    const std::int64_t dataLeft = left - static_cast<std::int64_t>(BlockHeaderSize);
    if (dataLeft < length) {
        block.Status = BlockStatus::EndsInData;
        block.BytesPresent = dataLeft;
        return block;
    }
    fill(BlockHeaderSize + length);
    block.Status = BlockStatus::Whole;
    block.Data = input.Buffered().subspan(BlockHeaderSize, length);
    input.Consume(BlockHeaderSize + length);
    return block;
}
