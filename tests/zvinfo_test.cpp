// zvinfo's core: CheckBlocks over a memory input, the address coverage
// against a model, and the report as zvinfo writes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "blockfile/output_name.h"
#include "tests/support/assertions.h"
#include "tests/support/blocks.h"
#include "tests/support/memory_stream.h"
#include "zvinfo/check.h"
#include "zvinfo/coverage.h"
#include "zvinfo/report.h"

namespace {

using Data = std::vector<std::uint8_t>;

// Fills size bytes with a pattern set by seed: byte i is i * 7 + seed, cut to 8 bits. With seed 2
// the data starts 2, 9, 16. Neighbouring bytes differ and so do blocks with different seeds, and
// size 0 gives an empty block.
Data Filled(std::size_t size, std::uint8_t seed) {
    Data data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + seed);
    return data;
}

// A PPM pack's first bytes: "PPM", then the language letter at data byte 40.
Data PpmData(std::uint8_t letter, std::size_t size = 64) {
    // The parentheses ask for size bytes of 0x11; braces would ask for a list of two values
    // instead.
    return AsPpmPack(Data(size, 0x11), letter);
}

// Three blocks back to back at 0x10000: lengths 16, 0 and 32.
const std::vector<TestBlock> CleanBlocks = {
    {0x10000, Filled(16, 1)}, {0x10010, {}}, {0x10010, Filled(32, 2)}};

// A report gathered into one string through Write, as zvinfo hands it to
// standard output.
struct Gathered {
    // Write appends to Text, so Text lacks whatever Out still holds until All() spills it.
    std::string Text;
    ReportOut Out;
    Gathered() {
        Out.Write = [this](std::string_view piece) { Text += piece; };
    }
    // Out.Write keeps the address of this object. A copy's callback would go on adding to the
    // first object's Text, so copying is off, and that takes away the implicit move as well.
    Gathered(const Gathered&) = delete;
    Gathered& operator=(const Gathered&) = delete;
    const std::string& All() {
        // Short reports may still sit in Out here. Without this spill Text would lack its tail, or
        // be empty for a report smaller than one piece.
        Out.Spill(SpillAmount::All);
        return Text;
    }
};

// Each block's row written to report, as zvinfo writes them.
auto RowsTo(ReportOut& report) {
    // The callback holds report by reference, so the report has to outlive the CheckBlocks call it
    // is passed to.
    return [&report](std::uint64_t index, const BlockRead& block, const BlockNotes& notes) {
        WriteBlockRow(report, index, block, notes);
    };
}

// One coverage for the whole test program, cleared for every file as zvinfo
// clears it between its two files.
AddressCoverage& Coverage() {
    // The object keeps the last file's addresses until the next Clear(). Tests use that: they call
    // CheckFile and then read the ranges of that same file from here.
    static AddressCoverage coverage;
    return coverage;
}

// What CheckBlocks counted for a file together with the text written about it, so that a test can
// hold the two against each other.
struct Checked {
    FileCheck Check;
    std::string Report;
};

// One file checked and reported as zvinfo does it: heading, rows, the
// problem line, an empty line, the summary, an empty line.
Checked CheckFile(const Data& file, const std::string& name = "Phone.zv") {
    MemoryInput input{file};
    AddressCoverage& coverage = Coverage();
    // Without this the blocks of the file checked before would show up as ranges and overlaps of
    // this one.
    coverage.Clear();
    Gathered report;
    // The heading has to be written before CheckBlocks runs, since the rows go into the report
    // from its callback while the file is being read.
    WriteTableHeading(report.Out);
    FileCheck check = CheckBlocks(input, coverage, RowsTo(report.Out));
    // For a file cut short or with a bad marker, Stop.FileOffset is the start of the block that
    // could not be read, so the input has to stand there again and not behind the bytes already
    // looked at.
    EXPECT_EQ(input.Position(), check.Stop.FileOffset) << "read up to where reading stopped";
    // Takes the ranges, gaps and overlaps from coverage, so it has to run before the next Clear().
    WriteFileEnd(report.Out, check, coverage,
                 ComposeOutputName(name, check.Layout.Summary, LeadByteTable{}));
    return {check, report.All()};
}

// Gathers what ForEachRange hands out into a list that can be compared. A range is half open: 16
// bytes at 0x100 are {0x100, 0x110}. Blocks that touch come as one range, and ranges come in
// rising address order whatever the order of the blocks.
std::vector<AddressRange> Ranges(const AddressCoverage& coverage, Covered covered) {
    std::vector<AddressRange> ranges;
    coverage.ForEachRange(covered, [&](const AddressRange& range) { ranges.push_back(range); });
    return ranges;
}

// Splits text at the line feeds and drops them. An empty line becomes an empty string, but the
// line feed at the very end adds none: "a\n\n" gives "a" and "".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The table rows: the lines after the heading up to the problem line or
// the empty line.
std::vector<std::string> Rows(const std::string& report) {
    const std::vector<std::string> lines = Lines(report);
    std::vector<std::string> rows;
    // Starts at 1 to pass over the heading. rfind with position 0 tests the start of the line
    // alone, so it is a plain prefix test. The size check comes first, as a report may end before
    // either of the two end marks.
    for (std::size_t i = 1;
         i < lines.size() && !lines[i].empty() && lines[i].rfind("Problem", 0) != 0; ++i)
        rows.push_back(lines[i]);
    return rows;
}

// The indexes of the table rows with note.
std::vector<std::uint32_t> RowsNoted(const std::string& report, const std::string& note) {
    // The index stands right aligned in the first six characters and stoul skips the spaces before
    // it, so "     2" gives 2. This holds for indexes up to 999999; a longer one widens the column
    // and would be cut.
    std::vector<std::uint32_t> rows;
    for (const std::string& row : Rows(report))
        if (row.find(note) != std::string::npos)
            rows.push_back(static_cast<std::uint32_t>(std::stoul(row.substr(0, 6))));
    return rows;
}

// The lines of the report that start with label.
std::vector<std::string> LinesOf(const std::string& report, const std::string& label) {
    // Labels are passed with their colon where one label starts like another: "Gap:" finds the
    // lines of the single gaps and not the count line "Gaps:".
    std::vector<std::string> found;
    for (const std::string& line : Lines(report))
        if (line.rfind(label, 0) == 0) found.push_back(line);
    return found;
}

// A block takes 9 header bytes plus its data, so the three start at 0, 25 (0x19) and 34 (0x22) and
// the file ends at 75. Two blocks at 0x10010 are in order: an address equal to the one before does
// not count as going back.
TEST(CheckBlocks, ReadsEveryBlockOfACleanFile) {
    const Data file = BlockFile(CleanBlocks);
    const Checked c = CheckFile(file);
    EXPECT_EQ(c.Check.Blocks, 3u);
    EXPECT_EQ(c.Check.BadData, 0u);
    EXPECT_EQ(c.Check.BadHeader, 0u);
    EXPECT_EQ(c.Check.OutOfOrder, 0u);
    EXPECT_EQ(c.Check.BelowBase, 0u);
    // This is where the last block starts, not where its data ends.
    EXPECT_EQ(c.Check.LastAddress, 0x10010u);
    EXPECT_EQ(c.Check.FirstAddress, 0x10000u);
    EXPECT_EQ(c.Check.Layout.Summary.BaseAddress, 0x10000);
    // DataEnd is counted from the base: the last block ends at 0x10030, which is 48 past 0x10000.
    EXPECT_EQ(c.Check.Layout.DataEnd, 48);
    EXPECT_EQ(c.Check.Stop.Status, BlockStatus::EndOfFile);
    EXPECT_EQ(c.Check.Stop.FileOffset, static_cast<std::int64_t>(file.size()));
    EXPECT_EQ(ProblemCount(c.Check), 0u);
    EXPECT_EQ(Rows(c.Report),
              (std::vector<std::string>{"     0  00000000   010000      16  ok    ok",
                                        "     1  00000019   010010       0  ok    ok",
                                        "     2  00000022   010010      32  ok    ok"}));
}

