// EmitBlocks, the cutting of tovrik2zv, over the memory doubles: an input
// that holds everything with an image that copies at once, and an input that
// reuses its buffer with an image that copies only on Flush, as FileReader
// and FileWriter do.
#include "tovrik2zv/emit_blocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/assertions.h"
#include "tests/support/memory_stream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes the first argument by value and appends to that copy, so the caller's bytes stay as they
// were and calls can be nested to chain headers and pieces.
Bytes Join(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The header as the file format lays it out, worked out here byte by byte.
Bytes ModelHeader(std::uint32_t address, const Bytes& data) {
    // The sum may grow far past one byte: 8192 bytes of 0xFF give 2088960. Only its remainder
    // modulo 256 is used below.
    unsigned dataSum = 0;
    for (const std::uint8_t byte : data) dataSum += byte;
    const auto length = static_cast<unsigned>(data.size());
    // Address and length are stored as three bytes each, highest byte first. The byte between them
    // brings the data sum up to a multiple of 256. The outer remainder matters when the sum
    // already is one: 256 - 0 would be 256, and must become 0.
    Bytes header{0x0B,
                 static_cast<std::uint8_t>(address >> 16 & 0xFF),
                 static_cast<std::uint8_t>(address >> 8 & 0xFF),
                 static_cast<std::uint8_t>(address & 0xFF),
                 static_cast<std::uint8_t>((256 - dataSum % 256) % 256),
                 static_cast<std::uint8_t>(length >> 16 & 0xFF),
                 static_cast<std::uint8_t>(length >> 8 & 0xFF),
                 static_cast<std::uint8_t>(length & 0xFF)};
    // The last byte covers the seven bytes after the marker; index 0 is left out. For address
    // 0x270000 and 8192 bytes of 0xFF the sum is 0x27 + 0x20 = 0x47, and 0xFF - 0x47 gives 0xB8,
    // the value the tests below spell out.
    unsigned headerSum = 0;
    for (std::size_t i = 1; i < 8; ++i) headerSum += header[i];
    header.push_back(static_cast<std::uint8_t>(0xFF - headerSum % 256));
    return header;
}

// How a cut ended: whole, or with the Failure of that kind.
enum class EmitOutcome { Done, ReadFailed, WriteFailed, Other };

// What a run leaves to compare, filled in whether the cut finished or threw. Pending is read after
// the cut, so a successful run over a deferred image must show 0: everything was flushed.
struct Output {
    EmitOutcome Outcome;
    Bytes Written;
    std::size_t Pending;
};

// chunk 0: a MemoryInput and an image that copies at once; else a
// ChunkedInput of that chunk size with the smallest buffer allowed and a
// deferred image.
Output Emit(const Bytes& source, std::uint32_t start, std::size_t chunk,
            std::int64_t readFailAt = NoLimit, std::int64_t capacity = NoLimit) {
    // Declared outside the try block so that what was written before a failure can still be read
    // after the catch.
    MemoryImage image;
    image.Capacity = capacity;
    image.Deferred = chunk != 0;
    EmitOutcome outcome = EmitOutcome::Done;
    try {
        if (chunk == 0) {
            MemoryInput input{source, readFailAt};
            EmitBlocks(input, image, start);
        } else {
            ChunkedInput input(source, chunk, PiecesPerRead * PieceSize, readFailAt);
            EmitBlocks(input, image, start);
        }
    } catch (const Failure& failure) {
        // Only a Failure is turned into an outcome. Another kind of exception leaves this function
        // and fails the calling test.
        outcome = failure.Kind == FailureKind::ReadFailed    ? EmitOutcome::ReadFailed
                  : failure.Kind == FailureKind::WriteFailed ? EmitOutcome::WriteFailed
                                                             : EmitOutcome::Other;
    }
    return {outcome, image.Bytes, image.Pending()};
}

// 0 selects the pair without chunks. 1000 does not divide the piece size, so pieces straddle chunk
// borders; the last two deliver exactly one piece and exactly one full read at a time.
const std::size_t Chunks[] = {0, 1000, PieceSize, PiecesPerRead* PieceSize};

// The headers are written out as literals, so this test does not lean on ModelHeader.
TEST(EmitBlocks, WritesKnownHeadersBeforeEachPiece) {
    // Both pieces sum to a multiple of 256, so their data checksum byte is 0. The two headers
    // differ only in the address, 0x270000 and 0x272000, and in the header checksum that follows
    // from it.
    const Bytes source = Join(Bytes(8192, 0xFF), Bytes(8192, 0x00));
    const Bytes first{0x0B, 0x27, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0xB8};
    const Bytes second{0x0B, 0x27, 0x20, 0x00, 0x00, 0x00, 0x20, 0x00, 0x98};
    const Bytes expected = Join(Join(Join(first, Bytes(8192, 0xFF)), second), Bytes(8192, 0x00));
    for (const std::size_t chunk : Chunks) {
        const Output out = Emit(source, 0x270000, chunk);
        EXPECT_EQ(out.Outcome, EmitOutcome::Done) << chunk;
        EXPECT_EQ(out.Written, expected) << chunk;
        EXPECT_EQ(out.Pending, 0u) << chunk;
    }
}

TEST(EmitBlocks, CutsAnImageLongerThanOneReadIntoPiecesAtRisingAddresses) {
    // 130 pieces: one read takes 128, the next the last 2.
    const std::size_t pieces = PiecesPerRead + 2;
    Bytes source(pieces * PieceSize);
    // i * 7 alone repeats every 256 bytes and would make all pieces equal. Adding i / 8192 shifts
    // each piece by its own number, and with 130 pieces no two are the same, so a swapped or
    // repeated piece shows.
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<std::uint8_t>(i * 7 + i / 8192);
    Bytes expected;
    for (std::size_t n = 0; n < pieces; ++n) {
        const Bytes piece(source.begin() + static_cast<std::ptrdiff_t>(n * PieceSize),
                          source.begin() + static_cast<std::ptrdiff_t>((n + 1) * PieceSize));
        // Addresses go on rising across the border between the reads: piece 128, the first of the
        // second read, starts at 0x100000 + 128 * 8192 = 0x200000.
        expected =
            Join(Join(expected,
                      ModelHeader(0x100000 + static_cast<std::uint32_t>(n * PieceSize), piece)),
                 piece);
    }
    for (const std::size_t chunk : Chunks) {
        const Output out = Emit(source, 0x100000, chunk);
        EXPECT_EQ(out.Outcome, EmitOutcome::Done) << chunk;
        EXPECT_TRUE(SameBytes(out.Written, expected)) << chunk;
        EXPECT_EQ(out.Pending, 0u) << chunk;
    }
}

// Without data there is no block at all, not even a header with length 0, and the cut still counts
// as done.
TEST(EmitBlocks, EmptySourceWritesNothing) {
    for (const std::size_t chunk : Chunks) {
        const Output out = Emit({}, 0x270000, chunk);
        EXPECT_EQ(out.Outcome, EmitOutcome::Done);
        EXPECT_TRUE(out.Written.empty());
    }
}

// A read that fails contributes nothing, even for pieces that lie whole before the failing byte;
// the earlier read stays written.
TEST(EmitBlocks, FailingReadGivesReadFailedWithTheReadsBeforeWritten) {
    const std::size_t pieces = PiecesPerRead + 2;
    const Bytes source(pieces * PieceSize, 0x00);
    // What the first read of 128 pieces makes: headers of all-zero pieces.
    Bytes firstRead;
    // The cut starts at address 0 here, so a piece's offset in the source is also its address.
    for (std::size_t n = 0; n < PiecesPerRead; ++n)
        firstRead = Join(Join(firstRead, ModelHeader(static_cast<std::uint32_t>(n * PieceSize),
                                                     Bytes(PieceSize, 0x00))),
                         Bytes(PieceSize, 0x00));
    struct FailCase {
        const char* Name;
        std::int64_t ReadFailAt;
        // Chooses between the two results allowed: exactly the first 128 blocks, or nothing.
        bool FirstReadWritten;
    };
    // The third case fails at byte 129 * 8192 + 5. Piece 128 could be read in full, yet it must
    // not appear, because it belongs to the same read as the failing byte.
    const std::vector<FailCase> cases = {
        {"at the first byte", 0, false},
        {"inside the first piece", 100, false},
        {"inside the second read", static_cast<std::int64_t>((PiecesPerRead + 1) * PieceSize + 5),
         true},
        {"at the last byte", static_cast<std::int64_t>(pieces * PieceSize - 1), true},
    };
    for (const FailCase& c : cases) {
        for (const std::size_t chunk : Chunks) {
            const Output out = Emit(source, 0, chunk, c.ReadFailAt);
            EXPECT_EQ(out.Outcome, EmitOutcome::ReadFailed) << c.Name << ", chunk " << chunk;
            EXPECT_TRUE(SameBytes(out.Written, c.FirstReadWritten ? firstRead : Bytes{}))
                << c.Name << ", chunk " << chunk << ": " << out.Written.size() << " bytes";
        }
    }
}

TEST(EmitBlocks, FailingWriteGivesWriteFailed) {
    const Bytes source(3 * PieceSize, 0xFF);
    const Bytes header{0x0B, 0x27, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0xB8};
    for (const std::size_t chunk : Chunks) {
        // Room for the first header, not for its piece.
        const Output out = Emit(source, 0x270000, chunk, NoLimit, 100);
        // The header's 9 bytes fit into 100, the 8192 of the piece do not. The piece is refused as
        // a whole, so the header stands alone, without the 91 bytes there was still room for.
        EXPECT_EQ(out.Outcome, EmitOutcome::WriteFailed) << chunk;
        EXPECT_EQ(out.Written, header) << chunk;

        // With no room at all the first header is already refused.
        const Output none = Emit(source, 0x270000, chunk, NoLimit, 0);
        EXPECT_EQ(none.Outcome, EmitOutcome::WriteFailed) << chunk;
        EXPECT_TRUE(none.Written.empty()) << chunk;
    }
}

}  // namespace
