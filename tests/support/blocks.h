// Block files built in memory, for feeding the converters in tests.
#pragma once

#include <cstdint>
#include <vector>

#include "block_header.h"

struct TestBlock {
    std::uint32_t Address;
    std::vector<std::uint8_t> Data;
};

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
