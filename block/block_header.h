// The 9-byte header in front of every block of a Zolvane block file.
//
//   byte 0     marker 0x0B
//   bytes 1-3  address of the first data byte, 24 bits, big-endian
//   byte 4     data checksum: (0 - sum of the data bytes) mod 256
//   bytes 5-7  data length, 24 bits, big-endian (readers use bytes 6-7 only)
//   byte 8     header checksum: 0xFF - (sum of bytes 1..7 mod 256)
//
// Pure functions over bytes: no I/O, no allocation.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using BlockHeader = std::array<std::uint8_t, 9>;

inline constexpr std::uint8_t BlockMarker = 0x0B;
inline constexpr std::size_t BlockHeaderSize = 9;

// The three field readers are inline: they are called for every block, and
// at a few bytes a block a call costs more than they do. Each also reads a
// header where it lies (9 bytes from header), as a walk over the headers in
// a buffer does, without a copy of each: a field is then a load of its own,
// and the next header's place waits for the length's load alone.

// True when byte 0 is the marker; no other byte is examined.
inline bool IsBlockHeader(const std::uint8_t* header) {
    return header[0] == BlockMarker;
}
inline bool IsBlockHeader(const BlockHeader& header) {
    return IsBlockHeader(header.data());
}

// Bytes 1-3, 0 to 0xFFFFFF. Read as bytes 0-3 with byte 0 masked off, which
// compilers make one load and a byte swap.
inline std::uint32_t BlockAddress(const std::uint8_t* header) {
    return (std::uint32_t{header[0]} << 24 | std::uint32_t{header[1]} << 16 |
            std::uint32_t{header[2]} << 8 | header[3]) &
           0xFFFFFF;
}
inline std::uint32_t BlockAddress(const BlockHeader& header) {
    return BlockAddress(header.data());
}

// Bytes 6-7, 0 to 0xFFFF; byte 5 is not consulted.
inline std::uint32_t BlockLength(const std::uint8_t* header) {
    return std::uint32_t{header[6]} << 8 | header[7];
}
inline std::uint32_t BlockLength(const BlockHeader& header) {
    return BlockLength(header.data());
}

// Fills all nine bytes. Only bits 23-0 of the address and the length are
// stored; the data checksum is taken over exactly data.size() bytes.
BlockHeader EncodeBlockHeader(std::uint32_t address, std::span<const std::uint8_t> data);

// The checksums a correct header carries for its data; used to verify files.
// Data under 32 bytes is summed here, inline, since for a tiny block the
// call costs more than the sum; longer data in DataChecksumOfLong.
std::uint8_t DataChecksumOfLong(std::span<const std::uint8_t> data);
inline std::uint8_t DataChecksum(std::span<const std::uint8_t> data) {
    if (data.size() >= 32) return DataChecksumOfLong(data);
    unsigned sum = 0;
    for (std::uint8_t byte : data) sum += byte;
    return static_cast<std::uint8_t>(0u - sum);
}

// Inline, as the field readers are: a call costs about what the sum does.
// Also of a header where it lies, as they are.
inline std::uint8_t HeaderChecksum(const std::uint8_t* header) {
#if defined(__SSE2__)
    // Bytes 0-7 with byte 0 cleared, summed by one PSADBW.
    const __m128i word = _mm_and_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(header)),
                                       _mm_set_epi32(0, 0, -1, -256));
    return static_cast<std::uint8_t>(~_mm_cvtsi128_si32(_mm_sad_epu8(word, _mm_setzero_si128())));
#else
    if constexpr (std::endian::native == std::endian::little) {
        // Bytes 1-7 as one word with byte 0 cleared, added in pairs into
        // four 16-bit lanes, and the lanes added by one multiplication into
        // the top lane (none of them carries: the sums stay below 2040).
        std::uint64_t word = 0;
        std::memcpy(&word, header, 8);
        word &= ~std::uint64_t{0xFF};
        constexpr std::uint64_t Low = 0x00FF00FF00FF00FF;
        word = (word & Low) + (word >> 8 & Low);
        return static_cast<std::uint8_t>(~(word * 0x0001000100010001 >> 48));
    } else {
        unsigned sum = 0;
        for (std::size_t i = 1; i <= 7; ++i) sum += header[i];
        return static_cast<std::uint8_t>(~sum);
    }
#endif
}
inline std::uint8_t HeaderChecksum(const BlockHeader& header) {
    return HeaderChecksum(header.data());
}

// True when bytes begin with a whole block of at least one data byte whose
// marker and both checksums hold: what a block file begins with, and what a
// raw image begins with only by a chance of one in 2^24 or less.
bool BeginsWithBlock(std::span<const std::uint8_t> bytes);
