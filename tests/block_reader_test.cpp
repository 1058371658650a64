// ReadBlock, the block reader of zv2tovrik and zvinfo, over the memory inputs.
#include "blockfile/block_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "failure/failure.h"
#include "tests/support/blocks.h"
#include "tests/support/memory_stream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Byte i is from + i modulo 256, so the pattern starts again after 256 bytes: Counting(300, 0) has
// 0 at index 256.
Bytes Counting(std::size_t size, std::uint8_t from) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(from + i);
    return bytes;
}

Bytes Join(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// What one call of ReadBlock gives; Data only for a whole block.
struct Read {
    BlockStatus Status;
    std::int64_t FileOffset;
    std::uint32_t Address;  // from the header, where one was read
    // How much of the cut-off piece is there: header bytes for EndsInHeader, data bytes for
    // EndsInData, and 0 for the other statuses.
    std::int64_t BytesPresent;
    Bytes Data;
};

struct ReadCase {
    const char* Name;
    Bytes File;
    std::vector<Read> Reads;  // up to and including the last
};

const char* StatusName(BlockStatus status) {
    switch (status) {
    case BlockStatus::Whole:
        return "Whole";
    case BlockStatus::EndOfFile:
        return "EndOfFile";
    case BlockStatus::BadMarker:
        return "BadMarker";
    case BlockStatus::EndsInHeader:
        return "EndsInHeader";
    case BlockStatus::EndsInData:
        return "EndsInData";
    }
    return "?";
}

TEST(ReadBlock, TellsEachWayAFileGoesOnOrEnds) {
    // A header for address 0x123456 and 16 data bytes, then those bytes.
    const Bytes header16{0x0B, 0x12, 0x34, 0x56, 0x00, 0x00, 0x00, 0x10, 0x00};
    const Bytes data16 = Counting(16, 1);
    // Checksum bytes 4 and 8 are left 0 and don't fit the content: the data sums to 136, which
    // calls for 0x78 in byte 4. The block is still expected to be Whole, so that status says
    // nothing about the checksums.
    const Bytes block16 = Join(header16, data16);
    // Byte 5 of the length is not read: this block has no data.
    const Bytes empty{0x0B, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
    const Bytes badMarker{0x0A, 0x12, 0x34, 0x56, 0x00, 0x00, 0x00, 0x10, 0x00};
    // Expected offsets add up the headers and data of the blocks before: 25 = 9 + 16 after
    // block16, and 34 = 9 + 9 + 16 with the empty block in front of it.
    const std::vector<ReadCase> cases = {
        {"empty file", {}, {{BlockStatus::EndOfFile, 0, 0, 0, {}}}},
        {"one block",
         block16,
         {{BlockStatus::Whole, 0, 0x123456, 0, data16}, {BlockStatus::EndOfFile, 25, 0, 0, {}}}},
        {"a block without data, its length byte 5 set",
         Join(empty, block16),
         {{BlockStatus::Whole, 0, 0x000100, 0, {}},
          {BlockStatus::Whole, 9, 0x123456, 0, data16},
          {BlockStatus::EndOfFile, 34, 0, 0, {}}}},
        {"bad marker", badMarker, {{BlockStatus::BadMarker, 0, 0x123456, 0, {}}}},
        {"bad marker after a block",
         Join(block16, badMarker),
         {{BlockStatus::Whole, 0, 0x123456, 0, data16},
          {BlockStatus::BadMarker, 25, 0x123456, 0, {}}}},
        // The marker is looked at before the length.
        {"bad marker, data cut short",
         Bytes(badMarker.begin(), badMarker.end()),
         {{BlockStatus::BadMarker, 0, 0x123456, 0, {}}}},
        {"8 bytes of a header",
         Bytes(header16.begin(), header16.begin() + 8),
         {{BlockStatus::EndsInHeader, 0, 0, 8, {}}}},
        // Fewer than 9 bytes end the file whatever their first byte.
        {"1 byte, no marker", Bytes{0x0A}, {{BlockStatus::EndsInHeader, 0, 0, 1, {}}}},
        {"a block, then 3 bytes of a header",
         Join(block16, Bytes{0x0B, 0x00, 0x00}),
         {{BlockStatus::Whole, 0, 0x123456, 0, data16}, {BlockStatus::EndsInHeader, 25, 0, 3, {}}}},
        {"header without its data", header16, {{BlockStatus::EndsInData, 0, 0x123456, 0, {}}}},
        {"15 of 16 data bytes",
         Bytes(block16.begin(), block16.end() - 1),
         {{BlockStatus::EndsInData, 0, 0x123456, 15, {}}}},
    };
    for (const ReadCase& c : cases) {
        MemoryInput input{c.File};
        for (std::size_t i = 0; i < c.Reads.size(); ++i) {
            const Read& expected = c.Reads[i];
            const std::int64_t before = input.Position();
            const BlockRead block = ReadBlock(input, [] {});
            SCOPED_TRACE(std::string(c.Name) + ", read " + std::to_string(i));
            EXPECT_STREQ(StatusName(block.Status), StatusName(expected.Status));
            EXPECT_EQ(block.FileOffset, expected.FileOffset);
            EXPECT_EQ(block.BytesPresent, expected.BytesPresent);
            // EndOfFile and EndsInHeader come without a full header, so Header is not looked at
            // for them.
            const bool headerRead = expected.Status == BlockStatus::Whole ||
                                    expected.Status == BlockStatus::BadMarker ||
                                    expected.Status == BlockStatus::EndsInData;
            if (headerRead) {
                EXPECT_EQ(BlockAddress(block.Header), expected.Address);
                // Compares the whole header with the file from the expected offset. The file must
                // have 9 bytes there, which holds for the three statuses above.
                EXPECT_TRUE(
                    std::equal(block.Header.begin(), block.Header.end(),
                               c.File.begin() + static_cast<std::ptrdiff_t>(expected.FileOffset)));
            }
            // Expected data is empty except for a whole block, so a block cut short must hand out
            // no bytes, even with 15 of 16 present.
            EXPECT_EQ(Bytes(block.Data.begin(), block.Data.end()), expected.Data);
            // Only a whole block is consumed.
            const std::int64_t consumed = expected.Status == BlockStatus::Whole
                                              ? 9 + static_cast<std::int64_t>(expected.Data.size())
                                              : 0;
            EXPECT_EQ(input.Position(), before + consumed);
        }
    }
}

TEST(ReadBlock, ReadsTheLongestBlockWhole) {
    const Bytes data = Counting(0xFFFF, 7);
    const Bytes file = BlockFile({{0xFFFFFF, data}});
    // The block takes 9 + 65535 = 65544 bytes, far more than the chunk of 1000.
    ChunkedInput input(file, 1000, MaxBlockSize);
    const BlockRead block = ReadBlock(input, [] {});
    EXPECT_EQ(block.Status, BlockStatus::Whole);
    EXPECT_EQ(Bytes(block.Data.begin(), block.Data.end()), data);
    EXPECT_EQ(ReadBlock(input, [] {}).Status, BlockStatus::EndOfFile);
}

TEST(ReadBlock, FailingReadRaisesReadFailed) {
    // The first block takes offsets 0 to 108 (9 + 100 bytes), the second 109 to 217.
    const Bytes file = BlockFile({{0x1000, Counting(100, 0)}, {0x1064, Counting(100, 1)}});
    // Inside the first header, the first data, the second header, the second data.
    for (const std::int64_t failAt : {0, 5, 50, 109, 112, 150}) {
        SCOPED_TRACE("reads fail from offset " + std::to_string(failAt));
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{64}, MaxBlockSize}) {
            ChunkedInput input(file, chunk, MaxBlockSize, failAt);
            std::size_t whole = 0;
            try {
                while (ReadBlock(input, [] {}).Status == BlockStatus::Whole) ++whole;
                // Reached when the loop ends on some other status, which would mean a read error
                // was taken for the end of the file or a bad block.
                ADD_FAILURE() << "no read failure, chunk " << chunk;
            } catch (const Failure& failure) {
                EXPECT_EQ(failure.Kind, FailureKind::ReadFailed);
                EXPECT_EQ(failure.File, input.Name()) << "the failure names the file read";
            }
            // A failure at 109 or later must not take away the first block, whatever the chunk:
            // its bytes all come before 109.
            EXPECT_EQ(whole, failAt < 109 ? 0u : 1u) << "chunk " << chunk;
        }
        MemoryInput input{file, failAt};
        const auto readAll = [&] {
            while (ReadBlock(input, [] {}).Status == BlockStatus::Whole) {
            }
        };
        EXPECT_THROW(readAll(), Failure);
    }
}

