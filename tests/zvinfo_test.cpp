#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "block_checks.h"
#include "block_scan.h"
#include "blocks.h"
#include "memory_stream.h"
#include "report.h"

namespace {

using Data = std::vector<std::uint8_t>;

Data Filled(std::size_t size, std::uint8_t seed) {
    Data data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + seed);
    return data;
}

// A PPM pack's first bytes: "PPM", then the language letter at data byte 40.
Data PpmData(std::uint8_t letter, std::size_t size = 64) {
    return AsPpmPack(Data(size, 0x11), letter);
}

FileScan Scan(const Data& file) {
    MemoryStream input{file};
    Data buffer(DataBufferSize);
    return ScanBlocks(input, buffer);
}

// Three blocks back to back at 0x10000: lengths 16, 0 and 32.
const std::vector<TestBlock> CleanBlocks = {
    {0x10000, Filled(16, 1)}, {0x10010, {}}, {0x10010, Filled(32, 2)}};

std::string Report(const FileScan& scan, const std::string& name) {
    std::string text;
    WriteReport(scan, name, LeadByteTable{}, [&](std::string_view piece) { text += piece; });
    return text;
}

TEST(ScanBlocks, RecordsEveryBlockOfACleanFile) {
    const Data file = BlockFile(CleanBlocks);
    const FileScan scan = Scan(file);
    ASSERT_EQ(scan.Blocks.size(), 3u);
    const std::int64_t offsets[] = {0, 9 + 16, 9 + 16 + 9};
    for (std::uint32_t i = 0; i < 3; ++i) {
        const BlockRecord& block = scan.Blocks[i];
        EXPECT_EQ(block.Index, i);
        EXPECT_EQ(block.FileOffset, offsets[i]);
        EXPECT_EQ(block.Address, CleanBlocks[i].Address);
        EXPECT_EQ(block.Length, CleanBlocks[i].Data.size());
        EXPECT_TRUE(block.DataChecksumOk);
        EXPECT_TRUE(block.HeaderChecksumOk);
        EXPECT_FALSE(block.IsPpm);
    }
    EXPECT_EQ(scan.Stop.Kind, StopKind::EndOfFile);
    EXPECT_EQ(scan.Stop.FileOffset, static_cast<std::int64_t>(file.size()));
    EXPECT_EQ(ExitStatusOf(scan), 0);
}

TEST(ScanBlocks, AnEmptyFileHoldsNoBlockAndNoProblem) {
    const FileScan scan = Scan({});
    EXPECT_TRUE(scan.Blocks.empty());
    EXPECT_EQ(scan.Stop.Kind, StopKind::EndOfFile);
    EXPECT_EQ(ExitStatusOf(scan), 0);
}

struct Damage {
    const char* Name;
    std::size_t Byte;  // in the file made of CleanBlocks
    bool DataOk;
    bool HeaderOk;
};

TEST(ScanBlocks, VerifiesBothChecksumsOfEachBlock) {
    // Block 2's header starts at offset 34, its data at 43.
    const std::vector<Damage> cases = {
        {"a data byte", 43 + 5, false, true},
        {"the data checksum", 34 + 4, false, false},  // byte 4 is under the header checksum too
        {"the header checksum", 34 + 8, true, false},
        {"an address byte", 34 + 2, true, false},
        {"the length byte readers ignore", 34 + 5, true, false},
    };
    for (const Damage& c : cases) {
        Data file = BlockFile(CleanBlocks);
        file[c.Byte] ^= 0x01;
        const FileScan scan = Scan(file);
        ASSERT_EQ(scan.Blocks.size(), 3u) << c.Name;
        EXPECT_TRUE(scan.Blocks[0].DataChecksumOk && scan.Blocks[0].HeaderChecksumOk) << c.Name;
        EXPECT_EQ(scan.Blocks[2].DataChecksumOk, c.DataOk) << c.Name;
        EXPECT_EQ(scan.Blocks[2].HeaderChecksumOk, c.HeaderOk) << c.Name;
        EXPECT_EQ(ProblemCount(scan), std::size_t{!c.DataOk} + std::size_t{!c.HeaderOk}) << c.Name;
        EXPECT_EQ(ExitStatusOf(scan), 1) << c.Name;
    }
}