// An empty file is a block file of no block, but nothing would be flashed
// of it: one problem.
TEST(CheckBlocks, AnEmptyFileHoldsNoBlockWhichIsAProblem) {
    const Checked c = CheckFile({});
    EXPECT_EQ(c.Check.Blocks, 0u);
    EXPECT_EQ(c.Check.Stop.Status, BlockStatus::EndOfFile);
    EXPECT_EQ(c.Check.FirstAddress, std::nullopt);
    EXPECT_EQ(c.Check.Layout.Summary.BaseAddress, -1);
    EXPECT_TRUE(HoldsNoBlock(c.Check));
    EXPECT_EQ(ProblemCount(c.Check), 1u);
    // A file stopped at its first header holds no block either, and that
    // stop is its one problem.
    const Checked stopped = CheckFile(Data(20, 0x12));
    EXPECT_FALSE(HoldsNoBlock(stopped.Check));
    EXPECT_EQ(ProblemCount(stopped.Check), 1u);
    // One block of length 0 is a block.
    EXPECT_FALSE(HoldsNoBlock(CheckFile(BlockFile({{0x10000, {}}})).Check));
}

// One changed byte in an otherwise good file, with the row and the two counts it has to lead to.
// Blocks 0 and 1 are untouched in each case, so their rows stay as they are.
struct Damage {
    const char* Name;
    std::size_t Byte;  // in the file made of CleanBlocks
    std::string Row;   // of block 2
    std::uint64_t BadData;
    std::uint64_t BadHeader;
};

// Header bytes 1 to 3 hold the address, highest byte first, byte 4 the data checksum, bytes 6 and
// 7 the length and byte 8 the header checksum. A wrong checksum does not end the reading. Flipping
// the lowest bit of byte 2 turns address 010010 into 010110, and the row shows the address as it
// is in the file.
TEST(CheckBlocks, VerifiesBothChecksumsOfEachBlock) {
    // Block 2's header starts at offset 34, its data at 43.
    const std::vector<Damage> cases = {
        {"a data byte", 43 + 5, "     2  00000022   010010      32  BAD   ok", 1, 0},
        // Byte 4 is under the header checksum too.
        {"the data checksum", 34 + 4, "     2  00000022   010010      32  BAD   BAD", 1, 1},
        {"the header checksum", 34 + 8, "     2  00000022   010010      32  ok    BAD", 0, 1},
        {"an address byte", 34 + 2, "     2  00000022   010110      32  ok    BAD", 0, 1},
        {"the length byte readers ignore", 34 + 5, "     2  00000022   010010      32  ok    BAD",
         0, 1},
    };
    for (const Damage& c : cases) {
        Data file = BlockFile(CleanBlocks);
        // An exclusive or with 1 is sure to change the byte, whatever value it had, and changes
        // one bit of it.
        file[c.Byte] ^= 0x01;
        const Checked checked = CheckFile(file);
        EXPECT_EQ(checked.Check.Blocks, 3u) << c.Name;
        EXPECT_EQ(Rows(checked.Report),
                  (std::vector<std::string>{"     0  00000000   010000      16  ok    ok",
                                            "     1  00000019   010010       0  ok    ok", c.Row}))
            << c.Name;
        EXPECT_EQ(checked.Check.BadData, c.BadData) << c.Name;
        EXPECT_EQ(checked.Check.BadHeader, c.BadHeader) << c.Name;
        // A block with both checksums wrong counts as two problems, as in the case of the data
        // checksum byte.
        EXPECT_EQ(ProblemCount(checked.Check), c.BadData + c.BadHeader) << c.Name;
    }
}

// The index of the damaged block is also the number of blocks read before it, which is why bad
// serves as both. With bad 2 the marker at offset 34 is changed, and blocks 0 and 1 are still
// counted and listed.
TEST(CheckBlocks, StopsAtABadMarkerWithTheBlocksBeforeIt) {
    for (const std::uint64_t bad : {0u, 2u}) {
        Data file = BlockFile(CleanBlocks);
        const std::size_t offset = bad == 0 ? 0 : 34;
        file[offset] = 0x0A;
        const Checked c = CheckFile(file);
        EXPECT_EQ(c.Check.Blocks, bad);
        EXPECT_EQ(c.Check.Stop.Status, BlockStatus::BadMarker);
        EXPECT_EQ(c.Check.Stop.FileOffset, static_cast<std::int64_t>(offset));
        EXPECT_EQ(c.Check.Stop.Header[0], 0x0A);
        // zv2tovrik reads an alignator's first address without its marker.
        EXPECT_EQ(c.Check.FirstAddress, 0x10000u);
        EXPECT_EQ(ProblemCount(c.Check), 1u);
        EXPECT_EQ(LinesOf(c.Report, "Problem"),
                  std::vector<std::string>{"Problem at offset " +
                                           std::string(bad == 0 ? "00000000" : "00000022") +
                                           ": bad marker 0A, not 0B; reading stops here."});
    }
}

// Tries each cut length from 1 to 8 bytes; with 0 the file would end cleanly and with 9 the header
// would be whole. The stop offset is where the cut header begins, 75 for these blocks, and
// BytesPresent counts from there.
TEST(CheckBlocks, StopsWhereTheFileEndsInsideAHeader) {
    const Data whole = BlockFile(CleanBlocks);
    const Data next = BlockFile({{0x20000, Filled(8, 3)}});
    for (std::size_t present = 1; present < BlockHeaderSize; ++present) {
        Data file = whole;
        file.insert(file.end(), next.begin(), next.begin() + static_cast<std::ptrdiff_t>(present));
        const Checked c = CheckFile(file);
        EXPECT_EQ(c.Check.Blocks, 3u) << present;
        EXPECT_EQ(c.Check.Stop.Status, BlockStatus::EndsInHeader) << present;
        EXPECT_EQ(c.Check.Stop.FileOffset, static_cast<std::int64_t>(whole.size())) << present;
        EXPECT_EQ(c.Check.Stop.BytesPresent, static_cast<std::int64_t>(present)) << present;
        EXPECT_EQ(ProblemCount(c.Check), 1u) << present;

        // A file shorter than a header has no first address.
        const Checked alone =
            CheckFile(Data(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(present)));
        EXPECT_EQ(alone.Check.FirstAddress, std::nullopt) << present;
        EXPECT_EQ(alone.Check.Stop.Status, BlockStatus::EndsInHeader) << present;
    }
}

// Block 2 is cut after its header with 0, 1 or 31 of its 32 data bytes left. It is not counted as
// a block, the stop offset is its header at 34, and BytesPresent counts data bytes without the 9
// of the header. Its length can still be read from Stop.Header.
TEST(CheckBlocks, StopsWhereTheFileEndsInsideData) {
    const Data whole = BlockFile(CleanBlocks);
    for (const std::size_t present : {0u, 1u, 31u}) {
        const Data file(whole.begin(), whole.end() - static_cast<std::ptrdiff_t>(32 - present));
        const Checked c = CheckFile(file);
        EXPECT_EQ(c.Check.Blocks, 2u) << present;
        EXPECT_EQ(c.Check.Stop.Status, BlockStatus::EndsInData) << present;
        EXPECT_EQ(c.Check.Stop.FileOffset, 34) << present;
        EXPECT_EQ(c.Check.Stop.BytesPresent, static_cast<std::int64_t>(present)) << present;
        EXPECT_EQ(BlockLength(c.Check.Stop.Header), 32u) << present;
        EXPECT_EQ(ProblemCount(c.Check), 1u) << present;
    }
}