TEST(ReadBlock, CallsBeforeReadJustBeforeEachRealRead) {
    std::vector<TestBlock> blocks;
    // Lengths jump about between 0 and 299: block 0 is empty, block 8 has 296 bytes, block 9 has
    // 33.
    for (std::uint8_t n = 0; n < 40; ++n)
        blocks.push_back({0x1000u + n * 0x100u, Counting(std::size_t{n} * 37 % 300, n)});
    const Bytes file = BlockFile(blocks);
    for (const std::size_t chunk :
         {std::size_t{1}, std::size_t{100}, std::size_t{1000}, MaxBlockSize}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        ChunkedInput input(file, chunk, MaxBlockSize);
        // The data of the block before, which must still be as read when
        // beforeRead is called next.
        std::span<const std::uint8_t> last;
        const Bytes* lastExpected = nullptr;
        int calls = 0;
        auto beforeRead = [&] {
            ++calls;
            // The callback counts itself first and Reads still lacks the read to come, so the two
            // differ by exactly one: 1 and 0 at the first call.
            EXPECT_EQ(calls, input.Reads + 1) << "called before the read, once";
            // The first call after a block: its data is what the caller finishes with.
            if (lastExpected != nullptr) {
                // The comparison has to happen here, since the read that follows may overwrite the
                // buffer the span points into.
                EXPECT_TRUE(std::equal(last.begin(), last.end(), lastExpected->begin(),
                                       lastExpected->end()));
                // Further calls within the same ReadBlock come after a read that may have replaced
                // the old bytes, so the check runs once per block.
                lastExpected = nullptr;
            }
        };
        for (const TestBlock& expected : blocks) {
            const BlockRead block = ReadBlock(input, beforeRead);
            ASSERT_EQ(block.Status, BlockStatus::Whole);
            ASSERT_EQ(Bytes(block.Data.begin(), block.Data.end()), expected.Data);
            // Equal counts mean that no call was made for data already buffered.
            EXPECT_EQ(calls, input.Reads);
            // Kept as a span, not a copy, so that the callback sees the input's own memory.
            last = block.Data;
            lastExpected = &expected.Data;
        }
        EXPECT_EQ(ReadBlock(input, beforeRead).Status, BlockStatus::EndOfFile);
        EXPECT_EQ(calls, input.Reads);
        // The smallest chunks read for every header and every data; the
        // largest buffer holds the file after one read.
        if (chunk == MaxBlockSize) {
            // Covers the end of file too: finding it must not cost another read.
            EXPECT_EQ(calls, 1);
        }
        if (chunk == 1) {
            EXPECT_GT(calls, 40);
        }
    }

    // Everything is buffered in a MemoryInput: nothing is read.
    MemoryInput input{file};
    int calls = 0;
    // Runs through to EndOfFile, so the end too must be found without a call.
    while (ReadBlock(input, [&] { ++calls; }).Status == BlockStatus::Whole) {
    }
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(input.Fills, 0);
}