TEST(ScanBlocks, StopsAtABadMarkerWithTheBlocksBeforeIt) {
    for (const std::size_t bad : {0u, 2u}) {
        Data file = BlockFile(CleanBlocks);
        const std::size_t offset = bad == 0 ? 0 : 34;
        file[offset] = 0x0A;
        const FileScan scan = Scan(file);
        EXPECT_EQ(scan.Blocks.size(), bad);
        EXPECT_EQ(scan.Stop.Kind, StopKind::BadMarker);
        EXPECT_EQ(scan.Stop.FileOffset, static_cast<std::int64_t>(offset));
        EXPECT_EQ(scan.Stop.Header[0], 0x0A);
        EXPECT_EQ(ExitStatusOf(scan), 1);
    }
}

TEST(ScanBlocks, StopsWhereTheFileEndsInsideAHeader) {
    const Data whole = BlockFile(CleanBlocks);
    const Data next = BlockFile({{0x20000, Filled(8, 3)}});
    for (std::size_t present = 1; present < BlockHeaderSize; ++present) {
        Data file = whole;
        file.insert(file.end(), next.begin(), next.begin() + static_cast<std::ptrdiff_t>(present));
        const FileScan scan = Scan(file);
        EXPECT_EQ(scan.Blocks.size(), 3u) << present;
        EXPECT_EQ(scan.Stop.Kind, StopKind::EndsInHeader) << present;
        EXPECT_EQ(scan.Stop.FileOffset, static_cast<std::int64_t>(whole.size())) << present;
        EXPECT_EQ(scan.Stop.BytesPresent, static_cast<std::int64_t>(present)) << present;
        EXPECT_EQ(ExitStatusOf(scan), 1) << present;
    }
}

TEST(ScanBlocks, StopsWhereTheFileEndsInsideData) {
    const Data whole = BlockFile(CleanBlocks);
    for (const std::size_t present : {0u, 1u, 31u}) {
        const Data file(whole.begin(), whole.end() - static_cast<std::ptrdiff_t>(32 - present));
        const FileScan scan = Scan(file);
        EXPECT_EQ(scan.Blocks.size(), 2u) << present;
        EXPECT_EQ(scan.Stop.Kind, StopKind::EndsInData) << present;
        EXPECT_EQ(scan.Stop.FileOffset, 34) << present;
        EXPECT_EQ(scan.Stop.BytesPresent, static_cast<std::int64_t>(present)) << present;
        EXPECT_EQ(BlockLength(scan.Stop.Header), 32u) << present;
        EXPECT_EQ(ExitStatusOf(scan), 1) << present;
    }
}

TEST(ScanBlocks, ReadsTheLongestBlock) {
    const FileScan scan = Scan(BlockFile({{0xFFFFFF, Filled(65535, 9)}}));
    ASSERT_EQ(scan.Blocks.size(), 1u);
    EXPECT_EQ(scan.Blocks[0].Length, 65535u);
    EXPECT_TRUE(scan.Blocks[0].DataChecksumOk);
    EXPECT_EQ(CoveredRanges(scan.Blocks),
              (std::vector<AddressRange>{{0xFFFFFF, 0xFFFFFF + 65535}}));
}

// Records as the scan makes them, for the checks of layout.
std::vector<BlockRecord> Records(
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& blocks) {
    std::vector<BlockRecord> records;
    for (const auto& [address, length] : blocks) {
        BlockRecord record;
        record.Index = static_cast<std::uint32_t>(records.size());
        record.Address = address;
        record.Length = length;
        records.push_back(record);
    }
    return records;
}

