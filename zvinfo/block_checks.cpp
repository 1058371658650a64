/*
 * Derives layout findings, image figures and an exit status from a list of block records. Coverage
 * and overlaps walk one address-sorted view of the blocks that hold data, while the other checks
 * take the records in file order, where the first record sets the base address. Gaps works on the
 * ranges that CoveredRanges returns, and the exit status follows from the problem count.
 */
#include "block_checks.h"

#include <algorithm>

namespace {

std::int64_t EndOf(const BlockRecord& block) {
    // Widened before adding: address 0xFFFFFFF0 with length 0x20 ends at 0x100000010, where a
    // 32-bit sum would wrap to 0x10.
    return std::int64_t{block.Address} + block.Length;
}

// The blocks that hold data, by address, and by file order at one address.
std::vector<const BlockRecord*> ByAddress(std::span<const BlockRecord> blocks) {
    std::vector<const BlockRecord*> sorted;
    for (const BlockRecord& block : blocks)
        if (block.Length > 0) sorted.push_back(&block);
    std::stable_sort(sorted.begin(), sorted.end(), [](const BlockRecord* a, const BlockRecord* b) {
        return a->Address < b->Address;
    });
    return sorted;
}

}  // namespace

std::vector<AddressRange> CoveredRanges(std::span<const BlockRecord> blocks) {
    std::vector<AddressRange> ranges;
    for (const BlockRecord* block : ByAddress(blocks)) {
        // Comparing with the last range alone suffices because the blocks come sorted. The maximum
        // keeps the end when a block lies wholly inside: 0x100-0x300 followed by 0x180-0x200 stays
        // 0x100-0x300.
        if (!ranges.empty() && block->Address <= ranges.back().End)
            ranges.back().End = std::max(ranges.back().End, EndOf(*block));
        else
            ranges.push_back({block->Address, EndOf(*block)});
    }
    return ranges;
}

std::vector<AddressRange> Gaps(std::span<const AddressRange> covered) {
    std::vector<AddressRange> gaps;
    // Starting at 1 leaves the result empty for no range or a single one.
    for (std::size_t i = 1; i < covered.size(); ++i)
        gaps.push_back({covered[i - 1].End, covered[i].First});
    return gaps;
}

std::vector<Overlap> Overlaps(std::span<const BlockRecord> blocks) {
    std::vector<Overlap> overlaps;
    const BlockRecord* furthest = nullptr;
    for (const BlockRecord* block : ByAddress(blocks)) {
        // Each block is compared with the furthest-reaching one, not its neighbour: with data at
        // 0-100, 10-20 and 50-60, the third overlaps the first although the second ends before it.
        if (furthest != nullptr && block->Address < EndOf(*furthest))
            overlaps.push_back({furthest->Index,
                                block->Index,
                                {block->Address, std::min(EndOf(*block), EndOf(*furthest))}});
        if (furthest == nullptr || EndOf(*block) > EndOf(*furthest)) furthest = block;
    }
    return overlaps;
}

std::vector<std::uint32_t> OutOfOrder(std::span<const BlockRecord> blocks) {
    std::vector<std::uint32_t> found;
    for (std::size_t i = 1; i < blocks.size(); ++i)
        if (blocks[i].Address < blocks[i - 1].Address) found.push_back(blocks[i].Index);
    return found;
}

std::vector<std::uint32_t> BelowBase(std::span<const BlockRecord> blocks) {
    std::vector<std::uint32_t> found;
    for (const BlockRecord& block : blocks)
        if (block.Address < blocks.front().Address) found.push_back(block.Index);
    return found;
}

ImageSummary SummaryOf(std::span<const BlockRecord> blocks) {
    ImageSummary summary;
    if (blocks.empty()) return summary;
    summary.BaseAddress = static_cast<std::int32_t>(blocks.front().Address);
    for (const BlockRecord& block : blocks) {
        if (block.Address == blocks.front().Address && block.IsPpm) {
            summary.IsPpm = true;
            summary.LanguageLetter = block.LanguageLetter;
        }
    }
    return summary;
}

std::int64_t ImageLength(std::span<const BlockRecord> blocks) {
    std::int64_t dataEnd = 0;
    // An empty list never enters the loop, so front() is not called on it.
    for (const BlockRecord& block : blocks)
        if (block.Length > 0 && block.Address >= blocks.front().Address)
            dataEnd = std::max(dataEnd, EndOf(block) - blocks.front().Address);
    return dataEnd + TailFillLength(dataEnd);
}

ChecksumCounts CountBadChecksums(std::span<const BlockRecord> blocks) {
    ChecksumCounts counts;
    for (const BlockRecord& block : blocks) {
        if (!block.DataChecksumOk) ++counts.BadData;
        if (!block.HeaderChecksumOk) ++counts.BadHeader;
    }
    return counts;
}

std::size_t ProblemCount(const FileScan& scan) {
    const ChecksumCounts bad = CountBadChecksums(scan.Blocks);
    // One block can count three times: both checksums wrong and an address below the base.
    return bad.BadData + bad.BadHeader + BelowBase(scan.Blocks).size() +
           (scan.Stop.Kind == StopKind::EndOfFile ? 0 : 1);
}

int ExitStatusOf(const FileScan& scan) {
    return ProblemCount(scan) == 0 ? 0 : 1;
}