// The doubles themselves: without these properties the tests above and the
// assembly's could not catch a stale span or a missing flush.
TEST(MemoryDoubles, ChunkedInputReusesItsBufferAndDeferredImageCopiesOnFlush) {
    ChunkedInput input(Counting(300, 0), 10, 100);
    ASSERT_NO_THROW(input.Fill(50));
    const std::span<const std::uint8_t> first = input.Buffered().first(50);
    EXPECT_EQ(first[0], 0);
    input.Consume(50);
    // With 50 bytes consumed, 60 more reach 110 bytes into the file, past the 100 given to the
    // input, so the front of the buffer has to be used again.
    ASSERT_NO_THROW(input.Fill(60));
    EXPECT_NE(first[0], 0) << "a span kept past a read sees other bytes";
    EXPECT_EQ(input.Buffered()[0], 50);
    EXPECT_GE(input.Buffered().size(), 60u);

    const Bytes piece = Counting(4, 1);
    MemoryImage image;
    image.Deferred = true;
    // In deferred mode a write only waits: Bytes stays empty and Pending gives 1 until Flush
    // applies it. Code that forgets to flush therefore ends up with an image lacking its data.
    EXPECT_NO_THROW(image.WriteAt(2, piece));
    EXPECT_TRUE(image.Bytes.empty());
    EXPECT_EQ(image.Pending(), 1u);
    EXPECT_NO_THROW(image.Flush());
    // The four bytes land at offset 2, and the two bytes before them, which no write touched, are
    // 0.
    EXPECT_EQ(image.Bytes, (Bytes{0, 0, 1, 2, 3, 4}));

    MemoryImage full;
    full.Capacity = 5;
    // Offset 2 plus 4 bytes ends at 6, over the capacity of 5. The write fails as a whole, with
    // nothing stored of the part that would fit, and a later Flush fails too.
    EXPECT_THROW(full.WriteAt(2, piece), Failure);
    EXPECT_TRUE(full.Bytes.empty());
    EXPECT_THROW(full.Flush(), Failure);
}

}  // namespace
