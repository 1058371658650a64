#include "block/block_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <vector>

namespace {

struct EncodeCase {
    const char* Name;
    std::uint32_t Address;
    std::vector<std::uint8_t> Data;
    // Marker, three address bytes, data checksum, three length bytes and header checksum, with the
    // high byte first in address and length.
    BlockHeader Expected;
};

// The bytes sum to 1, so the data checksum has to be 256 - 1 = 0xFF.
std::vector<std::uint8_t> OneThenZeros() {
    std::vector<std::uint8_t> data(8192, 0x00);
    data[0] = 0x01;
    return data;
}

TEST(EncodeBlockHeader, MatchesKnownHeaders) {
    // For "abc" the data sums to 97 + 98 + 99 = 294, which is 38 modulo 256, so byte 4 is 256 - 38
    // = 0xDA. Bytes 1 to 7 then sum to 0xDA + 3 = 0xDD, and byte 8 is 0xFF - 0xDD = 0x22.
    const std::vector<EncodeCase> cases = {
        {"all FF",
         0x270000,
         std::vector<std::uint8_t>(8192, 0xFF),
         {0x0B, 0x27, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0xB8}},
        {"one 01",
         0x270000,
         OneThenZeros(),
         {0x0B, 0x27, 0x00, 0x00, 0xFF, 0x00, 0x20, 0x00, 0xB9}},
        {"all 00",
         0x272000,
         std::vector<std::uint8_t>(8192, 0x00),
         {0x0B, 0x27, 0x20, 0x00, 0x00, 0x00, 0x20, 0x00, 0x98}},
        {"abc", 0, {'a', 'b', 'c'}, {0x0B, 0x00, 0x00, 0x00, 0xDA, 0x00, 0x00, 0x03, 0x22}},
        {"empty", 0x123456, {}, {0x0B, 0x12, 0x34, 0x56, 0x00, 0x00, 0x00, 0x00, 0x63}},
        {"bits 24-31 dropped",
         0x01270000,
         std::vector<std::uint8_t>(8192, 0xFF),
         {0x0B, 0x27, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0xB8}},
        {"longest a reader takes",
         0xFFFFFF,
         std::vector<std::uint8_t>(65535, 0x01),
         {0x0B, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0xFF, 0xFF, 0x03}},
        {"length above 16 bits",
         0,
         std::vector<std::uint8_t>(65536, 0x00),
         {0x0B, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0xFE}},
    };
    for (const EncodeCase& c : cases)
        EXPECT_EQ(EncodeBlockHeader(c.Address, c.Data), c.Expected) << c.Name;
}

TEST(EncodeBlockHeader, SatisfiesBothChecksumInvariants) {
    for (const int seed : {0, 1, 77, 254}) {
        std::vector<std::uint8_t> data(1000);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<std::uint8_t>(i * 37 + static_cast<std::size_t>(seed));
        // Taking the seed off the address varies its bytes too: 254 gives 0xABCCF1, which changes
        // the middle byte as well as the low one.
        const BlockHeader header = EncodeBlockHeader(0xABCDEFu - static_cast<unsigned>(seed), data);
        unsigned dataSum = header[4];
        for (std::uint8_t byte : data) dataSum += byte;
        unsigned headerSum = 0;
        for (std::size_t i = 1; i <= 8; ++i) headerSum += header[i];
        EXPECT_EQ(dataSum % 256, 0u);
        EXPECT_EQ(headerSum % 256, 0xFFu);
        EXPECT_EQ(DataChecksum(data), header[4]);
        // The header passed in already holds its checksum, so this also needs byte 8 left out of
        // the sum.
        EXPECT_EQ(HeaderChecksum(header), header[8]);
    }
}

// The data checksum as a plain byte loop, one byte at a time.
std::uint8_t ModelDataChecksum(const std::uint8_t* data, std::size_t size) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < size; ++i) sum += data[i];
    // A sum divisible by 256 leaves 256 - 0 = 256, which the outer modulo turns into 0.
    return static_cast<std::uint8_t>((256u - sum % 256u) % 256u);
}

