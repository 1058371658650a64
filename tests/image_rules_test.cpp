// The image rules of zv2tovrik, folded over blocks by PlaceBlock, with
// lengths and offsets worked out by hand.
#include "blockfile/image_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tests/support/blocks.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The fill 0x5A is the letter Z in ASCII, so from 41 bytes on there is a letter at byte 40 and
// what keeps this data from being a pack is the missing PPM at its start. Changing the fill could
// weaken the cases that expect no pack.
Bytes Plain(std::size_t size) {
    return Bytes(size, 0x5A);
}

// The letter sits at byte 40, so a size of 41 is the shortest that has room for it; IsPpmPack is
// tried with 41, 40 and 3 for that reason.
Bytes Ppm(std::uint8_t letter, std::size_t size = 64) {
    return AsPpmPack(Plain(size), letter);
}

// Offset is the distance from the base, or nullopt for a block below it. Only the test that calls
// PlaceBlock block by block compares it; rows that go through Fold carry 0 as a filler, even for a
// block below the base or well above it.
struct Placed {
    std::uint32_t Address;
    Bytes Data;
    std::optional<std::int64_t> Offset;  // what PlaceBlock returns
};

// The layout expected once the whole list has been folded. FirstBelowBase is the index of a block
// in the list, counted from 0, and FirstBelowBaseAddress is compared only when that index is set,
// so the 0 beside an empty index is a filler. A row with no pack at the base expects 0x40 as its
// letter.
struct PlaceCase {
    const char* Name;
    std::vector<Placed> Blocks;
    std::int32_t BaseAddress;
    bool IsPpm;
    std::uint8_t Letter;
    std::int64_t DataEnd;
    std::optional<std::uint64_t> FirstBelowBase;
    std::uint32_t FirstBelowBaseAddress;
};

// Drops what PlaceBlock returns, so a wrong offset goes unnoticed here. The order of the list
// matters, since the first block sets the base that later ones are measured from.
ImageLayout Fold(const std::vector<Placed>& blocks) {
    ImageLayout layout;
    for (const Placed& block : blocks)
        PlaceBlock(layout, EncodeBlockHeader(block.Address, block.Data), block.Data);
    return layout;
}

// DataEnd is the highest offset plus length among blocks at or above the base: 0x20100 over base
// 0x20000 with 16 bytes gives 0x100 + 0x10 = 0x110. At the top of the address space it is 0xFFFFFF
// + 0xFFFF = 0x100FFFE, which no longer fits in 24 bits. A pack counts only at the base itself; a
// later pack there replaces the letter, while later plain data there leaves it alone.
TEST(PlaceBlock, PlacesByTheFirstBlocksAddressAndNotesWhatNamingNeeds) {
    const std::vector<PlaceCase> cases = {
        {"first block sets the base", {{0x20000, Plain(16), 0}}, 0x20000, false, 0x40, 16, {}, 0},
        {"gaps, and blocks out of order above the base",
         {{0x20000, Plain(16), 0}, {0x20100, Plain(16), 0x100}, {0x20080, Plain(8), 0x80}},
         0x20000,
         false,
         0x40,
         0x110,
         {},
         0},
        {"blocks without data move no end",
         {{0x20000, {}, 0}, {0x30000, {}, 0x10000}},
         0x20000,
         false,
         0x40,
         0,
         {},
         0},
        {"the highest end, not the last",
         {{0x20000, Plain(0x40), 0}, {0x20010, Plain(0x10), 0x10}},
         0x20000,
         false,
         0x40,
         0x40,
         {},
         0},
        {"below the base: the first one is kept",
         {{0x20000, Plain(16), 0},
          {0x1FFFF, Plain(1), std::nullopt},
          {0x10000, Plain(0x20), std::nullopt},
          {0x20000, Plain(4), 0}},
         0x20000,
         false,
         0x40,
         16,
         1,
         0x1FFFF},
        {"a base at the top, then 0",
         {{0xFFFFFF, Plain(1), 0}, {0, Plain(1), std::nullopt}},
         0xFFFFFF,
         false,
         0x40,
         1,
         1,
         0},
        {"the top of the address space",
         {{0, Plain(16), 0}, {0xFFFFFF, Plain(0xFFFF), 0xFFFFFF}},
         0,
         false,
         0x40,
         0x100FFFE,
         {},
         0},
        {"a pack at the base", {{0x20000, Ppm('E'), 0}}, 0x20000, true, 'E', 64, {}, 0},
        {"a pack above the base",
         {{0x20000, Plain(16), 0}, {0x20010, Ppm('E'), 0x10}},
         0x20000,
         false,
         0x40,
         0x50,
         {},
         0},
        {"a pack below the base",
         {{0x20000, Plain(16), 0}, {0x10000, Ppm('E'), std::nullopt}},
         0x20000,
         false,
         0x40,
         16,
         1,
         0x10000},
        {"a later pack at the base gives the letter",
         {{0x20000, Ppm('E'), 0}, {0x20000, Ppm('F'), 0}},
         0x20000,
         true,
         'F',
         64,
         {},
         0},
        {"later data at the base keeps the pack",
         {{0x20000, Ppm('E'), 0}, {0x20000, Plain(64), 0}},
         0x20000,
         true,
         'E',
         64,
         {},
         0},
    };
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ImageLayout layout;
        // One layout is carried through the whole list, so each returned offset is checked against
        // the state the earlier blocks left.
        for (std::size_t i = 0; i < c.Blocks.size(); ++i) {
            const Placed& block = c.Blocks[i];
            EXPECT_EQ(PlaceBlock(layout, EncodeBlockHeader(block.Address, block.Data), block.Data),
                      block.Offset)
                << "block " << i;
        }
        // Blocks without data and blocks below the base are counted too, though neither moves
        // DataEnd.
        EXPECT_EQ(layout.Blocks, c.Blocks.size());
        EXPECT_EQ(layout.Summary.BaseAddress, c.BaseAddress);
        EXPECT_EQ(layout.Summary.IsPpm, c.IsPpm);
        EXPECT_EQ(layout.Summary.LanguageLetter, c.Letter);
        EXPECT_EQ(layout.DataEnd, c.DataEnd);
        EXPECT_EQ(layout.FirstBelowBase, c.FirstBelowBase);
        if (c.FirstBelowBase) {
            EXPECT_EQ(layout.FirstBelowBaseAddress, c.FirstBelowBaseAddress);
        }
    }
}

