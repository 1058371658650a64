// AssembleImage, the template zv2tovrik runs, over the memory doubles: once
// over an input that holds everything and an image that copies every write
// at once, and once for each of a few chunk sizes over an input that reuses
// its buffer, as FileReader does, and an image that copies only on Flush, as
// a positioned output may, so that a write left unflushed when the input
// reads again, or at the end, gives wrong or missing bytes.
#include "zv2tovrik/assemble_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "failure/failure.h"
#include "tests/support/assertions.h"
#include "tests/support/blocks.h"
#include "tests/support/memory_stream.h"
#include "zv2tovrik/image_buffer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// size bytes that differ from seed to seed and never start with 'P'.
Bytes Data(std::size_t size, std::uint8_t seed) {
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<std::uint8_t>((i * 131 + seed * 29u + 7) % 251 + 1);
    if (!data.empty() && data[0] == 'P') data[0] = 'Q';
    return data;
}

// A language pack: "PPM", then filler, with the letter at data byte 40.
Bytes PpmData(std::size_t size, std::uint8_t letter, const char* magic = "PPM") {
    Bytes data = Data(size, letter);
    for (std::size_t i = 0; i < 3 && i < size; ++i) data[i] = static_cast<std::uint8_t>(magic[i]);
    if (size > 40) data[40] = letter;
    return data;
}

