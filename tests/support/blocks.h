// Block files built in memory, for feeding the converters in tests.
#pragma once

#include <cstdint>
#include <vector>

#include "block/block_header.h"

struct TestBlock {
    std::uint32_t Address;
    std::vector<std::uint8_t> Data;
};

// data made the start of a PPM language pack: "PPM" in its first three bytes
// and the language letter at byte 40, where data reaches that far.
inline std::vector<std::uint8_t> AsPpmPack(std::vector<std::uint8_t> data, std::uint8_t letter) {
    for (std::size_t i = 0; i < 3 && i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>("PPM"[i]);
    if (data.size() > 40) data[40] = letter;
    return data;
}

// The blocks one after another, each behind a correctly encoded header.
inline std::vector<std::uint8_t> BlockFile(const std::vector<TestBlock>& blocks) {
    std::vector<std::uint8_t> file;
    for (const TestBlock& block : blocks) {
        const BlockHeader header = EncodeBlockHeader(block.Address, block.Data);
        file.insert(file.end(), header.begin(), header.end());
        file.insert(file.end(), block.Data.begin(), block.Data.end());
    }
    return file;
}

// The block file that image makes from start on: pieces of 8192 bytes, each
// behind its header.
inline std::vector<std::uint8_t> BlocksOf(const std::vector<std::uint8_t>& image,
                                          std::uint32_t start) {
    std::vector<TestBlock> blocks;
    for (std::size_t at = 0; at < image.size(); at += 8192)
        blocks.push_back(
            {start + static_cast<std::uint32_t>(at),
             std::vector<std::uint8_t>(image.begin() + static_cast<std::ptrdiff_t>(at),
                                       image.begin() + static_cast<std::ptrdiff_t>(at + 8192))});
    return BlockFile(blocks);
}