TEST(PlaceBlock, TakesTheLengthFromTheHeaderAndThePackFromTheFirst41Bytes) {
    // The program hands over the whole block; zvinfo may hand over less.
    const Bytes pack = Ppm('K', 1000);
    // The header is made from all 1000 bytes but the data passed is cut to 41, just enough to
    // include the letter at byte 40. DataEnd must therefore be 1000; taking it from the span would
    // give 41.
    ImageLayout layout;
    EXPECT_EQ(PlaceBlock(layout, EncodeBlockHeader(0x40000, pack), std::span(pack).first(41)), 0);
    EXPECT_EQ(layout.DataEnd, 1000);
    EXPECT_TRUE(layout.Summary.IsPpm);
    EXPECT_EQ(layout.Summary.LanguageLetter, 'K');

    // An untouched layout has base -1, which no block address can equal, so it differs from a base
    // of 0.
    ImageLayout none;
    EXPECT_EQ(none.Summary.BaseAddress, -1);
    EXPECT_FALSE(none.Summary.IsPpm);
    EXPECT_EQ(none.Summary.LanguageLetter, 0x40);
}

// Alignator is the address of the alignator's first block, or nullopt when there is none; Length
// is in bytes from the base.
struct LengthCase {
    const char* Name;
    std::vector<Placed> Blocks;
    std::optional<std::uint32_t> Alignator;
    std::int64_t Length;
};