// The highest start address together with the greatest length a 16-bit field can hold. The data
// runs past the 24-bit addresses up to 0x100FFFD, so the coverage has to reach that far and the
// report prints a seventh digit.
TEST(CheckBlocks, ReadsTheLongestBlock) {
    const Checked c = CheckFile(BlockFile({{0xFFFFFF, Filled(65535, 9)}}));
    EXPECT_EQ(c.Check.Blocks, 1u);
    EXPECT_EQ(c.Check.BadData, 0u);
    EXPECT_EQ(Rows(c.Report),
              std::vector<std::string>{"     0  00000000   FFFFFF   65535  ok    ok"});
    EXPECT_EQ(Ranges(Coverage(), Covered::AtLeastOnce),
              (std::vector<AddressRange>{{0xFFFFFF, 0xFFFFFF + 65535}}));
    EXPECT_EQ(LinesOf(c.Report, "Range:"),
              std::vector<std::string>{"Range:                FFFFFF-100FFFD (65535 bytes)"});
}

// Blocks in file order and what they have to give. The ranges are half open and in address order,
// while OutOfOrder and BelowBase hold block indexes in file order.
struct LayoutCase {
    const char* Name;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> Blocks;  // address, length
    std::vector<AddressRange> Covered;
    std::vector<AddressRange> Gaps;
    std::vector<AddressRange> Overlaps;  // covered by more than one block
    std::vector<std::uint32_t> OutOfOrder;
    std::vector<std::uint32_t> BelowBase;
};

// Builds a file from addresses and lengths for tests to which the content does not matter. The
// seed is the number of blocks put in so far, so blocks next to each other have different data.
Data Blocks(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& blocks) {
    std::vector<TestBlock> file;
    for (const auto& [address, length] : blocks)
        file.push_back({address, Filled(length, static_cast<std::uint8_t>(file.size()))});
    return BlockFile(file);
}

// A block is out of order when it starts below the block just before it, and below the base when
// it starts below the first block. With 0x200, 0x100, 0x180, block 1 is both and block 2 is below
// the base only. A block of length 0 covers nothing but still counts for the order: after one at
// 0x300, a block at 0x110 is out of order.
TEST(CheckBlocks, FindRangesGapsOverlapsAndOrder) {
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
         {{0x100, 0x108}},
         {},
         {}},
        {"partial overlap",
         {{0x100, 0x10}, {0x108, 0x10}},
         {{0x100, 0x118}},
         {},
         {{0x108, 0x110}},
         {},
         {}},
        {"inside two longer blocks",
         {{0x100, 0x40}, {0x110, 0x40}, {0x120, 0x08}},
         {{0x100, 0x150}},
         {},
         {{0x110, 0x140}},
         {},
         {}},
        {"two overlaps",
         {{0x100, 0x10}, {0x108, 0x10}, {0x200, 0x10}, {0x20F, 0x10}},
         {{0x100, 0x118}, {0x200, 0x21F}},
         {{0x118, 0x200}},
         {{0x108, 0x110}, {0x20F, 0x210}},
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
        {"below the base, not out of order",
         {{0x200, 0x10}, {0x100, 0x10}, {0x180, 0x10}},
         {{0x100, 0x110}, {0x180, 0x190}, {0x200, 0x210}},
         {{0x110, 0x180}, {0x190, 0x200}},
         {},
         {1},
         {1, 2}},
        {"overlap of a later block by an earlier-placed one",
         {{0x100, 0x10}, {0x120, 0x10}, {0x118, 0x10}},
         {{0x100, 0x110}, {0x118, 0x130}},
         {{0x110, 0x118}},
         {{0x120, 0x128}},
         {2},
         {}},
    };
    for (const LayoutCase& c : cases) {
        const Checked checked = CheckFile(Blocks(c.Blocks));
        // These read the shared coverage that CheckFile has just filled, so no other file may be
        // checked in between.
        EXPECT_EQ(Ranges(Coverage(), Covered::AtLeastOnce), c.Covered) << c.Name;
        EXPECT_EQ(Ranges(Coverage(), Covered::MoreThanOnce), c.Overlaps) << c.Name;
        std::vector<AddressRange> gaps;
        for (const std::string& line : LinesOf(checked.Report, "Gap:")) {
            // Labels are padded to 22 characters, and two addresses of six digits with a dash make
            // 13 more. The report names the last address inside the gap, so 1 is added for the
            // half-open end: "000110-0001FF" becomes {0x110, 0x200}. An address of seven digits
            // would not fit this cut.
            const std::string range = line.substr(22, 13);  // first-last
            gaps.push_back({std::stoll(range.substr(0, 6), nullptr, 16),
                            std::stoll(range.substr(7, 6), nullptr, 16) + 1});
        }
        EXPECT_EQ(gaps, c.Gaps) << c.Name;
        // at() throws when the line is missing, which fails the test instead of reading past an
        // empty list.
        EXPECT_EQ(LinesOf(checked.Report, "Gaps:").at(0),
                  "Gaps:                 " + std::to_string(c.Gaps.size()))
            << c.Name;
        EXPECT_EQ(LinesOf(checked.Report, "Overlaps:").at(0),
                  "Overlaps:             " + std::to_string(c.Overlaps.size()))
            << c.Name;
        EXPECT_EQ(RowsNoted(checked.Report, "out of order"), c.OutOfOrder) << c.Name;
        EXPECT_EQ(RowsNoted(checked.Report, "below base"), c.BelowBase) << c.Name;
        EXPECT_EQ(checked.Check.OutOfOrder, c.OutOfOrder.size()) << c.Name;
        EXPECT_EQ(checked.Check.BelowBase, c.BelowBase.size()) << c.Name;
    }
}

TEST(CheckBlocks, OnlyABlockBelowTheBaseIsAProblem) {
    // Gaps, overlaps and blocks out of order still convert; a block below the
    // base does not.
    EXPECT_EQ(
        ProblemCount(
            CheckFile(Blocks({{0x200, 0x10}, {0x400, 0x10}, {0x300, 0x10}, {0x208, 0x10}})).Check),
        0u);
    // Block 1 is below the base and out of order at once, and counts as one problem. Block 2 at
    // 0x208 lies above the base again and adds nothing.
    EXPECT_EQ(ProblemCount(CheckFile(Blocks({{0x200, 0x10}, {0x100, 0x10}, {0x208, 0x10}})).Check),
              1u);
}

// Blocks given by address and length, and the length of the image they make, filled up to whole 64
// KiB.
struct ImageCase {
    const char* Name;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> Blocks;
    std::int64_t Length;
};

// The length is the highest block end minus the base, rounded up to a multiple of 0x10000. Two
// blocks of 0x8000 and 0x8001 bytes end at 0x10001 and so need 0x20000. A block of length 0 does
// not move the end. A block that starts below the base is left out whole: 0x9000 bytes at 0x8000
// reach past the base 0x10000, and the length is still 0.
TEST(CheckBlocks, FoldsTheImageRulesForTheImageLength) {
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
    for (const ImageCase& c : cases)
        EXPECT_EQ(ImageLength(CheckFile(Blocks(c.Blocks)).Check.Layout), c.Length) << c.Name;
}

// Letter is 0x40 where no pack is found, so the cases check the value kept for "none" as well.
struct PpmCase {
    const char* Name;
    std::vector<TestBlock> Blocks;
    bool IsPpm;
    std::uint8_t Letter;
};

// A block counts as a pack when it starts at the base address, begins with "PPM" in capitals and
// is long enough to hold byte 40, so 41 bytes do and 40 do not. A later block at the base can
// replace the letter, but one without the mark does not take the finding back.
TEST(CheckBlocks, FindsAPpmPackAtTheBase) {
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
        // Copied out by value, because the FileCheck it comes from is a temporary that is gone
        // after this statement.
        const ImageSummary summary = CheckFile(BlockFile(c.Blocks)).Check.Layout.Summary;
        EXPECT_EQ(summary.BaseAddress, 0x20000) << c.Name;
        EXPECT_EQ(summary.IsPpm, c.IsPpm) << c.Name;
        EXPECT_EQ(summary.LanguageLetter, c.Letter) << c.Name;
    }
}