struct LayoutCase {
    const char* Name;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> Blocks;  // address, length
    std::vector<AddressRange> Covered;
    std::vector<AddressRange> Gaps;
    std::vector<Overlap> Overlaps;
    std::vector<std::uint32_t> OutOfOrder;
    std::vector<std::uint32_t> BelowBase;
};

TEST(LayoutChecks, FindRangesGapsOverlapsAndOrder) {
    const std::vector<LayoutCase> cases = {
        {"adjacent blocks merge", {{0x100, 0x10}, {0x110, 0x10}}, {{0x100, 0x120}}, {}, {}, {}, {}},
        {"gap",
         {{0x100, 0x10}, {0x200, 0x10}},
         {{0x100, 0x110}, {0x200, 0x210}},
         {{0x110, 0x200}},
         {},
         {},
         {}},
        {"length 0 covers nothing",
         {{0x100, 0x10}, {0x300, 0}, {0x110, 0x10}},
         {{0x100, 0x120}},
         {},
         {},
         {2},
         {}},
        {"same address",
         {{0x100, 0x10}, {0x100, 0x08}},
         {{0x100, 0x110}},
         {},
         {{0, 1, {0x100, 0x108}}},
         {},
         {}},
        {"partial overlap",
         {{0x100, 0x10}, {0x108, 0x10}},
         {{0x100, 0x118}},
         {},
         {{0, 1, {0x108, 0x110}}},
         {},
         {}},
        {"inside a longer block, met through the furthest",
         {{0x100, 0x40}, {0x110, 0x40}, {0x120, 0x08}},
         {{0x100, 0x150}},
         {},
         {{0, 1, {0x110, 0x140}}, {1, 2, {0x120, 0x128}}},
         {},
         {}},
        {"out of order, above the base",
         {{0x100, 0x10}, {0x300, 0x10}, {0x200, 0x10}},
         {{0x100, 0x110}, {0x200, 0x210}, {0x300, 0x310}},
         {{0x110, 0x200}, {0x210, 0x300}},
         {},
         {2},
         {}},
        {"below the base",
         {{0x200, 0x10}, {0x100, 0x10}, {0x210, 0x10}},
         {{0x100, 0x110}, {0x200, 0x220}},
         {{0x110, 0x200}},
         {},
         {1},
         {1}},
        {"overlap of a later block by an earlier-placed one",
         {{0x100, 0x10}, {0x120, 0x10}, {0x118, 0x10}},
         {{0x100, 0x110}, {0x118, 0x130}},
         {{0x110, 0x118}},
         {{2, 1, {0x120, 0x128}}},
         {2},
         {}},
    };
    for (const LayoutCase& c : cases) {
        const std::vector<BlockRecord> blocks = Records(c.Blocks);
        const std::vector<AddressRange> covered = CoveredRanges(blocks);
        EXPECT_EQ(covered, c.Covered) << c.Name;
        EXPECT_EQ(Gaps(covered), c.Gaps) << c.Name;
        EXPECT_EQ(Overlaps(blocks), c.Overlaps) << c.Name;
        EXPECT_EQ(OutOfOrder(blocks), c.OutOfOrder) << c.Name;
        EXPECT_EQ(BelowBase(blocks), c.BelowBase) << c.Name;
    }
}

TEST(LayoutChecks, OnlyABlockBelowTheBaseIsAProblem) {
    // Gaps, overlaps and blocks out of order still convert; a block below the
    // base does not.
    const FileScan converts{Records({{0x200, 0x10}, {0x400, 0x10}, {0x300, 0x10}, {0x208, 0x10}}), {}};
    EXPECT_EQ(ProblemCount(converts), 0u);
    EXPECT_EQ(ExitStatusOf(converts), 0);
    const FileScan refused{Records({{0x200, 0x10}, {0x100, 0x10}, {0x208, 0x10}}), {}};
    EXPECT_EQ(ProblemCount(refused), 1u);
    EXPECT_EQ(ExitStatusOf(refused), 1);
}

