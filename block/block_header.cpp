#include "block/block_header.h"

#include <cstddef>

std::uint8_t DataChecksumOfLong(std::span<const std::uint8_t> data) {
    // Only the sum mod 256 matters, so byte-wide lanes may wrap freely.
#if defined(__SSE2__)
    // 16 lanes take 128 bytes a turn, then 16 at a time; one PSADBW adds
    // them up at the end. The last data.size() % 16 bytes are added one by
    // one: nothing past the data is read.
    const std::uint8_t* at = data.data();
    const std::uint8_t* const end = at + data.size();
    const auto add = [](__m128i lanes, const std::uint8_t* bytes) {
        return _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)), lanes);
    };
    __m128i lanes = _mm_setzero_si128();
    for (; end - at >= 128; at += 128)
        for (std::size_t row = 0; row < 128; row += 16) lanes = add(lanes, at + row);
    for (; end - at >= 16; at += 16) lanes = add(lanes, at);
    const __m128i halves = _mm_sad_epu8(lanes, _mm_setzero_si128());
    unsigned sum = static_cast<unsigned>(_mm_cvtsi128_si32(halves) + _mm_extract_epi16(halves, 4));
    for (; at < end; ++at) sum += *at;
    return static_cast<std::uint8_t>(0u - sum);
#else
    // 32 lanes, which the compilers turn into packed byte adds where they
    // can, without widening each byte first. The lanes are then folded in
    // halves, still in wrapping byte adds, and the last data.size() % 32
    // bytes are summed one by one.
    constexpr std::size_t LaneCount = 32;
    std::uint8_t lanes[LaneCount] = {};
    const std::size_t whole = data.size() - data.size() % LaneCount;
    // Four rows of lanes a turn while four are left, then one: the loop's own
    // work is spread over 128 bytes.
    const auto add = [&](std::size_t offset, std::size_t rows) {
        for (std::size_t lane = 0; lane < LaneCount; ++lane) {
            std::uint8_t sum = lanes[lane];
            for (std::size_t row = 0; row < rows; ++row)
                sum = static_cast<std::uint8_t>(sum + data[offset + row * LaneCount + lane]);
            lanes[lane] = sum;
        }
    };
    std::size_t offset = 0;
    for (; offset + 4 * LaneCount <= whole; offset += 4 * LaneCount) add(offset, 4);
    for (; offset < whole; offset += LaneCount) add(offset, 1);
    const auto fold = [&lanes](std::size_t half) {
        for (std::size_t lane = 0; lane < half; ++lane)
            lanes[lane] = static_cast<std::uint8_t>(lanes[lane] + lanes[lane + half]);
    };
    fold(16);
    fold(8);
    fold(4);
    fold(2);
    fold(1);
    unsigned sum = lanes[0];
    for (std::uint8_t byte : data.subspan(whole)) sum += byte;
    return static_cast<std::uint8_t>(0u - sum);
#endif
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

bool BeginsWithBlock(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < BlockHeaderSize || !IsBlockHeader(bytes.data()) ||
        HeaderChecksum(bytes.data()) != bytes[8])
        return false;
    const std::uint32_t length = BlockLength(bytes.data());
    return length > 0 && bytes.size() - BlockHeaderSize >= length &&
           DataChecksum(bytes.subspan(BlockHeaderSize, length)) == bytes[4];
}
