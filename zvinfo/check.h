// What zvinfo finds in one block file, gathered in one pass as the blocks are
// read: both checksums of each block, the order of the blocks, the image
// rules of zv2tovrik, and the addresses covered; and what the pair of an MCU
// file and its alignator makes.
#pragma once

#include <cstdint>

#include "block_reader.h"
#include "coverage.h"
#include "findings.h"

// Notes a whole block in check and coverage.
BlockNotes CheckBlock(FileCheck& check, AddressCoverage& coverage, const BlockRead& block);

// Reads input from its position to its end, or to the first block that is
// not whole. Each whole block is handed on as it is read, with its place
// among the blocks from 0: eachBlock(index, block, notes).
template <class Input, class EachBlock>
FileCheck CheckBlocks(Input& input, AddressCoverage& coverage, EachBlock&& eachBlock) {
    FileCheck check;
    for (;;) {
        BlockRead block = ReadBlock(input, [] {});
        if (block.FileOffset == 0 && block.Status != BlockStatus::EndsInHeader &&
            block.Status != BlockStatus::EndOfFile)
            check.FirstAddress = BlockAddress(block.Header);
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