struct ImageCase {
    const char* Name;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> Blocks;
    std::int64_t Length;
};

TEST(ImageLength, IsTheHighestEndOfDataFilledTo64KiB) {
    const std::vector<ImageCase> cases = {
        {"no block", {}, 0},
        {"only a block of length 0", {{0x10000, 0}}, 0},
        {"ends on 64 KiB", {{0x10000, 0x8000}, {0x18000, 0x8000}}, 0x10000},
        {"one byte past 64 KiB", {{0x10000, 0x8000}, {0x18000, 0x8001}}, 0x20000},
        {"the highest end, not the last",
         {{0x10000, 0x10}, {0x30000, 0x10}, {0x20000, 0x10}},
         0x30000},
        {"a later empty block beyond the data", {{0x10000, 0x10}, {0x50000, 0}}, 0x10000},
        {"a block below the base is left out", {{0x10000, 0}, {0x8000, 0x9000}}, 0},
        {"the top of the address space", {{0, 0x10}, {0xFFFFFF, 0xFFFF}}, 0x1010000},
    };
    for (const ImageCase& c : cases) EXPECT_EQ(ImageLength(Records(c.Blocks)), c.Length) << c.Name;
}

struct PpmCase {
    const char* Name;
    std::vector<TestBlock> Blocks;
    bool IsPpm;
    std::uint8_t Letter;
};

TEST(SummaryOf, FindsAPpmPackAtTheBase) {
    Data lower = PpmData('E');
    lower[1] = 'p';
    const std::vector<PpmCase> cases = {
        {"PPM pack", {{0x20000, PpmData('E')}}, true, 'E'},
        {"MCU data", {{0x20000, Filled(64, 0)}}, false, 0x40},
        {"lower case", {{0x20000, lower}}, false, 0x40},
        {"41 bytes are enough", {{0x20000, PpmData('D', 41)}}, true, 'D'},
        {"40 bytes hold no letter", {{0x20000, PpmData('D', 40)}}, false, 0x40},
        {"PPM above the base", {{0x20000, Filled(64, 0)}, {0x30000, PpmData('E')}}, false, 0x40},
        {"a later pack at the base gives the letter",
         {{0x20000, PpmData('E')}, {0x20000, PpmData('F')}},
         true,
         'F'},
        {"later data at the base keeps the pack",
         {{0x20000, PpmData('E')}, {0x20000, Filled(64, 0)}},
         true,
         'E'},
    };
    for (const PpmCase& c : cases) {
        const ImageSummary summary = SummaryOf(Scan(BlockFile(c.Blocks)).Blocks);
        EXPECT_EQ(summary.BaseAddress, 0x20000) << c.Name;
        EXPECT_EQ(summary.IsPpm, c.IsPpm) << c.Name;
        EXPECT_EQ(summary.LanguageLetter, c.Letter) << c.Name;
    }
    EXPECT_EQ(SummaryOf({}).BaseAddress, -1);
}

TEST(WriteReport, ListsACleanFile) {
    EXPECT_EQ(Report(Scan(BlockFile(CleanBlocks)), "Phone.zv"),
              " Block  Offset    Address  Length  Data  Header\n"
              "     0  00000000   010000      16  ok    ok\n"
              "     1  00000019   010010       0  ok    ok\n"
              "     2  00000022   010010      32  ok    ok\n"
              "\n"
              "Blocks:               3\n"
              "Bad data checksums:   0\n"
              "Bad header checksums: 0\n"
              "Ranges:               1\n"
              "Range:                010000-01002F (48 bytes)\n"
              "Gaps:                 0\n"
              "Overlaps:             0\n"
              "Blocks out of order:  0\n"
              "Blocks below base:    0\n"
              "PPM pack:             no\n"
              "Image:                Phone_MCU_00010000.fls, 65536 bytes\n"
              "Result:               ok\n"
              "\n");
}