// Compares the whole text, so a changed space or an added line shows up here. The empty block 1
// has a row but no range, and the 48 bytes make an image of a full 64 KiB. The empty line at the
// end separates this report from what follows it.
TEST(WriteReport, ListsACleanFile) {
    EXPECT_EQ(CheckFile(BlockFile(CleanBlocks), "Phone.zv").Report,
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

// The blocks start at 0, 0x49, 0x72, 0x9B, 0xB4 and 0xCD, and the cut header at 0xD7. The five
// problems are one bad data checksum, one bad header checksum, two blocks below the base and the
// early end. Gaps, overlaps and order add none. Block 5 lies below the base but above block 4, so
// it is not out of order. The Image line names the first block below the base, not the cut header.
TEST(WriteReport, NamesEveryFindingWithItsAddressesAndOffsets) {
    Data file = BlockFile({{0x20000, PpmData('E', 0x40)},
                           {0x20100, Filled(0x20, 1)},
                           {0x20110, Filled(0x20, 2)},
                           {0x20040, Filled(0x10, 3)},
                           {0x1FF00, Filled(0x10, 4)},
                           {0x20108, Filled(0x01, 5)}});
    // Skips block 0 with its header (9 + 0x40 bytes) and the 9 header bytes of block 1, which
    // leads to its data byte 1.
    file[9 + 0x40 + 9 + 1] ^= 0xFF;  // a data byte of block 1
    file[0xCD + 1] = 0x01;           // block 5 moved to 01FF08, inside block 4,
    file[0xCD + 2] = 0xFF;           // its header checksum no longer right
    file.push_back(0x0B);            // and a header cut short
    EXPECT_EQ(CheckFile(file, "Lang.zv").Report,
              " Block  Offset    Address  Length  Data  Header\n"
              "     0  00000000   020000      64  ok    ok\n"
              "     1  00000049   020100      32  BAD   ok\n"
              "     2  00000072   020110      32  ok    ok\n"
              "     3  0000009B   020040      16  ok    ok   out of order\n"
              "     4  000000B4   01FF00      16  ok    ok   out of order, below base\n"
              "     5  000000CD   01FF08       1  ok    BAD  below base\n"
              "Problem at offset 000000D7: the file ends inside a block header (1 of 9 bytes).\n"
              "\n"
              "Blocks:               6\n"
              "Bad data checksums:   1\n"
              "Bad header checksums: 1\n"
              "Ranges:               3\n"
              "Range:                01FF00-01FF0F (16 bytes)\n"
              "Range:                020000-02004F (80 bytes)\n"
              "Range:                020100-02012F (48 bytes)\n"
              "Gaps:                 2\n"
              "Gap:                  01FF10-01FFFF (240 bytes)\n"
              "Gap:                  020050-0200FF (176 bytes)\n"
              "Overlaps:             2\n"
              "Overlap:              01FF08-01FF08 (1 byte)\n"
              "Overlap:              020110-02011F (16 bytes)\n"
              "Blocks out of order:  2\n"
              "Blocks below base:    2\n"
              "PPM pack:             yes, letter E (0x45)\n"
              "Image:                none: zv2tovrik refuses block 4 below the base 020000\n"
              "Result:               5 problems\n"
              "\n");
}

// The letter is data from the file and may be unfit for a file name. A colon is shown as it is in
// the PPM pack line but becomes an underscore in the image name, which gives "PPM___". A control
// character such as 0x01 is shown by its number alone. The directory in front of the name is kept.
TEST(WriteReport, TellsTheImageOrWhyThereIsNone) {
    Data stops = BlockFile({{0x20000, PpmData(':')}});
    // A complete 9-byte header with a wrong marker. It follows 9 + 64 bytes, hence the offset
    // 0x49.
    stops.insert(stops.end(), {0x0C, 0, 0, 0, 0, 0, 0, 0, 0});
    const std::string report = CheckFile(stops, "Data/Lang.zv").Report;
    EXPECT_TRUE(Contains(
        report, "Problem at offset 00000049: bad marker 0C, not 0B; reading stops here.\n"));
    EXPECT_TRUE(Contains(report, "PPM pack:             yes, letter : (0x3A)\n"));
    EXPECT_TRUE(
        Contains(report, "Image:                none: zv2tovrik stops at offset 00000049\n"));

    const std::string whole =
        CheckFile(BlockFile({{0x20000, PpmData(':')}}), "Data/Lang.zv").Report;
    EXPECT_TRUE(
        Contains(whole, "Image:                Data/Lang_PPM___00020000.fls, 65536 bytes\n"));
    EXPECT_TRUE(Contains(CheckFile(BlockFile({{0x20000, PpmData(0x01)}}), "L").Report,
                         "yes, letter 0x01\n"));
    // With no block the base is -1, which stands in the name as FFFFFFFF.
    EXPECT_TRUE(Contains(CheckFile({}, "Empty.zv").Report,
                         "Image:                Empty_MCU_FFFFFFFF.fls, 0 bytes\n"));
}

// The row as printf lays it out, for an independent look at the digits that
// WriteBlockRow writes.
std::string PrintfRow(std::uint64_t index, std::uint64_t offset, std::uint32_t address,
                      std::uint32_t length, const BlockNotes& notes) {
    char row[160];
    const char* note = notes.OutOfOrder
                           ? (notes.BelowBase ? "out of order, below base" : "out of order")
                           : (notes.BelowBase ? "below base" : "");
    const char* header = notes.HeaderOk ? "ok" : "BAD";
    // The widths are minimums: a number with more digits pushes the rest of the row to the right
    // and is not cut. used is the length so far, where the last column and the note go on.
    const int used = std::snprintf(
        row, sizeof row, "%6" PRIu64 "  %08" PRIX64 "   %06" PRIX32 "  %6" PRIu32 "  %-4s  ", index,
        offset, address, length, notes.DataOk ? "ok" : "BAD");
    // The Header column is padded to five characters when a note follows and left bare when none
    // does, so a row without a note ends in no spaces.
    if (*note != 0)
        std::snprintf(row + used, sizeof row - static_cast<std::size_t>(used), "%-5s%s\n", header,
                      note);
    else
        std::snprintf(row + used, sizeof row - static_cast<std::size_t>(used), "%s\n", header);
    return row;
}

// A whole block as a row shows it: where it lies in the file, its address
// and its length; the checksums are not looked at.
BlockRead RowBlock(std::uint64_t offset, std::uint32_t address, std::uint32_t length) {
    // Address and length go into the header highest byte first, as they lie in a file. Higher bits
    // are dropped by the casts, so an address has to fit 24 bits and a length 16 bits to come out
    // of the row as it went in.
    BlockRead block;
    block.FileOffset = static_cast<std::int64_t>(offset);
    block.Header = {0x0B,
                    static_cast<std::uint8_t>(address >> 16),
                    static_cast<std::uint8_t>(address >> 8),
                    static_cast<std::uint8_t>(address),
                    0,
                    0,
                    static_cast<std::uint8_t>(length >> 8),
                    static_cast<std::uint8_t>(length),
                    0};
    return block;
}

// Runs each of the 16 combinations of the four notes over 19 * 9 * 6 * 9 = 9234 rows made of edge
// values and 20000 random ones. The fixed seed repeats the same values on each run, so a failing
// row can be found again.
TEST(WriteBlockRow, MatchesPrintfOverManyValues) {
    // Each field at the edges of its digits, and many values at random.
    const std::vector<std::uint64_t> indexes = {0,        1,         9,         10,        99,
                                                100,      9999,      10000,     99999,     100000,
                                                999999,   1000000,   1234567,   9999999,   10000000,
                                                99999999, 100000000, 123456789, 9999999999};
    const std::vector<std::uint64_t> offsets = {
        0, 1, 0xF, 0x10, 0xFFFFFFF, 0x10000000, 0xFFFFFFFF, 0x100000000, 0x123456789AB};
    const std::vector<std::uint32_t> addresses = {0, 1, 0xF, 0x10, 0xABCDEF, 0xFFFFFF};
    const std::vector<std::uint32_t> lengths = {0, 1, 9, 10, 99, 100, 999, 1000, 65535};
    std::mt19937_64 random(7);
    // Each row gets a new report without a Write callback and is read from Held(), so one row has
    // to fit in what a report holds. ASSERT_EQ leaves this lambda and not the test: the loops go
    // on after a row that differs.
    auto check = [](std::uint64_t index, std::uint64_t offset, std::uint32_t address,
                    std::uint32_t length, const BlockNotes& notes) {
        ReportOut report;
        WriteBlockRow(report, index, RowBlock(offset, address, length), notes);
        ASSERT_EQ(report.Held(), PrintfRow(index, offset, address, length, notes));
    };
    for (unsigned flags = 0; flags < 16; ++flags) {
        const BlockNotes notes{(flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0,
                               (flags & 8) != 0};
        for (const std::uint64_t index : indexes)
            for (const std::uint64_t offset : offsets)
                for (const std::uint32_t address : addresses)
                    for (const std::uint32_t length : lengths)
                        check(index, offset, address, length, notes);
        for (int i = 0; i < 20000; ++i) {
            // Numbers of every width, not only the widest.
            const auto index = random() >> (random() % 64);
            const auto offset = random() >> (random() % 63 + 1);  // fits an int64_t
            // % binds tighter than >>, so the length is a 16-bit number shifted right by 0 to 15
            // bits.
            check(index, offset, static_cast<std::uint32_t>(random() % 0x1000000),
                  static_cast<std::uint32_t>(random() % 0x10000 >> random() % 16), notes);
        }
    }
}

// Rows one after another into one report, as zvinfo writes them, where a
// row's number and length follow on from the row before: runs of numbers
// across every carry up to past a million, lengths the same for a while and
// then not, and now and then a number that does not follow on.
TEST(WriteBlockRow, RowsOneAfterAnotherMatchPrintf) {
    // A fixed seed, so that the jumps and the changes of length fall on the same rows in each run.
    std::mt19937 random(1000000);
    ReportOut report;
    report.Write = [](std::string_view) {};
    const std::uint64_t starts[] = {0, 5, 95, 990, 9995, 99990, 999990, 1099990, 9999990, 99999990};
    std::uint32_t length = 256;
    for (const std::uint64_t start : starts) {
        // Each start lies just before a carry or between two, and 30 rows run across it: from 95
        // the index goes from two digits to three at 100, from 99999990 it goes to nine digits.
        for (std::uint64_t index = start; index < start + 30; ++index) {
            // The length changes in about one row of five and otherwise stays, so runs of equal
            // lengths are covered as well as the change from one to another.
            if (random() % 5 == 0) length = static_cast<std::uint32_t>(random() % 0x10000);
            const std::uint64_t row = random() % 17 == 0 ? index + 3 : index;
            // Row numbers times 265 are the offsets of blocks with 256 data bytes and 9 header
            // bytes. The remainder keeps the offset within eight hexadecimal digits.
            const auto offset = (row * 265) % 0x1'0000'0000;
            const auto address = static_cast<std::uint32_t>(row * 256 % 0x1000000);
            const BlockNotes notes;
            // Sets back the fill count alone, so that Held() is the next row and nothing before
            // it. The report object stays the same, and whatever else it carries from one row to
            // the next stays with it. A new report for each row would not test that.
            report.Used = 0;
            WriteBlockRow(report, row, RowBlock(offset, address, length), notes);
            ASSERT_EQ(report.Held(), PrintfRow(row, offset, address, length, notes))
                << "row " << row;
        }
    }
}

// The file keeps the 9 header bytes and 40 of the 100 data bytes. The offset told is that of the
// block's header, while the count in brackets is of data bytes.
TEST(WriteStopLine, TellsTheBlockThatEndsInsideItsData) {
    Data file = BlockFile({{0xABCDEF, Filled(100, 0)}});
    file.resize(9 + 40);
    const FileCheck check = CheckFile(file).Check;
    Gathered line;
    WriteStopLine(line.Out, check.Stop);
    EXPECT_EQ(line.All(),
              "Problem at offset 00000000: the file ends inside the data of the block at ABCDEF "
              "(40 of 100 bytes).\n");

    // Nothing for a file read to its end.
    Gathered none;
    // The stop status here is a plain end of file, for which the line is left out, not written
    // empty.
    WriteStopLine(none.Out, CheckFile(BlockFile({{0xABCDEF, Filled(100, 0)}})).Check.Stop);
    EXPECT_EQ(none.All(), "");
}

TEST(ReportOut, HandsOnLargeReportsInPiecesAndAllOfItAtTheEnd) {
    // 3000 rows are more than one piece.
    std::vector<TestBlock> blocks;
    for (std::uint32_t n = 0; n < 3000; ++n) blocks.push_back({n * 16, Filled(16, 0)});
    const Data file = BlockFile(blocks);
    MemoryInput input{file};
    std::vector<std::size_t> pieces;
    std::string text;
    ReportOut report;
    // Notes the size of each piece as it comes, and joins the pieces, so that both the cutting and
    // the text put together again can be checked.
    report.Write = [&](std::string_view piece) {
        pieces.push_back(piece.size());
        text += piece;
    };
    Coverage().Clear();
    CheckBlocks(input, Coverage(), RowsTo(report));
    // Checked before Spill: the rows come to far more than the report keeps back, so at least one
    // piece must have gone out by now.
    EXPECT_GE(pieces.size(), 1u) << "handed on while rows are written";
    // A line longer than several pieces, as a long file name makes one.
    const std::string name(3 * ReportOut::PieceSize + 5, 'n');
    WriteLine(report, "Image", name);
    report.Spill(SpillAmount::All);
    EXPECT_TRUE(report.Held().empty());
    // The last piece is left out, as it carries the rest and may be shorter. The bound is written
    // i + 1 < size so that it also holds for an empty list, where size - 1 would wrap around.
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
        EXPECT_EQ(pieces[i], ReportOut::PieceSize) << "piece " << i;
    const std::vector<std::string> lines = Lines(text);
    // 3000 rows and the Image line; there is no heading, because only the rows were written. Row
    // 2999 starts at offset 2999 * 25 = 0x124DF and address 2999 * 16 = 0xBB70.
    ASSERT_EQ(lines.size(), 3001u);
    EXPECT_EQ(lines[2999], "  2999  000124DF   00BB70      16  ok    ok");
    EXPECT_EQ(lines.back(), "Image:                " + name);
}

// Flash addresses First up to First + Size, where random blocks go.
struct AddressWindow {
    std::uint32_t First;
    std::uint32_t Size;

    // An address that a block can start at, in the window.
    std::uint32_t RandomStart(std::mt19937& random) const {
        // A window may reach past 0xFFFFFF, where data can lie but no block can start, since a
        // start address has 24 bits. The window at 0xFFE000 ends at 0x100FFFF, and its starts end
        // at 0xFFFFFF.
        const std::uint32_t last = std::min<std::uint32_t>(First + Size - 1, 0xFFFFFF);
        return First + static_cast<std::uint32_t>(random() % (last - First + 1));
    }
    // The longest block from address that stays in the window.
    std::uint32_t Room(std::uint32_t address) const {
        // Cut at 0xFFFF as well, the most a block's 16-bit length can tell.
        return std::min<std::uint32_t>(First + Size - address, 0xFFFF);
    }
};

// The coverage against a count per address over a window of addresses.
struct CoverageModel {
    // A slow but plain counterpart of AddressCoverage: one counter for each address, the first of
    // them for First. A counter has 8 bits, so an address may be covered at most 255 times before
    // its count starts again at 0.
    std::int64_t First;
    std::vector<std::uint8_t> Count;

    // There is no check of the bounds. The block has to lie inside the window, which the tests see
    // to by cutting the length with Room() or against the window's size.
    void Add(std::uint32_t address, std::uint32_t length) {
        for (std::uint32_t i = 0; i < length; ++i)
            ++Count[address + i - static_cast<std::size_t>(First)];
    }
    // Walks the addresses upwards and joins neighbours that are covered atLeast times. From First
    // 0, the counts 0, 1, 2, 0, 1 give {1, 3} and {4, 5} for 1, and {2, 3} for 2. An empty window
    // or one without blocks gives no range.
    std::vector<AddressRange> Ranges(int atLeast) const {
        std::vector<AddressRange> ranges;
        for (std::size_t i = 0; i < Count.size(); ++i) {
            if (Count[i] < atLeast) continue;
            const std::int64_t address = First + static_cast<std::int64_t>(i);
            if (!ranges.empty() && ranges.back().End == address)
                ranges.back().End = address + 1;
            else
                ranges.push_back({address, address + 1});
        }
        return ranges;
    }
};

// Once holds what at least one block covers, so the addresses in Twice are part of it too.
struct CoverageCase {
    const char* Name;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> Blocks;  // address, length
    std::vector<AddressRange> Once;
    std::vector<AddressRange> Twice;
};

// The cases lie on the edges where ranges could be split or joined wrongly: bits 63 and 64, the
// step from one 4096-address chunk to the next, and a range that ends exactly on such a step.
// Three blocks over one another still count as covered more than once, so the third does not split
// the range 0x140 to 0x180.
TEST(AddressCoverage, TellsRangesCoveredOnceAndTwice) {
    const std::vector<CoverageCase> cases = {
        {"nothing", {}, {}, {}},
        {"length 0", {{0x100, 0}, {0x5000, 0}}, {}, {}},
        {"touching", {{0x100, 0x40}, {0x140, 0x40}}, {{0x100, 0x180}}, {}},
        {"touching, the later one first", {{0x140, 0x40}, {0x100, 0x40}}, {{0x100, 0x180}}, {}},
        {"nested", {{0x100, 0x100}, {0x140, 0x10}}, {{0x100, 0x200}}, {{0x140, 0x150}}},
        {"three deep",
         {{0x100, 0x100}, {0x140, 0x40}, {0x150, 0x10}},
         {{0x100, 0x200}},
         {{0x140, 0x180}}},
        {"across a 64-bit word", {{60, 10}}, {{60, 70}}, {}},
        {"one bit at each end of a word", {{63, 1}, {64, 1}, {127, 1}}, {{63, 65}, {127, 128}}, {}},
        {"whole words", {{64, 128}, {128, 64}}, {{64, 192}}, {{128, 192}}},
        {"across a 4096-address chunk", {{0xFF8, 0x10}}, {{0xFF8, 0x1008}}, {}},
        {"ending on a chunk, the next untouched", {{0xF00, 0x100}}, {{0xF00, 0x1000}}, {}},
        {"ending on a chunk, the next touched",
         {{0xF00, 0x100}, {0x1010, 1}},
         {{0xF00, 0x1000}, {0x1010, 0x1011}},
         {}},
        {"chunks apart", {{0x10, 1}, {0x800000, 2}}, {{0x10, 0x11}, {0x800000, 0x800002}}, {}},
        {"the top of the address space", {{0xFFFFFF, 0xFFFF}}, {{0xFFFFFF, 0x100FFFE}}, {}},
        {"the top, and a block across its start",
         {{0xFFFFFF, 0xFFFF}, {0xFFFF00, 0x200}},
         {{0xFFFF00, 0x100FFFE}},
         {{0xFFFFFF, 0x1000100}}},
    };
    AddressCoverage& coverage = Coverage();
    for (const CoverageCase& c : cases) {
        coverage.Clear();
        for (const auto& [address, length] : c.Blocks) coverage.Add(address, length);
        EXPECT_EQ(Ranges(coverage, Covered::AtLeastOnce), c.Once) << c.Name;
        EXPECT_EQ(Ranges(coverage, Covered::MoreThanOnce), c.Twice) << c.Name;
    }
    // The last case covered addresses at the very top, so this shows that Clear() reaches those
    // too, at both levels.
    coverage.Clear();
    EXPECT_TRUE(Ranges(coverage, Covered::AtLeastOnce).empty());
    EXPECT_TRUE(Ranges(coverage, Covered::MoreThanOnce).empty());
}

TEST(AddressCoverage, AgreesWithACountPerAddress) {
    // Near 0 across several chunks, and at the top of the address space up
    // to the end of the longest block there.
    const AddressWindow windows[] = {{0, 0x3100}, {0xFFE000, 0x1010000 - 0xFFE000}};
    std::mt19937 random(20261220);
    AddressCoverage& coverage = Coverage();
    for (int round = 0; round < 60; ++round) {
        // Rounds take turns between the two windows, and because both use one coverage, Clear()
        // also has to remove what the other window left behind.
        const AddressWindow& window = windows[round % 2];
        CoverageModel model{window.First, std::vector<std::uint8_t>(window.Size, 0)};
        coverage.Clear();
        const int blocks = static_cast<int>(random() % 40);
        for (int n = 0; n < blocks; ++n) {
            std::uint32_t address = window.RandomStart(random);
            // Often at either end of a 64-bit word.
            if (random() % 4 == 0) address = address / 64 * 64 + (random() % 2 == 0 ? 0u : 63u);
            // Taken after the move to a word's end, since room depends on the final address. Both
            // windows start on a multiple of 64, and the highest allowed start is the end of a
            // word, so the move does not leave the window.
            const std::uint32_t room = window.Room(address);
            std::uint32_t length = 0;
            // A quarter each of empty blocks, blocks of about one 64-bit word, blocks of several
            // words and blocks of up to two chunks. A single even spread up to 0x1FFF would hardly
            // ever give a short one.
            switch (random() % 4) {
            case 0:
                length = 0;
                break;
            case 1:
                length = static_cast<std::uint32_t>(random() % 70);
                break;
            case 2:
                length = static_cast<std::uint32_t>(random() % 700);
                break;
            default:
                length = static_cast<std::uint32_t>(random() % 0x2000);
                break;
            }
            // A block may have to be shortened to fit. The model would otherwise write behind its
            // counters.
            length = std::min(length, room);
            coverage.Add(address, length);
            model.Add(address, length);
        }
        ASSERT_EQ(Ranges(coverage, Covered::AtLeastOnce), model.Ranges(1)) << "round " << round;
        ASSERT_EQ(Ranges(coverage, Covered::MoreThanOnce), model.Ranges(2)) << "round " << round;
    }
}

TEST(AddressCoverage, AgreesWithACountPerAddressForBlocksInRisingOrder) {
    // As tovrik2zv writes them: rising, touching or apart, never overlapping;
    // some runs with thousands of ranges, some ending with a block that goes
    // back over the others.
    constexpr std::uint32_t WindowSize = 0x5000;
    std::mt19937 random(5);
    AddressCoverage& coverage = Coverage();
    for (int round = 0; round < 24; ++round) {
        CoverageModel model{0, std::vector<std::uint8_t>(WindowSize, 0)};
        coverage.Clear();
        const std::uint32_t blocks =
            round % 4 == 0 ? 4200 : static_cast<std::uint32_t>(random() % 300);
        std::uint32_t address = static_cast<std::uint32_t>(random() % 8);
        // The long runs have a gap after every block.
        const bool apart = round % 4 == 0;
        for (std::uint32_t n = 0; n < blocks; ++n) {
            // In the long runs a block has 1 to 3 bytes, so each makes a range of its own. In the
            // others it may be empty, which must neither make a range nor join two.
            const auto length = static_cast<std::uint32_t>(random() % 3) + (apart ? 1 : 0);
            if (address + length > WindowSize) break;
            coverage.Add(address, length);
            model.Add(address, length);
            address += length;
            // The next block starts 1 or 2 addresses further on, or right at the end of this one
            // in about a third of the blocks of the short runs.
            if (apart || random() % 3 != 0) address += 1 + static_cast<std::uint32_t>(random() % 2);
        }
        // Guards the test itself: if fewer blocks or a smaller window brought the long runs down
        // to 4096 ranges or less, they would no longer test what they are here for.
        if (apart) {
            ASSERT_GT(model.Ranges(1).size(), 4096u) << "more ranges than are listed";
        }
        // Odd rounds end in a block that starts below the end of the run. The long runs fall on
        // even rounds and stay free of it. The check of address keeps the remainder below from
        // dividing by 0.
        if (round % 2 == 1 && address > 0) {
            const auto back = static_cast<std::uint32_t>(random() % address);
            const std::uint32_t length = std::min<std::uint32_t>(
                static_cast<std::uint32_t>(random() % 50), WindowSize - back);
            coverage.Add(back, length);
            model.Add(back, length);
        }
        ASSERT_EQ(Ranges(coverage, Covered::AtLeastOnce), model.Ranges(1)) << "round " << round;
        ASSERT_EQ(Ranges(coverage, Covered::MoreThanOnce), model.Ranges(2)) << "round " << round;
    }
}

TEST(AddressCoverage, AgreesWithACountPerAddressInAnyOrderPastTheLists) {
    // Files from the top down (which stay a short list), in random order with
    // thousands of ranges and overlaps (which move to the bits on the way),
    // and with overlaps inside overlaps.
    constexpr AddressWindow Window{0x20000, 0x40000};
    std::mt19937 random(2412);
    AddressCoverage& coverage = Coverage();
    for (int round = 0; round < 12; ++round) {
        CoverageModel model{Window.First, std::vector<std::uint8_t>(Window.Size, 0)};
        coverage.Clear();
        const int kind = round % 3;
        // Starts at 0x5FF00. Each block goes down by about 20 addresses on average, so 9000 of
        // them take up roughly 178000 of the 261888 below it.
        std::uint32_t top = Window.First + Window.Size - 0x100;
        for (int n = 0; n < 9000; ++n) {
            std::uint32_t address = 0;
            std::uint32_t length = 0;
            if (kind == 0) {  // from the top down, touching or not
                length = static_cast<std::uint32_t>(random() % 40);
                // One block in four leaves a single free address above it, the others touch the
                // block before. The position of top is kept from block to block, so in this kind
                // no two blocks overlap.
                top -= length + (random() % 4 == 0 ? 1u : 0u);
                address = top;
            } else {
                // Lengths below 4 leave thousands of small separate ranges. Lengths below 300
                // cover an address about five times on average, which gives overlaps inside
                // overlaps.
                address = Window.RandomStart(random);
                length = std::min(Window.Room(address),
                                  static_cast<std::uint32_t>(random() % (kind == 1 ? 4 : 300)));
            }
            coverage.Add(address, length);
            model.Add(address, length);
        }
        ASSERT_EQ(Ranges(coverage, Covered::AtLeastOnce), model.Ranges(1)) << "round " << round;
        ASSERT_EQ(Ranges(coverage, Covered::MoreThanOnce), model.Ranges(2)) << "round " << round;
        // CountRanges must give the same number as there are ranges to walk through, at both
        // levels.
        ASSERT_EQ(coverage.CountRanges(Covered::AtLeastOnce), model.Ranges(1).size());
        ASSERT_EQ(coverage.CountRanges(Covered::MoreThanOnce), model.Ranges(2).size());
    }
}

// A line of the summary's ranges as printf writes it.
std::string PrintfRangeLine(const std::string& label, const AddressRange& range) {
    // Takes a half-open range and prints its last address, so {0x110, 0x200} becomes
    // "000110-0001FF (240 bytes)". Six digits are the least: an end at the top of the address
    // space takes seven. A single address is told as "1 byte".
    char line[96];
    const std::int64_t length = range.End - range.First;
    std::snprintf(line, sizeof line, "%-22s%06" PRIX64 "-%06" PRIX64 " (%" PRId64 " byte%s)",
                  (label + ":").c_str(), static_cast<std::uint64_t>(range.First),
                  static_cast<std::uint64_t>(range.End - 1), length, length == 1 ? "" : "s");
    return line;
}

std::string PrintfCountLine(const std::string& label, std::size_t count) {
    // The label with its colon is padded to 22 characters, the column in which the values of the
    // summary start.
    char line[64];
    std::snprintf(line, sizeof line, "%-22s%zu", (label + ":").c_str(), count);
    return line;
}

// The summary's lines from "Ranges:" up to the line after the overlaps.
std::vector<std::string> CoverageLines(const std::string& report) {
    const std::vector<std::string> lines = Lines(report);
    const auto from = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("Ranges:", 0) == 0;
    });
    const auto to = std::find_if(from, lines.end(), [](const std::string& line) {
        return line.rfind("Blocks out of order:", 0) == 0;
    });
    return {from, to};
}

// Those lines as printf writes them for the ranges covered at least once and
// more than once: the ranges, the holes between them, the overlaps.
std::vector<std::string> PrintfCoverageLines(const std::vector<AddressRange>& once,
                                             const std::vector<AddressRange>& twice) {
    std::vector<std::string> lines = {PrintfCountLine("Ranges", once.size())};
    for (const AddressRange& range : once) lines.push_back(PrintfRangeLine("Range", range));
    lines.push_back(PrintfCountLine("Gaps", once.empty() ? 0 : once.size() - 1));
    for (std::size_t i = 1; i < once.size(); ++i)
        lines.push_back(PrintfRangeLine("Gap", {once[i - 1].End, once[i].First}));
    lines.push_back(PrintfCountLine("Overlaps", twice.size()));
    for (const AddressRange& range : twice) lines.push_back(PrintfRangeLine("Overlap", range));
    return lines;
}

TEST(WriteSummary, RangesGapsAndOverlapsMatchPrintfOverManyLayouts) {
    // Blocks in any order near 0 and at the top of the address space (where
    // an end takes a seventh digit); a few files with thousands of ranges.
    const AddressWindow windows[] = {{0, 0x30000}, {0xFF0000, 0x1010000 - 0xFF0000}};
    std::mt19937 random(24);
    for (int round = 0; round < 40; ++round) {
        const AddressWindow& window = windows[round % 2];
        CoverageModel model{window.First, std::vector<std::uint8_t>(window.Size, 0)};
        std::vector<TestBlock> blocks;
        const std::uint32_t count =
            round % 8 == 0 ? 5000 : static_cast<std::uint32_t>(random() % 60);
        for (std::uint32_t n = 0; n < count; ++n) {
            const std::uint32_t address = window.RandomStart(random);
            const auto length =
                std::min(window.Room(address),
                         static_cast<std::uint32_t>(random() % (count > 100 ? 4 : 0x3000)));
            blocks.push_back({address, Filled(length, static_cast<std::uint8_t>(n))});
            model.Add(address, length);
        }
        ASSERT_TRUE(SameLines(CoverageLines(CheckFile(BlockFile(blocks)).Report),
                              PrintfCoverageLines(model.Ranges(1), model.Ranges(2))))
            << "round " << round;
    }
}

// The addresses covered by at least depth blocks, each a block's address and
// length, as runs lowest first: the blocks' starts and ends sorted, and the
// count of blocks over each address between two of them.
std::vector<AddressRange> CoveredAtLeast(
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& blocks, int depth) {
    std::vector<std::pair<std::int64_t, int>> edges;  // address, +1 at a start, -1 at an end
    for (const auto& [address, length] : blocks) {
        if (length == 0) continue;
        edges.emplace_back(address, +1);
        edges.emplace_back(std::int64_t{address} + length, -1);
    }
    std::sort(edges.begin(), edges.end());
    std::vector<AddressRange> runs;
    int over = 0;  // blocks over the addresses from the edge on
    for (std::size_t i = 0; i < edges.size();) {
        const std::int64_t at = edges[i].first;
        const bool inside = over >= depth;
        for (; i < edges.size() && edges[i].first == at; ++i) over += edges[i].second;
        if (!inside && over >= depth) runs.push_back({at, at});
        if (inside && over < depth) runs.back().End = at;
    }
    return runs;
}

// Past 4096 ranges the coverage is kept in bits, in chunks of 4096 addresses
// marked once touched. Files of thousands of ranges spread over the whole
// address space, in rising, falling and random order, against the format: long
// blocks that run from one chunk through chunks nothing else touches, ranges
// that end exactly on a chunk boundary before an empty chunk and ranges that
// start exactly on one after it, blocks that meet on a boundary, lone blocks
// of length 0, and overlaps of each kind, up to the top of the address space.
TEST(WriteSummary, PastTheListsRangesGapsAndOverlapsHoldAcrossChunks) {
    constexpr std::uint32_t Chunk = 0x1000;
    const auto chunkAfter = [](std::uint32_t address) { return (address / Chunk + 1) * Chunk; };
    std::mt19937 random(31);
    const auto below = [&](std::uint32_t bound) {
        return static_cast<std::uint32_t>(random() % bound);
    };
    for (int round = 0; round < 9; ++round) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks;  // address, length
        std::uint32_t at = below(Chunk);
        while (at < 0xFE0000) {
            switch (below(8)) {
            case 0:  // from inside a chunk through chunks nothing else touches
            {
                const std::uint32_t length = Chunk + below(0x10000 - Chunk);
                blocks.emplace_back(at, length);
                at = chunkAfter(at + length) + below(3) * Chunk + below(2) * below(Chunk);
                break;
            }
            case 1:  // ending on a chunk boundary, an empty chunk, one starting on a boundary
            {
                const std::uint32_t end = chunkAfter(at) + below(3) * Chunk;
                blocks.emplace_back(at, end - at);
                at = end + (1 + below(3)) * Chunk;
                const std::uint32_t length = 1 + below(below(2) == 0 ? 200 : 3 * Chunk);
                blocks.emplace_back(at, length);
                at += length + 1 + below(100);
                break;
            }
            case 2:  // two blocks that meet on a chunk boundary: one range
            {
                const std::uint32_t boundary = chunkAfter(at);
                blocks.emplace_back(at, boundary - at);
                const std::uint32_t length = 1 + below(2 * Chunk);
                blocks.emplace_back(boundary, length);
                at = boundary + length + 1 + below(Chunk);
                break;
            }
            case 3:  // nothing covered: a block of length 0 in a chunk of its own
                at = chunkAfter(at) + below(2) * Chunk;
                blocks.emplace_back(at + below(Chunk), 0);
                at = chunkAfter(at) + below(2) * Chunk;
                break;
            default:  // a cluster of short ranges
                for (std::uint32_t n = 4 + below(12); n > 0; --n) {
                    const std::uint32_t length = 1 + below(below(4) == 0 ? 300 : 20);
                    blocks.emplace_back(at, length);
                    at += length + 1 + below(40);
                }
                break;
            }
        }
        // Overlaps: another block over part of an earlier one, over its start,
        // over its end and past it (into the next chunk for a block that ends
        // on a boundary), over all of it; a few over two blocks at once.
        const std::size_t laid = blocks.size();
        for (std::size_t n = 0; n < laid / 12; ++n) {
            const auto [address, length] = blocks[below(static_cast<std::uint32_t>(laid))];
            if (length == 0) continue;
            const std::uint32_t from = address + below(length);
            switch (below(4)) {
            case 0:
                blocks.emplace_back(from, 1 + below(address + length - from));
                break;
            case 1:
                blocks.emplace_back(address, 1 + below(length));
                break;
            case 2:
                blocks.emplace_back(
                    from, std::min<std::uint32_t>(address + length - from + 1 + below(2 * Chunk),
                                                  0xFFFF));
                break;
            default:
                blocks.emplace_back(address, length);
                break;
            }
        }
        // The top of the address space, the longest block there running past
        // FFFFFF, and a block over the start of it.
        if (round % 2 == 0) {
            const std::uint32_t top = 0xFFFFFF - below(Chunk);
            blocks.emplace_back(top, 0xFFFF);
            blocks.emplace_back(top - below(Chunk), 1 + below(2 * Chunk));
        }

        switch (round % 3) {
        case 0:  // rising, as tovrik2zv writes them
            std::sort(blocks.begin(), blocks.end());
            break;
        case 1:  // from the top down
            std::sort(blocks.rbegin(), blocks.rend());
            break;
        default:
            std::shuffle(blocks.begin(), blocks.end(), random);
            break;
        }
        const std::vector<AddressRange> once = CoveredAtLeast(blocks, 1);
        const std::vector<AddressRange> twice = CoveredAtLeast(blocks, 2);
        ASSERT_GT(once.size(), 4096u) << "round " << round << ": more ranges than are listed";
        std::vector<TestBlock> file;
        for (const auto& [address, length] : blocks)
            file.push_back({address, Data(length, static_cast<std::uint8_t>(address))});

        ASSERT_TRUE(SameLines(CoverageLines(CheckFile(BlockFile(file)).Report),
                              PrintfCoverageLines(once, twice)))
            << "round " << round;
    }
}

