#include "block_header.h"

bool IsBlockHeader(const BlockHeader& header) { return header[0] == BlockMarker; }

std::uint32_t BlockAddress(const BlockHeader& header) {
    return std::uint32_t{header[1]} << 16 | std::uint32_t{header[2]} << 8 | header[3];
}

std::uint32_t BlockLength(const BlockHeader& header) {
    return std::uint32_t{header[6]} << 8 | header[7];
}

std::uint8_t DataChecksum(std::span<const std::uint8_t> data) {
    unsigned sum = 0;
    for (std::uint8_t byte : data) sum += byte;
    return static_cast<std::uint8_t>(0u - sum);
}

std::uint8_t HeaderChecksum(const BlockHeader& header) {
    unsigned sum = 0;
    for (std::size_t i = 1; i <= 7; ++i) sum += header[i];
    return static_cast<std::uint8_t>(~sum);
}

BlockHeader EncodeBlockHeader(std::uint32_t address, std::span<const std::uint8_t> data) {
    // The length field is 24 bits wide; a caller never passes more than that.
    const auto length = static_cast<std::uint32_t>(data.size());
    BlockHeader header{};
    header[0] = BlockMarker;
    header[1] = static_cast<std::uint8_t>(address >> 16);
    header[2] = static_cast<std::uint8_t>(address >> 8);
    header[3] = static_cast<std::uint8_t>(address);
    header[4] = DataChecksum(data);
    header[5] = static_cast<std::uint8_t>(length >> 16);
    header[6] = static_cast<std::uint8_t>(length >> 8);
    header[7] = static_cast<std::uint8_t>(length);
    header[8] = HeaderChecksum(header);
    return header;
}
