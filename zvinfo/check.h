// What zvinfo finds in one block file, gathered in one pass as the blocks are
// read: both checksums of each block, the order of the blocks, the image
// rules of zv2tovrik, and the addresses covered. Its size is independent of
// the number of blocks.
#pragma once

#include <cstdint>
#include <optional>

#include "block_reader.h"
#include "coverage.h"
#include "image_rules.h"
#include "report.h"

struct FileCheck {
    std::uint64_t Blocks = 0;  // whole blocks
    std::uint64_t BadData = 0;
    std::uint64_t BadHeader = 0;
    std::uint64_t OutOfOrder = 0;  // below the address of the block before
    std::uint64_t BelowBase = 0;   // below the first block's address
    std::uint32_t LastAddress = 0;
    ImageLayout Layout;
    // The address in the file's first 9 bytes, which zv2tovrik aligns an
    // image to when this file is its alignator; none in a shorter file.
    std::optional<std::uint32_t> FirstAddress;
    // How reading ended: EndOfFile after a whole last block, or at the block
    // that is not whole.
    BlockRead Stop;
};

// Notes a whole block, its row written to the report.
void CheckBlock(FileCheck& check, AddressCoverage& coverage, const BlockRead& block,
                ReportOut& report);

// Reads input from its position to its end, or to the first block that is
// not whole, with a row in the report for each block.
template <class Input>
FileCheck CheckBlocks(Input& input, AddressCoverage& coverage, ReportOut& report) {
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
        CheckBlock(check, coverage, block, report);
    }
}

// Bad checksums, one for each that fails, blocks below the base (zv2tovrik
// refuses them), and a file that stops at a block that is not whole.
std::uint64_t ProblemCount(const FileCheck& check);