// Summary ends in a result that counts the problems of both files too, so its number can be higher
// than Problems.
struct PairCase {
    const char* Name;
    Data Mcu;
    Data Alignator;
    std::string Summary;
    std::uint64_t Problems;  // of the pair itself
};

TEST(WritePairSummary, TellsTheAlignedImageAndAnOverlapInFlash) {
    const Data lang = BlockFile({{0x30000, PpmData('E')}});
    const std::vector<PairCase> cases = {
        {"fits", BlockFile({{0x10000, Filled(100, 1)}}), lang,
         "Alignator:            Lang.zv, first block at 030000\n"
         "Alignment fill:       65536 bytes\n"
         "Overlap in flash:     none\n"
         "Image:                Phone_MCU_00010000.fls, 131072 bytes\n"
         "Result:               ok\n",
         0},
        {"ends right at the alignator", BlockFile({{0x2FF00, Filled(0x100, 1)}}), lang,
         "Alignator:            Lang.zv, first block at 030000\n"
         "Alignment fill:       0 bytes\n"
         "Overlap in flash:     none\n"
         "Image:                Phone_MCU_0002FF00.fls, 65536 bytes\n"
         "Result:               ok\n",
         0},
        {"MCU data beyond the alignator's first address", BlockFile({{0x10000, Filled(0x100, 1)}}),
         BlockFile({{0x10080, PpmData('E')}}),
         "Alignator:            Lang.zv, first block at 010080\n"
         "Alignment fill:       0 bytes\n"
         "Overlap in flash:     MCU data up to 0100FF reaches beyond the alignator's first address "
         "010080\n"
         "Image:                Phone_MCU_00010000.fls, 65536 bytes\n"
         "Result:               1 problem\n",
         1},
        {"an alignator shorter than 9 bytes", BlockFile({{0x10000, Filled(100, 1)}}),
         Data(lang.begin(), lang.begin() + 8),
         "Alignator:            Lang.zv, no first block address\n"
         "Image:                none: zv2tovrik cannot read the alignator's first 9 bytes\n"
         "Result:               2 problems\n",
         1},
        {"an MCU file zv2tovrik refuses",
         BlockFile({{0x10000, Filled(100, 1)}, {0x8000, Filled(4, 2)}}), lang,
         // No image, so no fill of it either.
         "Alignator:            Lang.zv, first block at 030000\n"
         "Overlap in flash:     none\n"
         "Image:                none: zv2tovrik refuses the MCU file\n"
         "Result:               1 problem\n",
         0},
    };
    for (const PairCase& c : cases) {
        // As zvinfo: the problems of both files, then the pair's.
        const FileCheck mcu = CheckFile(c.Mcu).Check;
        const FileCheck alignator = CheckFile(c.Alignator, "Lang.zv").Check;
        const PairCheck pair = CheckPair(mcu, alignator);
        Gathered report;
        WritePairSummary(report.Out, pair, "Lang.zv",
                         ComposeOutputName("Phone.zv", mcu.Layout.Summary, LeadByteTable{}),
                         ProblemCount(mcu) + ProblemCount(alignator) + pair.Problems);
        EXPECT_EQ(report.All(), c.Summary + "\n") << c.Name;
        EXPECT_EQ(pair.Problems, c.Problems) << c.Name;
    }
}

}  // namespace