Bytes Concat(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Puts data at offset of an expected image; bytes passed over are 0x00.
void Place(Bytes& image, std::size_t offset, const Bytes& data) {
    if (image.size() < offset + data.size()) image.resize(offset + data.size(), 0x00);
    std::copy(data.begin(), data.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Lengthens an expected image with 0xFF up to end.
void FillTo(Bytes& image, std::size_t end) {
    ASSERT_LE(image.size(), end);
    image.resize(end, 0xFF);
}

// What an assembly ends with: the image's summary, or the block error it
// threw (BadMarker or BelowBase).
using AssemblyResult = std::variant<ImageSummary, Failure>;

bool IsBlockError(const Failure& failure) {
    return failure.Kind == FailureKind::BadMarker || failure.Kind == FailureKind::BelowBase;
}

std::string Describe(const Failure& error) {
    std::string text = error.Kind == FailureKind::BadMarker   ? "bad marker"
                       : error.Kind == FailureKind::BelowBase ? "below base"
                                                              : "another failure";
    if (error.Below)
        text += ", address " + std::to_string(error.Below->Address) + ", base " +
                std::to_string(error.Below->BaseAddress);
    return text;
}

testing::AssertionResult IsSummary(const AssemblyResult& result, std::int32_t baseAddress,
                                   bool isPpm, std::uint8_t letter) {
    const auto* summary = std::get_if<ImageSummary>(&result);
    if (summary == nullptr)
        return testing::AssertionFailure()
               << "block error: " << Describe(std::get<Failure>(result));
    if (summary->BaseAddress == baseAddress && summary->IsPpm == isPpm &&
        summary->LanguageLetter == letter)
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "BaseAddress " << summary->BaseAddress << ", IsPpm " << summary->IsPpm
           << ", LanguageLetter " << int{summary->LanguageLetter};
}

testing::AssertionResult IsBadMarker(const AssemblyResult& result) {
    const auto* error = std::get_if<Failure>(&result);
    if (error == nullptr) return testing::AssertionFailure() << "no block error";
    if (error->Kind == FailureKind::BadMarker) return testing::AssertionSuccess();
    return testing::AssertionFailure() << Describe(*error);
}

testing::AssertionResult IsBelowBase(const AssemblyResult& result, std::uint32_t address,
                                     std::uint32_t baseAddress) {
    const auto* error = std::get_if<Failure>(&result);
    if (error == nullptr) return testing::AssertionFailure() << "no block error";
    if (error->Kind == FailureKind::BelowBase && error->Below && error->Below->Address == address &&
        error->Below->BaseAddress == baseAddress)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << Describe(*error);
}

// The first 9 bytes of an alignator file: a header for address.
Bytes AlignatorAt(std::uint32_t address) {
    const BlockHeader header = EncodeBlockHeader(address, Data(16, 3));
    return Concat({Bytes(header.begin(), header.end()), Data(16, 3)});
}

const std::string AlignatorName = "Lang.zv";

// How the input is read and the image written.
struct Doubles {
    const char* Name;
    // 0: a MemoryInput and an image that copies at once; else a ChunkedInput
    // of this chunk size and a deferred image.
    std::size_t Chunk;
};

void PrintTo(const Doubles& doubles, std::ostream* out) {
    *out << doubles.Name;
}

class AssembleImageTest : public testing::TestWithParam<Doubles> {
protected:
    Bytes InputBytes;
    // Reads of the input fail from this offset on.
    std::int64_t ReadFailAt = NoLimit;
    MemoryImage Image;
    const Bytes Fill = Bytes(FillPiece, 0xFF);
    // The alignator file's bytes; none when it cannot be opened.
    std::optional<Bytes> Alignator;
    std::vector<std::string> Opened;

    void Start(const Bytes& input) {
        InputBytes = input;
        ReadFailAt = NoLimit;
        Image = MemoryImage{};
        Image.Deferred = GetParam().Chunk != 0;
        Opened.clear();
    }

    AssemblyResult Run(const std::string& alignatorName = "") {
        // The alignator's first header read, as the program reads it;
        // CannotOpen when there is no alignator file.
        AlignatorAddressRead alignatorAddress;
        if (!alignatorName.empty())
            alignatorAddress = [this, alignatorName] {
                Opened.push_back(alignatorName);
                if (!Alignator) throw Failure{FailureKind::CannotOpen, alignatorName};
                MemoryInput file{*Alignator, NoLimit, alignatorName};
                return AlignatorAddress(file);
            };
        const std::size_t chunk = GetParam().Chunk;
        try {
            if (chunk == 0) {
                MemoryInput input{InputBytes, ReadFailAt};
                return AssembleImage(input, Image, Fill, alignatorAddress);
            }
            ChunkedInput input(InputBytes, chunk, MaxBlockSize, ReadFailAt);
            return AssembleImage(input, Image, Fill, alignatorAddress);
        } catch (const Failure& failure) {
            if (!IsBlockError(failure)) throw;
            return failure;
        }
    }

    // Runs the assembly to its end, which leaves no write unflushed.
    AssemblyResult RunWhole(const std::string& alignatorName = "") {
        const AssemblyResult result = Run(alignatorName);
        EXPECT_EQ(Image.Pending(), 0u) << "a write is left unflushed";
        return result;
    }

    std::optional<Failure> RunForFailure(const std::string& alignatorName = "") {
        try {
            const AssemblyResult result = Run(alignatorName);
            ADD_FAILURE() << "no stream failure; "
                          << (std::holds_alternative<Failure>(result)
                                  ? "block error: " + Describe(std::get<Failure>(result))
                                  : std::string("an image summary"));
        } catch (const Failure& failure) {
            // What was written before a failing read is in the image.
            if (failure.Kind != FailureKind::WriteFailed) {
                EXPECT_EQ(Image.Pending(), 0u) << "a write is left unflushed";
            }
            return failure;
        }
        return std::nullopt;
    }
};

std::string DoublesName(const testing::TestParamInfo<Doubles>& doubles) {
    return doubles.param.Name;
}

INSTANTIATE_TEST_SUITE_P(Doubles, AssembleImageTest,
                         testing::Values(Doubles{"Memory", 0}, Doubles{"ChunksOf1", 1},
                                         Doubles{"ChunksOf7", 7}, Doubles{"ChunksOf4096", 4096},
                                         Doubles{"ChunksOf65544", MaxBlockSize}),
                         DoublesName);

// The cases of 16 MiB images, over the memory input and one chunked input:
// how the input is cut is tested by the small cases.
class AssembleLargeImageTest : public AssembleImageTest {};

INSTANTIATE_TEST_SUITE_P(Doubles, AssembleLargeImageTest,
                         testing::Values(Doubles{"Memory", 0}, Doubles{"ChunksOf7", 7}),
                         DoublesName);

TEST_P(AssembleImageTest, EmptyInputGivesAnEmptyImageWithoutBase) {
    Start({});
    const AssemblyResult result = RunWhole();
    EXPECT_TRUE(IsSummary(result, -1, false, 0x40));
    EXPECT_TRUE(Image.Bytes.empty());
    EXPECT_TRUE(Opened.empty());
}

TEST_P(AssembleImageTest, PlacesBlocksByAddressLeavesGapsZeroAndFillsTo64KiB) {
    // Two blocks of 0x80 bytes at 0x10000 and 0x10100.
    const Bytes a = Data(0x80, 1);
    const Bytes b = Data(0x80, 2);
    Start(BlockFile({{0x10000, a}, {0x10100, b}}));
    const AssemblyResult result = RunWhole();
    EXPECT_TRUE(IsSummary(result, 0x10000, false, 0x40));

    Bytes expected = a;
    expected.resize(0x100, 0x00);
    expected.insert(expected.end(), b.begin(), b.end());
    expected.resize(0x10000, 0xFF);
    EXPECT_TRUE(SameBytes(Image.Bytes, expected));
    EXPECT_TRUE(Opened.empty());
}

TEST_P(AssembleImageTest, DataEndingOnA64KiBMultipleGetsNoTailFill) {
    std::vector<TestBlock> blocks;
    std::vector<Bytes> pieces;
    for (std::uint8_t n = 0; n < 8; ++n) {
        pieces.push_back(Data(8192, n));
        blocks.push_back({0x270000u + n * 8192u, pieces.back()});
    }
    Start(BlockFile(blocks));
    EXPECT_TRUE(IsSummary(RunWhole(), 0x270000, false, 0x40));
    EXPECT_TRUE(SameBytes(Image.Bytes, Concat(pieces)));

    // One byte more: 65535 bytes of tail fill.
    blocks.push_back({0x280000, {0x42}});
    Start(BlockFile(blocks));
    EXPECT_TRUE(IsSummary(RunWhole(), 0x270000, false, 0x40));
    Bytes expected = Concat(pieces);
    expected.push_back(0x42);
    FillTo(expected, 0x20000);
    EXPECT_TRUE(SameBytes(Image.Bytes, expected));
}

TEST_P(AssembleImageTest, ZeroLengthFirstBlockSetsTheBase) {
    const Bytes data = Data(16, 4);
    Start(BlockFile({{0x20000, {}}, {0x20010, data}}));
    EXPECT_TRUE(IsSummary(RunWhole(), 0x20000, false, 0x40));
    Bytes expected(16, 0x00);
    expected.insert(expected.end(), data.begin(), data.end());
    FillTo(expected, 0x10000);
    EXPECT_TRUE(SameBytes(Image.Bytes, expected));

    // Blocks without data place nothing: the image stays empty.
    Start(BlockFile({{0x30000, {}}, {0x30100, {}}}));
    EXPECT_TRUE(IsSummary(RunWhole(), 0x30000, false, 0x40));
    EXPECT_TRUE(Image.Bytes.empty());
}

TEST_P(AssembleImageTest, BlockOf65535BytesIsPlacedWhole) {
    const Bytes data = Data(65535, 5);
    Start(BlockFile({{0x50000, data}}));
    EXPECT_TRUE(IsSummary(RunWhole(), 0x50000, false, 0x40));
    Bytes expected = data;
    expected.push_back(0xFF);
    EXPECT_TRUE(SameBytes(Image.Bytes, expected));
}

TEST_P(AssembleLargeImageTest, LargestImageEndsAt257Times64KiB) {
    const Bytes last = Data(65535, 6);
    Start(BlockFile({{0x000000, {0x11}}, {0xFFFFFF, last}}));
    EXPECT_TRUE(IsSummary(RunWhole(), 0, false, 0x40));
    Bytes expected{0x11};
    Place(expected, 0xFFFFFF, last);
    FillTo(expected, 257 * 65536);
    EXPECT_TRUE(SameBytes(Image.Bytes, expected));
}

TEST_P(AssembleImageTest, LaterBlockAtTheSameAddressWins) {
    const Bytes first = Data(100, 7);
    const Bytes same = Data(100, 8);
    Start(BlockFile({{0x1000, first}, {0x1000, same}}));
    EXPECT_TRUE(IsSummary(RunWhole(), 0x1000, false, 0x40));
    Bytes expected = same;
    FillTo(expected, 0x10000);
    EXPECT_TRUE(SameBytes(Image.Bytes, expected));

    // A shorter later block replaces only its own bytes; the fill starts
    // after the earlier, longer one.
    const Bytes shorter = Data(40, 9);
    Start(BlockFile({{0x1000, first}, {0x1000, shorter}}));
    EXPECT_TRUE(IsSummary(RunWhole(), 0x1000, false, 0x40));
    expected = first;
    Place(expected, 0, shorter);
    FillTo(expected, 0x10000);
    EXPECT_TRUE(SameBytes(Image.Bytes, expected));
}

TEST_P(AssembleImageTest, FillsStartAtTheHighestEndWhateverTheBlockOrder) {
    const Bytes a = Data(0x100, 10);
    const Bytes b = Data(0x100, 11);
    const Bytes c = Data(0x80, 12);
    Bytes expected;
    Place(expected, 0, a);
    Place(expected, 0x300, b);
    Place(expected, 0x100, c);

    // The last block read ends below the data placed before it.
    Start(BlockFile({{0x10000, a}, {0x10300, b}, {0x10100, c}}));
    EXPECT_TRUE(IsSummary(RunWhole(), 0x10000, false, 0x40));
    Bytes tailFilled = expected;
    FillTo(tailFilled, 0x10000);
    EXPECT_TRUE(SameBytes(Image.Bytes, tailFilled));

    // The alignment fill goes on from there.
    Start(BlockFile({{0x10000, a}, {0x10300, b}, {0x10100, c}}));
    Alignator = AlignatorAt(0x20010);
    EXPECT_TRUE(IsSummary(RunWhole(AlignatorName), 0x10000, false, 0x40));
    Bytes aligned = expected;
    FillTo(aligned, 0x10010);
    EXPECT_TRUE(SameBytes(Image.Bytes, aligned));

    // A last block without data, below or beyond the end, moves no fill.
    for (const std::uint32_t address : {0x10080u, 0x30000u, 0x20000u}) {
        Start(BlockFile({{0x10000, a}, {address, {}}}));
        EXPECT_TRUE(IsSummary(RunWhole(), 0x10000, false, 0x40));
        Bytes one = a;
        FillTo(one, 0x10000);
        EXPECT_TRUE(SameBytes(Image.Bytes, one)) << "empty block at " << address;
    }
}

TEST_P(AssembleImageTest, WrongMarkerInTheFirstHeaderIsABlockError) {
    for (const std::uint8_t marker : std::vector<std::uint8_t>{0x0A, 0x00, 0x8B, 0xFF}) {
        Bytes input = BlockFile({{0x10000, Data(100, 13)}});
        input[0] = marker;
        Start(input);
        Alignator = AlignatorAt(0x30000);
        const AssemblyResult result = RunWhole(AlignatorName);
        EXPECT_TRUE(IsBadMarker(result)) << int{marker};
        EXPECT_TRUE(Image.Bytes.empty()) << int{marker};
        EXPECT_TRUE(Opened.empty()) << int{marker};
    }
}

TEST_P(AssembleImageTest, WrongMarkerAfterBlocksKeepsThemWithoutFill) {
    const Bytes a = Data(0x100, 14);
    const Bytes b = Data(0x80, 15);
    Bytes bad = BlockFile({{0x10400, Data(0x40, 16)}});
    bad[0] = 0x0C;
    Start(Concat({BlockFile({{0x10000, a}, {0x10200, b}}), bad}));
    Alignator = AlignatorAt(0x30000);
    const AssemblyResult result = RunWhole(AlignatorName);
    EXPECT_TRUE(IsBadMarker(result));
    Bytes expected = a;
    Place(expected, 0x200, b);
    EXPECT_TRUE(SameBytes(Image.Bytes, expected));
    EXPECT_TRUE(Opened.empty());
}

TEST_P(AssembleImageTest, BlockBelowTheBaseIsABlockErrorNamingItsAddress) {
    const Bytes a = Data(0x100, 17);
    const Bytes b = Data(0x100, 18);
    Start(BlockFile(
        {{0x20000, a}, {0x30000, b}, {0x1FFFF, Data(0x10, 19)}, {0x20000, Data(0x10, 20)}}));
    Alignator = AlignatorAt(0x40000);
    const AssemblyResult result = RunWhole(AlignatorName);
    EXPECT_TRUE(IsBelowBase(result, 0x1FFFF, 0x20000));
    Bytes expected = a;
    Place(expected, 0x10000, b);
    EXPECT_TRUE(SameBytes(Image.Bytes, expected));
    EXPECT_TRUE(Opened.empty());
}

TEST_P(AssembleImageTest, InputEndingInsideABlockRaisesReadFailed) {
    const Bytes a = Data(0x100, 21);
    const Bytes whole = BlockFile({{0x10000, a}, {0x10100, Data(0x100, 22)}});
    const std::size_t firstEnd = 9 + 0x100;
    for (std::size_t cut = 1; cut < whole.size(); ++cut) {
        if (cut == firstEnd) continue;
        Start(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
        Alignator = AlignatorAt(0x30000);
        const std::optional<Failure> error = RunForFailure(AlignatorName);
        ASSERT_TRUE(error) << "cut at " << cut;
        EXPECT_EQ(error->Kind, FailureKind::ReadFailed) << "cut at " << cut;
        // The blocks before the short one stay placed; no fill is written.
        EXPECT_TRUE(SameBytes(Image.Bytes, cut < firstEnd ? Bytes{} : a)) << "cut at " << cut;
        EXPECT_TRUE(Opened.empty());
    }
}

TEST_P(AssembleImageTest, PpmTestLooksAtBlocksPlacedAtOffsetZero) {
    struct PpmCase {
        const char* Name;
        std::vector<TestBlock> Blocks;
        bool IsPpm;
        std::uint8_t Letter;
    };
    const Bytes other = Data(100, 23);
    const std::vector<PpmCase> cases = {
        {"first block", {{0x20000, PpmData(100, 'E')}}, true, 'E'},
        {"letter above 0x7F", {{0x20000, PpmData(100, 0xC4)}}, true, 0xC4},
        {"letter 0x00", {{0x20000, PpmData(100, 0x00)}}, true, 0x00},
        {"exactly 41 bytes", {{0x20000, PpmData(41, 'E')}}, true, 'E'},
        {"40 bytes have no letter", {{0x20000, PpmData(40, 'E')}}, false, 0x40},
        {"PPm", {{0x20000, PpmData(100, 'E', "PPm")}}, false, 0x40},
        {"pPM", {{0x20000, PpmData(100, 'E', "pPM")}}, false, 0x40},
        {"ppm", {{0x20000, PpmData(100, 'E', "ppm")}}, false, 0x40},
        {"PMM", {{0x20000, PpmData(100, 'E', "PMM")}}, false, 0x40},
        {"not at offset 0", {{0x20000, other}, {0x20100, PpmData(100, 'E')}}, false, 0x40},
        {"later block at offset 0 without PPM",
         {{0x20000, PpmData(100, 'E')}, {0x20000, other}},
         true,
         'E'},
        {"later block at offset 0 with PPM",
         {{0x20000, PpmData(100, 'E')}, {0x20000, PpmData(100, 'F')}},
         true,
         'F'},
        {"later block at offset 0 is tested too",
         {{0x20000, other}, {0x20000, PpmData(100, 'G')}},
         true,
         'G'},
        {"letter kept past a later short block",
         {{0x20000, PpmData(100, 'E')}, {0x20000, {'P', 'P', 'M'}}},
         true,
         'E'},
        // The input's buffer may still hold a language pack read before;
        // these short blocks at offset 0 supply too few bytes of their own
        // to be one.
        {"empty first block", {{0x20000, {}}}, false, 0x40},
        {"empty block after a pack elsewhere",
         {{0x20000, other}, {0x20100, PpmData(100, 'E')}, {0x20000, {}}},
         false,
         0x40},
        {"PP after a pack elsewhere",
         {{0x20000, other}, {0x20100, PpmData(100, 'E')}, {0x20000, {'P', 'P'}}},
         false,
         0x40},
        {"PPM after a pack elsewhere",
         {{0x20000, other}, {0x20100, PpmData(100, 'E')}, {0x20000, {'P', 'P', 'M'}}},
         false,
         0x40},
        {"40 bytes of PPM after a pack elsewhere",
         {{0x20000, other}, {0x20100, PpmData(100, 'E')}, {0x20000, PpmData(40, 'X')}},
         false,
         0x40},
    };
    for (const PpmCase& c : cases) {
        Start(BlockFile(c.Blocks));
        const AssemblyResult result = RunWhole();
        EXPECT_TRUE(IsSummary(result, 0x20000, c.IsPpm, c.Letter)) << c.Name;
        // Each block writes its own bytes only, whatever the input's buffer held.
        Bytes expected;
        for (const TestBlock& block : c.Blocks)
            Place(expected, block.Address - 0x20000, block.Data);
        FillTo(expected, expected.empty() ? 0 : 0x10000);
        EXPECT_TRUE(SameBytes(Image.Bytes, expected)) << c.Name;
    }
}

TEST_P(AssembleImageTest, AlignmentFillReachesTheAlignatorsFirstAddress) {
    struct AlignCase {
        const char* Name;
        Bytes Alignator;
        std::size_t ImageLength;
    };
    const Bytes data = Data(100, 24);
    Bytes noMarker = AlignatorAt(0x30005);
    noMarker[0] = 0x00;
    Bytes headerOnly = AlignatorAt(0x20001);
    headerOnly.resize(9);
    const std::vector<AlignCase> cases = {
        {"target equal to the end", AlignatorAt(0x20000), 0x10000},
        {"target below the end", AlignatorAt(0x18000), 0x10000},
        {"target 0", AlignatorAt(0x10000), 0x10000},
        {"target negative", AlignatorAt(0x8000), 0x10000},
        {"one byte beyond", AlignatorAt(0x20001), 0x10001},
        {"65536 + 5 beyond", AlignatorAt(0x30005), 0x20005},
        {"marker not checked", noMarker, 0x20005},
        {"nine bytes are enough", headerOnly, 0x10001},
        {"highest address", AlignatorAt(0xFFFFFF), 0xFFFFFF - 0x10000},
    };
    for (const AlignCase& c : cases) {
        Start(BlockFile({{0x10000, data}}));
        Alignator = c.Alignator;
        EXPECT_TRUE(IsSummary(RunWhole(AlignatorName), 0x10000, false, 0x40)) << c.Name;
        EXPECT_EQ(Opened, std::vector<std::string>{AlignatorName}) << c.Name;
        Bytes expected = data;
        FillTo(expected, c.ImageLength);
        EXPECT_TRUE(SameBytes(Image.Bytes, expected)) << c.Name;
    }

    // Without tail fill the alignment fill starts right after the data.
    const Bytes full = Data(0x10000, 25);
    Start(BlockFile({{0x10000, Bytes(full.begin(), full.begin() + 0x8000)},
                     {0x18000, Bytes(full.begin() + 0x8000, full.end())}}));
    Alignator = AlignatorAt(0x30003);
    EXPECT_TRUE(IsSummary(RunWhole(AlignatorName), 0x10000, false, 0x40));
    Bytes expected = full;
    FillTo(expected, 0x20003);
    EXPECT_TRUE(SameBytes(Image.Bytes, expected));
}

TEST_P(AssembleImageTest, AlignatorWithEmptyInputIsReadButFillsNothing) {
    Start({});
    Alignator = AlignatorAt(0x10000);
    EXPECT_TRUE(IsSummary(RunWhole(AlignatorName), -1, false, 0x40));
    EXPECT_EQ(Opened, std::vector<std::string>{AlignatorName});
    EXPECT_TRUE(Image.Bytes.empty());

    Start({});
    Alignator = Bytes{0x0B, 0x01, 0x00};
    const std::optional<Failure> error = RunForFailure(AlignatorName);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Kind, FailureKind::ReadFailed);
}

TEST_P(AssembleImageTest, AlignatorErrorsComeAfterTheTailFill) {
    const Bytes data = Data(100, 26);
    Bytes tailFilled = data;
    FillTo(tailFilled, 0x10000);

    for (const std::size_t length : {0u, 1u, 8u}) {
        Start(BlockFile({{0x10000, data}}));
        Alignator = AlignatorAt(0x30000);
        Alignator->resize(length);
        const std::optional<Failure> error = RunForFailure(AlignatorName);
        ASSERT_TRUE(error) << length;
        EXPECT_EQ(error->Kind, FailureKind::ReadFailed) << length;
        EXPECT_TRUE(SameBytes(Image.Bytes, tailFilled)) << length;
    }

    Start(BlockFile({{0x10000, data}}));
    Alignator.reset();
    const std::optional<Failure> error = RunForFailure(AlignatorName);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Kind, FailureKind::CannotOpen);
    EXPECT_EQ(error->File, "Lang.zv");
    EXPECT_EQ(Opened, std::vector<std::string>{AlignatorName});
    EXPECT_TRUE(SameBytes(Image.Bytes, tailFilled));
}

TEST_P(AssembleImageTest, ShortWriteRaisesWriteFailed) {
    const Bytes a = Data(100, 27);
    Bytes tailFilled = a;
    FillTo(tailFilled, 0x10000);
    struct WriteCase {
        const char* Name;
        std::int64_t Capacity;
        Bytes Written;
    };
    const std::vector<WriteCase> cases = {
        {"block data", 50, {}},
        {"tail fill", 0x10000 - 1, a},
        {"alignment fill", 0x10000 + 0x10000 + 10, tailFilled},
    };
    for (const WriteCase& c : cases) {
        Start(BlockFile({{0x10000, a}}));
        Image.Capacity = c.Capacity;
        Alignator = AlignatorAt(0x30000 + 0x100);
        const std::optional<Failure> error = RunForFailure(AlignatorName);
        ASSERT_TRUE(error) << c.Name;
        EXPECT_EQ(error->Kind, FailureKind::WriteFailed) << c.Name;
        // The image takes nothing of a write that does not fit; the
        // alignment fill had written its first 64 KiB piece.
        Bytes expected = c.Written;
        if (c.Capacity > 0x20000) FillTo(expected, 0x20000);
        EXPECT_TRUE(SameBytes(Image.Bytes, expected)) << c.Name;
    }
}

TEST_P(AssembleImageTest, FailingReadRaisesReadFailedAndKeepsTheBlocksBefore) {
    const Bytes a = Data(0x100, 28);
    const Bytes b = Data(0x100, 29);
    const Bytes file = BlockFile({{0x10000, a}, {0x10100, b}});
    const std::int64_t second = 9 + 0x100;  // where the second header begins
    struct FailCase {
        const char* Name;
        std::int64_t ReadFailAt;
        Bytes Written;
    };
    const std::vector<FailCase> cases = {
        {"at the first byte", 0, {}},
        {"inside the first header", 4, {}},
        {"inside the first data", 100, {}},
        {"at the second header", second, a},
        {"inside the second header", second + 5, a},
        {"at the second data", second + 9, a},
        {"at the last byte", static_cast<std::int64_t>(file.size()) - 1, a},
    };
    for (const FailCase& c : cases) {
        Start(file);
        ReadFailAt = c.ReadFailAt;
        Alignator = AlignatorAt(0x30000);
        const std::optional<Failure> error = RunForFailure(AlignatorName);
        ASSERT_TRUE(error) << c.Name;
        EXPECT_EQ(error->Kind, FailureKind::ReadFailed) << c.Name;
        EXPECT_TRUE(SameBytes(Image.Bytes, c.Written)) << c.Name;
        EXPECT_TRUE(Opened.empty()) << c.Name;
    }

    // A failure beyond the end is never met.
    Start(file);
    ReadFailAt = static_cast<std::int64_t>(file.size());
    EXPECT_TRUE(IsSummary(RunWhole(), 0x10000, false, 0x40));
    Bytes expected = Concat({a, b});
    FillTo(expected, 0x10000);
    EXPECT_TRUE(SameBytes(Image.Bytes, expected));
}

// The checks zv2tovrik warns of, modelled byte by byte on the bytes of one
// block as they stand in the file.
void CountChecksums(FlashWarnings& model, const BlockHeader& header, const Bytes& data) {
    unsigned dataSum = header[4];
    for (const std::uint8_t byte : data) dataSum += byte;
    unsigned headerSum = 0;
    for (std::size_t i = 1; i <= 8; ++i) headerSum += header[i];
    const std::uint32_t address = BlockAddress(header);
    if (dataSum % 256 != 0 && model.BadData++ == 0) model.FirstBadData = address;
    if (headerSum % 256 != 0xFF && model.BadHeader++ == 0) model.FirstBadHeader = address;
}

// A block file of mostly tiny blocks (up to 17 bytes, a few longer ones and
// empty ones among them), most just above the data before them, some back
// over it, some with a wrong data or header checksum; expected holds the
// image a model makes of it, placing the blocks in order, and model its
// warnings.
struct TinyLayout {
    Bytes File;
    Bytes Expected;
    FlashWarnings Model;
    std::int32_t Base = 0;
};

// Adds a block to the file, with header as given (a checksum may be wrong),
// and to the model's image and warnings.
void AddBlock(TinyLayout& layout, const BlockHeader& header, const Bytes& data) {
    CountChecksums(layout.Model, header, data);
    layout.File.insert(layout.File.end(), header.begin(), header.end());
    layout.File.insert(layout.File.end(), data.begin(), data.end());
    if (!data.empty())
        Place(layout.Expected, BlockAddress(header) - static_cast<std::uint32_t>(layout.Base),
              data);
}

// The model's tail fill.
void FillTail(TinyLayout& layout) {
    const std::size_t end = (layout.Expected.size() + 0xFFFF) / 0x10000 * 0x10000;
    layout.Expected.resize(end, 0xFF);
}

// A number from 0 to below - 1.
std::uint32_t Below(std::mt19937& random, std::uint32_t below) {
    return static_cast<std::uint32_t>(random() % below);
}

TinyLayout RandomTinyLayout(std::mt19937& random) {
    TinyLayout layout;
    const std::uint32_t base = Below(random, 0x3000);
    layout.Base = static_cast<std::int32_t>(base);
    std::uint32_t top = base;  // the highest end of data so far, as an address
    const std::uint32_t count = 1 + Below(random, 300);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t length = i == 0                   ? 1 + Below(random, 17)
                                   : Below(random, 10) == 0 ? Below(random, 300)
                                                            : Below(random, 18);
        Bytes data(length);
        for (std::uint8_t& byte : data) byte = static_cast<std::uint8_t>(random());
        if (!data.empty() && data[0] == 'P') data[0] = 'Q';
        const std::uint32_t address = i == 0                  ? base
                                      : Below(random, 5) == 0 ? base + Below(random, top - base + 1)
                                                              : top + Below(random, 7);
        BlockHeader header = EncodeBlockHeader(address, data);
        if (Below(random, 12) == 0)
            header[4] = static_cast<std::uint8_t>(header[4] + 1 + Below(random, 255));
        if (Below(random, 12) == 0)
            header[8] = static_cast<std::uint8_t>(header[8] + 1 + Below(random, 255));
        AddBlock(layout, header, data);
        top = std::max(top, address + static_cast<std::uint32_t>(length));
    }
    FillTail(layout);
    return layout;
}

testing::AssertionResult SameWarnings(const FlashWarnings& actual, const FlashWarnings& model) {
    if (actual.BadData == model.BadData && actual.BadHeader == model.BadHeader &&
        (model.BadData == 0 || actual.FirstBadData == model.FirstBadData) &&
        (model.BadHeader == 0 || actual.FirstBadHeader == model.FirstBadHeader))
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "bad data " << actual.BadData << " (first " << actual.FirstBadData << "), model "
           << model.BadData << " (first " << model.FirstBadData << "); bad headers "
           << actual.BadHeader << " (first " << actual.FirstBadHeader << "), model "
           << model.BadHeader << " (first " << model.FirstBadHeader << ")";
}

// Inputs that hold the whole file and inputs that read it a few bytes at a
// time (so that blocks are cut at every place by a buffer's end) give the
// model's image and warnings, into the memory doubles and into ImageBuffer,
// the image zv2tovrik writes.
TEST(AssembleTinyBlocks, MatchesAModelOverManyRandomLayouts) {
    std::mt19937 random(24);
    const Bytes fill(FillPiece, 0xFF);
    for (int round = 0; round < 200; ++round) {
        const TinyLayout layout = RandomTinyLayout(random);
        for (const std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{24},
                                        std::size_t{25}, std::size_t{61}, std::size_t{4096}}) {
            MemoryImage image;
            image.Deferred = chunk != 0;
            FlashWarnings warnings;
            ImageSummary summary;
            if (chunk == 0) {
                MemoryInput input{layout.File};
                summary = AssembleImage(input, image, fill, {}, &warnings);
            } else {
                ChunkedInput input(layout.File, chunk, 512);  // a block takes up to 308 bytes
                summary = AssembleImage(input, image, fill, {}, &warnings);
            }
            ASSERT_TRUE(SameBytes(image.Bytes, layout.Expected))
                << "round " << round << ", chunk " << chunk;
            ASSERT_TRUE(SameWarnings(warnings, layout.Model))
                << "round " << round << ", chunk " << chunk;
            ASSERT_EQ(summary.BaseAddress, layout.Base) << "round " << round;
        }
        Bytes memory(static_cast<std::size_t>(ImageBuffer::Capacity));
        ImageBuffer buffer("image", memory);
        ChunkedInput input(layout.File, 61, 512);
        FlashWarnings warnings;
        AssembleImage(input, buffer, fill, {}, &warnings);
        ASSERT_TRUE(SameBytes(Bytes(buffer.Bytes().begin(), buffer.Bytes().end()), layout.Expected))
            << "round " << round << ", into the image buffer";
        ASSERT_TRUE(SameWarnings(warnings, layout.Model)) << "round " << round;
    }
}