// The length is the larger of the data end filled to 64 KiB and the alignator's distance from the
// base. With 16 bytes at 0x10000 the fill gives 0x10000; an alignator at 0x30005 lies 0x20005
// above the base and wins, and that length is not filled again. An alignator at or below the base
// adds nothing, and without a block the length stays 0. The block at 0x8000 reaches 0x11000, past
// the base, yet still adds nothing.
TEST(ImageLength, IsTheDataEndFilledTo64KiBAndOnToTheAlignator) {
    const std::vector<LengthCase> cases = {
        {"no block", {}, std::nullopt, 0},
        {"no block, an alignator", {}, 0x50000, 0},
        {"16 bytes", {{0x10000, Plain(16), 0}}, std::nullopt, 0x10000},
        {"ends on 64 KiB",
         {{0x10000, Plain(0x8000), 0}, {0x18000, Plain(0x8000), 0}},
         std::nullopt,
         0x10000},
        {"one byte past 64 KiB",
         {{0x10000, Plain(0x8000), 0}, {0x18000, Plain(0x8001), 0}},
         std::nullopt,
         0x20000},
        {"blocks without data", {{0x10000, {}, 0}, {0x50000, {}, 0}}, std::nullopt, 0},
        {"blocks without data, an alignator 5 above the base", {{0x10000, {}, 0}}, 0x10005, 5},
        {"a block below the base is left out",
         {{0x10000, {}, 0}, {0x8000, Plain(0x9000), 0}},
         std::nullopt,
         0},
        {"the top of the address space",
         {{0, Plain(16), 0}, {0xFFFFFF, Plain(0xFFFF), 0}},
         std::nullopt,
         0x1010000},
        {"alignator at the end of the tail fill", {{0x10000, Plain(16), 0}}, 0x20000, 0x10000},
        {"alignator inside the tail fill", {{0x10000, Plain(16), 0}}, 0x18000, 0x10000},
        {"alignator at the base", {{0x10000, Plain(16), 0}}, 0x10000, 0x10000},
        {"alignator below the base", {{0x10000, Plain(16), 0}}, 0x8000, 0x10000},
        {"alignator one byte beyond", {{0x10000, Plain(16), 0}}, 0x20001, 0x10001},
        {"alignator 64 KiB + 5 beyond", {{0x10000, Plain(16), 0}}, 0x30005, 0x20005},
        {"alignator at the highest address", {{0x10000, Plain(16), 0}}, 0xFFFFFF, 0xFEFFFF},
    };
    for (const LengthCase& c : cases) {
        const ImageLayout layout = Fold(c.Blocks);
        EXPECT_EQ(ImageLength(layout, c.Alignator), c.Length) << c.Name;
        // Leaving the second argument out must mean the same as passing no alignator.
        if (!c.Alignator) {
            EXPECT_EQ(ImageLength(layout), c.Length) << c.Name;
        }
    }
}

// The address is bytes 1 to 3, highest first: 12 34 56 gives 0x123456. Neither the 0x0B marker nor
// the checksums are verified, but fewer than 9 bytes give no address, even when the address bytes
// are there.
TEST(AlignatorFirstAddress, IsTheAddressInTheFirst9BytesWhateverTheyHold) {
    struct AlignatorCase {
        const char* Name;
        std::vector<std::uint8_t> FileStart;
        std::optional<std::uint32_t> Address;
    };
    const std::vector<AlignatorCase> cases = {
        {"empty file", {}, std::nullopt},
        {"8 bytes", {0x0B, 0x12, 0x34, 0x56, 0, 0, 0, 0}, std::nullopt},
        {"a header", {0x0B, 0x12, 0x34, 0x56, 0x00, 0x00, 0x00, 0x00, 0x95}, 0x123456},
        {"no marker, checksums wrong", {0x00, 0x03, 0x00, 0x00, 1, 2, 3, 4, 5}, 0x30000},
        {"highest address", {0x0B, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0}, 0xFFFFFF},
        {"data after the header", {0x0B, 0x00, 0x00, 0x01, 0, 0, 1, 0, 0, 0xAA, 0xBB}, 0x1},
    };
    for (const AlignatorCase& c : cases)
        EXPECT_EQ(AlignatorFirstAddress(c.FileStart), c.Address) << c.Name;
}

// A length already on a multiple, 0 included, gets no fill rather than a further 64 KiB. Otherwise
// the fill is what is missing: 16 needs 65520, and 0x100FFFE needs 2 to reach 0x1010000.
TEST(TailFillLength, TakesALengthToTheNextMultipleOf64KiB) {
    const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {
        {0, 0},     {1, 65535},     {16, 65520},    {65535, 1},
        {65536, 0}, {65537, 65535}, {0x100FFFE, 2}, {0x1010000, 0},
    };
    for (const auto& [length, fill] : cases) EXPECT_EQ(TailFillLength(length), fill) << length;
}

TEST(IsPpmPack, WantsPpmAndALetterAtByte40) {
    struct PackCase {
        const char* Name;
        Bytes Data;
        bool IsPack;
    };
    // Differs from a valid pack in its third byte alone, so it shows that the match is
    // case-sensitive.
    Bytes lower = Ppm('E');
    lower[2] = 'm';
    // PPM starts at byte 1 and byte 0 keeps the plain fill, so a search through the data would
    // find it where a comparison at the start does not.
    Bytes shifted = Plain(64);
    shifted[1] = 'P';
    shifted[2] = 'P';
    shifted[3] = 'M';
    const std::vector<PackCase> cases = {
        {"64 bytes", Ppm('E'), true},
        {"41 bytes", Ppm('E', 41), true},
        {"40 bytes", Ppm('E', 40), false},
        {"PPM alone", Ppm('E', 3), false},
        {"nothing", {}, false},
        {"PPm", lower, false},
        {"PPM one byte in", shifted, false},
        {"plain data", Plain(64), false},
    };
    for (const PackCase& c : cases) EXPECT_EQ(IsPpmPack(c.Data), c.IsPack) << c.Name;
}

}  // namespace
