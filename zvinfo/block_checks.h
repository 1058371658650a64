// The checks zvinfo makes on a list of block records: how the blocks lie in
// flash, what image zv2tovrik would make of them, and the problems that
// decide the exit status. Pure functions; nothing here reads a file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "assemble_image.h"
#include "block_scan.h"

// Flash addresses First up to End, End not included.
struct AddressRange {
    std::int64_t First = 0;
    std::int64_t End = 0;
    bool operator==(const AddressRange&) const = default;
};

// Block Later starts inside the data of block Earlier (the block, lower or
// equal in address, whose data reaches furthest); Range is what both cover.
struct Overlap {
    std::uint32_t Earlier = 0;
    std::uint32_t Later = 0;
    AddressRange Range;
    bool operator==(const Overlap&) const = default;
};

// The addresses the blocks' data covers, lowest first, with touching and
// overlapping blocks merged. Blocks of length 0 cover nothing.
std::vector<AddressRange> CoveredRanges(std::span<const BlockRecord> blocks);

// The holes between consecutive covered ranges.
std::vector<AddressRange> Gaps(std::span<const AddressRange> covered);

// One entry for each block whose data starts inside data of a block at a
// lower or equal address (the earlier one in the file when equal), in order
// of address. Blocks of length 0 overlap nothing.
std::vector<Overlap> Overlaps(std::span<const BlockRecord> blocks);

// Indexes of the blocks whose address is below that of the block before them.
std::vector<std::uint32_t> OutOfOrder(std::span<const BlockRecord> blocks);

// Indexes of the blocks whose address is below that of the first block.
std::vector<std::uint32_t> BelowBase(std::span<const BlockRecord> blocks);

// What zv2tovrik's assembly finds: the base address, and whether a block at
// the base begins a PPM pack, with the letter of the last that does.
ImageSummary SummaryOf(std::span<const BlockRecord> blocks);

// The length of the image zv2tovrik writes in single-file mode: the highest
// end of placed data, filled up to the next multiple of 64 KiB. Blocks below
// the base are left out (zv2tovrik refuses them).
std::int64_t ImageLength(std::span<const BlockRecord> blocks);

struct ChecksumCounts {
    std::size_t BadData = 0;
    std::size_t BadHeader = 0;
};
ChecksumCounts CountBadChecksums(std::span<const BlockRecord> blocks);

// Bad checksums, one for each that fails, blocks below the base (zv2tovrik
// refuses them), and a file that stops at a block that is not whole.
std::size_t ProblemCount(const FileScan& scan);

// 0 when every block is whole, lies at or above the base and both its
// checksums hold, otherwise 1.
int ExitStatusOf(const FileScan& scan);