// ImageBuffer holds the longest image the format allows: a block at the
// highest address, 65535 bytes long, with its tail fill; a write past that
// fails as a full disk would, and changes nothing.
TEST(ImageBuffer, HoldsTheLongestImageAndRefusesMore) {
    const Bytes data = Data(0xFFFF, 5);
    const Bytes fill(FillPiece, 0xFF);
    const Bytes file = BlockFile({{0, {1}}, {0xFFFFFF, data}});
    MemoryInput input{file};
    Bytes memory(static_cast<std::size_t>(ImageBuffer::Capacity));
    ImageBuffer image("image", memory);
    AssembleImage(input, image, fill, {});
    const std::span<const std::uint8_t> bytes = image.Bytes();
    ASSERT_EQ(bytes.size(), 0x1010000u);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_TRUE(std::all_of(bytes.begin() + 1, bytes.begin() + 0xFFFFFF,
                            [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), bytes.begin() + 0xFFFFFF));
    EXPECT_TRUE(std::all_of(bytes.begin() + 0xFFFFFF + 0xFFFF, bytes.end(),
                            [](std::uint8_t b) { return b == 0xFF; }));
    const Bytes one{7};
    EXPECT_THROW(image.WriteAt(0x1010000, one), Failure);
    EXPECT_THROW(image.WriteAt(-1, one), Failure);
    EXPECT_EQ(image.Bytes().size(), 0x1010000u);
}