TEST(WriteReport, NamesEveryFindingWithItsAddressesAndOffsets) {
    Data file = BlockFile({{0x20000, PpmData('E', 0x40)},
                           {0x20100, Filled(0x20, 1)},
                           {0x20110, Filled(0x20, 2)},
                           {0x20040, Filled(0x10, 3)},
                           {0x1FF00, Filled(0x10, 4)}});
    file[9 + 0x40 + 9 + 1] ^= 0xFF;  // a data byte of block 1
    file.push_back(0x0B);            // and a header cut short
    EXPECT_EQ(Report(Scan(file), "Lang.zv"),
              " Block  Offset    Address  Length  Data  Header\n"
              "     0  00000000   020000      64  ok    ok\n"
              "     1  00000049   020100      32  BAD   ok\n"
              "     2  00000072   020110      32  ok    ok\n"
              "     3  0000009B   020040      16  ok    ok\n"
              "     4  000000B4   01FF00      16  ok    ok\n"
              "Problem at offset 000000CD: the file ends inside a block header (1 of 9 bytes).\n"
              "\n"
              "Blocks:               5\n"
              "Bad data checksums:   1\n"
              "Bad header checksums: 0\n"
              "Ranges:               3\n"
              "Range:                01FF00-01FF0F (16 bytes)\n"
              "Range:                020000-02004F (80 bytes)\n"
              "Range:                020100-02012F (48 bytes)\n"
              "Gaps:                 2\n"
              "Gap:                  01FF10-01FFFF (240 bytes)\n"
              "Gap:                  020050-0200FF (176 bytes)\n"
              "Overlaps:             1\n"
              "Overlap:              020110-02011F (16 bytes), block 2 over block 1\n"
              "Blocks out of order:  2\n"
              "Out of order:         block 3 at 020040 after block 2 at 020110\n"
              "Out of order:         block 4 at 01FF00 after block 3 at 020040\n"
              "Blocks below base:    1\n"
              "Below base:           block 4 at 01FF00, base 020000\n"
              "PPM pack:             yes, letter E (0x45)\n"
              "Image:                none: zv2tovrik refuses block 4 below the base 020000\n"
              "Result:               3 problems\n"
              "\n");
}

TEST(WriteReport, TellsTheImageOrWhyThereIsNone) {
    Data stops = BlockFile({{0x20000, PpmData(':')}});
    stops.insert(stops.end(), {0x0C, 0, 0, 0, 0, 0, 0, 0, 0});
    const FileScan stopped = Scan(stops);
    const std::string report = Report(stopped, "Data/Lang.zv");
    EXPECT_NE(
        report.find("Problem at offset 00000049: bad marker 0C, not 0B; reading stops here.\n"),
        std::string::npos);
    EXPECT_NE(report.find("PPM pack:             yes, letter : (0x3A)\n"), std::string::npos);
    EXPECT_NE(report.find("Image:                none: zv2tovrik stops at offset 00000049\n"),
              std::string::npos);

    const std::string whole = Report(Scan(BlockFile({{0x20000, PpmData(':')}})), "Data/Lang.zv");
    EXPECT_NE(whole.find("Image:                Data/Lang_PPM___00020000.fls, 65536 bytes\n"),
              std::string::npos);
    EXPECT_NE(Report(Scan(BlockFile({{0x20000, PpmData(0x01)}})), "L").find("yes, letter 0x01\n"),
              std::string::npos);
    EXPECT_NE(Report(Scan({}), "Empty.zv")
                  .find("Image:                Empty_MCU_FFFFFFFF.fls, 0 bytes\n"),
              std::string::npos);
}

TEST(StopLine, TellsTheBlockThatEndsInsideItsData) {
    Data file = BlockFile({{0xABCDEF, Filled(100, 0)}});
    file.resize(9 + 40);
    EXPECT_EQ(StopLine(Scan(file).Stop),
              "Problem at offset 00000000: the file ends inside the data of the block at ABCDEF "
              "(40 of 100 bytes).\n");
}

}  // namespace
