// What zvinfo finds in one block file, gathered in one pass as the blocks are
// read: both checksums of each block, the order of the blocks, the image
// rules of zv2tovrik, and the addresses covered; and what the pair of an MCU
// file and its alignator makes.
#pragma once

#include <cstdint>

#include "blockfile/block_reader.h"
#include "zvinfo/coverage.h"
#include "zvinfo/findings.h"

// Notes a whole block in check and coverage. Inline: it runs for every block.
inline BlockNotes CheckBlock(FileCheck& check, AddressCoverage& coverage, const BlockRead& block) {
    const std::uint32_t address = BlockAddress(block.Header);
    BlockNotes notes;
    notes.DataOk = DataChecksum(block.Data) == block.Header[4];
    notes.HeaderOk = HeaderChecksum(block.Header) == block.Header[8];
    notes.OutOfOrder = check.Blocks > 0 && address < check.LastAddress;
    notes.BelowBase = !PlaceBlock(check.Layout, block.Header, block.Data);
    coverage.Add(address, BlockLength(block.Header));
    check.LastAddress = address;
    ++check.Blocks;
    check.BadData += notes.DataOk ? 0 : 1;
    check.BadHeader += notes.HeaderOk ? 0 : 1;
    check.OutOfOrder += notes.OutOfOrder ? 1 : 0;
    check.BelowBase += notes.BelowBase ? 1 : 0;
    return notes;
}

// Reads input from its position to its end, or to the first block that is
// not whole. Each whole block is handed on as it is read, with its place
// among the blocks from 0: eachBlock(index, block, notes).
template <BufferedInput Input, class EachBlock>
FileCheck CheckBlocks(Input& input, AddressCoverage& coverage, EachBlock&& eachBlock) {
    FileCheck check;
    for (;;) {
        BlockRead block = ReadBlock(input, [] {});
        // A header is read whole unless fewer than 9 bytes are left.
        if (block.FileOffset == 0 && block.Status != BlockStatus::EndsInHeader &&
            block.Status != BlockStatus::EndOfFile)
            check.FirstAddress = AlignatorFirstAddress(block.Header);
        if (block.Status != BlockStatus::Whole) {
            check.Stop = block;
            return check;
        }
        const std::uint64_t index = check.Blocks;
        const BlockNotes notes = CheckBlock(check, coverage, block);
        eachBlock(index, block, notes);
    }
}

// The MCU file's image laid out up to the alignator's first address.
PairCheck CheckPair(const FileCheck& mcu, const FileCheck& alignator);
