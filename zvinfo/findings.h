// What zvinfo's check finds in a block file, and in an MCU file with its
// alignator: plain values that the check gathers and the report formats. Its
// size is independent of the number of blocks.
#pragma once

#include <cstdint>
#include <optional>

#include "blockfile/block_reader.h"
#include "blockfile/image_rules.h"

// What the check notes of one whole block.
struct BlockNotes {
    bool DataOk = true;
    bool HeaderOk = true;
    bool OutOfOrder = false;  // below the address of the block before
    bool BelowBase = false;   // below the first block's address
};

struct FileCheck {
    std::uint64_t Blocks = 0;  // whole blocks
    std::uint64_t BadData = 0;
    std::uint64_t BadHeader = 0;
    std::uint64_t OutOfOrder = 0;
    std::uint64_t BelowBase = 0;
    std::uint32_t LastAddress = 0;
    ImageLayout Layout;
    // The address in the file's first 9 bytes, which zv2tovrik aligns an
    // image to when this file is its alignator; none in a shorter file.
    std::optional<std::uint32_t> FirstAddress;
    // How reading ended: EndOfFile after a whole last block, or at the block
    // that is not whole.
    BlockRead Stop;
};

// A file that ends before any block: an empty one. The formats allow it,
// but nothing would be flashed of it.
inline bool HoldsNoBlock(const FileCheck& check) {
    return check.Blocks == 0 && check.Stop.Status == BlockStatus::EndOfFile;
}

// Bad checksums, one for each that fails, blocks below the base (zv2tovrik
// refuses them), a file that stops at a block that is not whole, and a file
// that holds no block.
inline std::uint64_t ProblemCount(const FileCheck& check) {
    return check.BadData + check.BadHeader + check.BelowBase +
           (check.Stop.Status == BlockStatus::EndOfFile ? 0 : 1) + (HoldsNoBlock(check) ? 1 : 0);
}

// What zv2tovrik makes of an MCU file with its alignator.
struct PairCheck {
    // The alignator's first block address; none when it holds fewer than 9
    // bytes, and zv2tovrik then fails.
    std::optional<std::uint32_t> AlignatorAddress;
    // 0xFF bytes the alignator adds to the MCU file's image, and the
    // image's length with them.
    std::int64_t AlignmentFill = 0;
    std::int64_t AlignedLength = 0;
    // The last flash address of MCU data when it reaches the alignator's
    // first address or beyond.
    std::optional<std::int64_t> OverlapUpTo;
    bool McuRefused = false;     // zv2tovrik makes no image of the MCU file
    std::uint64_t Problems = 0;  // of the pair itself
};