// A one-byte block that is not placed, after others, stops the assembly
// there as the first one would: the blocks before it are in the image,
// without fill.
TEST(AssembleTinyBlocks, StopAtABadMarkerOrABlockBelowTheBase) {
    std::vector<TestBlock> blocks;
    for (std::uint32_t i = 0; i < 40; ++i)
        blocks.push_back({0x1000 + 2 * i, {static_cast<std::uint8_t>(0x40 + i)}});
    const Bytes fill(FillPiece, 0xFF);
    for (const std::size_t at :
         {std::size_t{1}, std::size_t{2}, std::size_t{20}, std::size_t{39}}) {
        Bytes before;
        for (std::size_t i = 0; i < at; ++i) Place(before, 2 * i, blocks[i].Data);
        for (const bool marker : {true, false}) {
            std::vector<TestBlock> changed = blocks;
            if (!marker) changed[at].Address = 0x0FFF;
            Bytes file = BlockFile(changed);
            if (marker) file[10 * at] = 0x0C;
            MemoryInput input{file};
            MemoryImage image;
            FlashWarnings warnings;
            try {
                AssembleImage(input, image, fill, {}, &warnings);
                ADD_FAILURE() << "no block error, block " << at;
            } catch (const Failure& failure) {
                if (marker) {
                    EXPECT_TRUE(IsBadMarker(failure)) << "block " << at;
                } else {
                    EXPECT_TRUE(IsBelowBase(failure, 0x0FFF, 0x1000)) << "block " << at;
                }
            }
            EXPECT_TRUE(SameBytes(image.Bytes, before)) << "block " << at << ", marker " << marker;
            EXPECT_EQ(warnings.BadData + warnings.BadHeader, 0u) << "block " << at;
        }
    }
}

}  // namespace