TEST(DataChecksum, MatchesAByteLoopAtEveryLengthAndAlignment) {
    std::vector<std::size_t> lengths;
    for (std::size_t length = 0; length <= 300; ++length) lengths.push_back(length);
    for (const std::size_t length : {4095u, 8192u, 8193u, 65535u, 65536u, 100003u})
        lengths.push_back(length);
    constexpr std::size_t MaxOffset = 15;
    // The extra 15 bytes let the longest run start at the last offset and still end inside the
    // buffer: 15 + 100003 = 100018.
    std::vector<std::uint8_t> varied(100003 + MaxOffset);
    for (std::size_t i = 0; i < varied.size(); ++i)
        varied[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    // All FF gives the largest possible sums, up to 100003 * 255 = 25500765, so a running total
    // kept too narrow shows up here.
    const struct {
        const char* Name;
        std::vector<std::uint8_t> Bytes;
    } buffers[] = {{"varied", varied}, {"all FF", std::vector<std::uint8_t>(varied.size(), 0xFF)}};
    for (const auto& buffer : buffers) {
        for (const std::size_t length : lengths) {
            for (std::size_t offset = 0; offset <= MaxOffset; ++offset) {
                const std::uint8_t* start = buffer.Bytes.data() + offset;
                ASSERT_EQ(DataChecksum({start, length}), ModelDataChecksum(start, length))
                    << buffer.Name << ", length " << length << ", offset " << offset;
            }
            // Alone in an allocation of its size, where the sanitizers catch
            // a read past the end.
            const std::vector<std::uint8_t> alone(buffer.Bytes.data(),
                                                  buffer.Bytes.data() + length);
            ASSERT_EQ(DataChecksum(alone), ModelDataChecksum(alone.data(), length))
                << buffer.Name << ", length " << length << " alone";
        }
    }
}

TEST(HeaderChecksum, MatchesAByteLoopOverManyHeaders) {
    // Every value of each byte once, the others random; byte 0 and byte 8
    // (marker and checksum) never count.
    std::mt19937 random(9);
    for (int round = 0; round < 9 * 256 * 4; ++round) {
        BlockHeader header{};
        for (std::uint8_t& byte : header) byte = static_cast<std::uint8_t>(random());
        // The low 8 bits of the round are the value and round / 256 % 9 picks the byte: round 2600
        // puts 40 into byte 1. The 9216 rounds go through the 2304 pairs four times.
        header[static_cast<std::size_t>(round / 256 % 9)] = static_cast<std::uint8_t>(round);
        unsigned sum = 0;
        for (std::size_t i = 1; i <= 7; ++i) sum += header[i];
        ASSERT_EQ(HeaderChecksum(header), static_cast<std::uint8_t>(0xFF - sum % 256))
            << "round " << round;
    }
}

TEST(EncodeBlockHeader, ReadsBackThroughTheReaders) {
    // 300 is 0x012C, so both low length bytes are nonzero and differ, as do the three address
    // bytes; swapped bytes would be noticed.
    const std::vector<std::uint8_t> data(300, 0x5A);
    const BlockHeader header = EncodeBlockHeader(0x9A0B1C, data);
    EXPECT_TRUE(IsBlockHeader(header));
    EXPECT_EQ(BlockAddress(header), 0x9A0B1Cu);
    EXPECT_EQ(BlockLength(header), 300u);
}

TEST(BlockReaders, TakeBytesUnsignedAndIgnoreLengthByte5) {
    // Bytes from 0x80 up would spoil the result if they were sign-extended before being combined.
    const BlockHeader high = {0x0B, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00};
    EXPECT_EQ(BlockAddress(high), 16777215u);
    EXPECT_EQ(BlockLength(high), 65535u);
    // Counted as a length byte, the 1 would give 65536 instead of 0.
    const BlockHeader byte5Only = {0x0B, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
    EXPECT_EQ(BlockLength(byte5Only), 0u);
    const BlockHeader mixed = {0x0B, 0x80, 0x01, 0x7F, 0x00, 0x00, 0x81, 0x02, 0x00};
    EXPECT_EQ(BlockAddress(mixed), 0x80017Fu);
    EXPECT_EQ(BlockLength(mixed), 0x8102u);
}

TEST(IsBlockHeader, LooksAtTheMarkerOnly) {
    BlockHeader header = {0x0B, 1, 2, 3, 4, 5, 6, 7, 8};  // checksums wrong
    EXPECT_TRUE(IsBlockHeader(header));
    for (const std::uint8_t marker : std::vector<std::uint8_t>{0x0A, 0x8B, 0x00, 0x0C, 0xFF}) {
        header[0] = marker;
        EXPECT_FALSE(IsBlockHeader(header)) << int{marker};
    }
}

}  // namespace
