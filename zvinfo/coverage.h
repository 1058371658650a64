// Which flash addresses the blocks' data covers, counted up to two: enough to
// tell ranges, gaps and overlaps in one pass, in memory bounded by the address
// space (2 bits an address, about 4 MiB) whatever the number of blocks.
//
// While there are few ranges, in whatever order the blocks come (rising as
// tovrik2zv writes them, from the top down, overlapping), they are kept as
// two short sorted lists instead, of the ranges and of the overlaps; a list
// grown long, or one that takes too much moving about, moves them into the
// bits.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

// Flash addresses First up to End, End not included.
struct AddressRange {
    std::int64_t First = 0;
    std::int64_t End = 0;
    bool operator==(const AddressRange&) const = default;
};

// Which ranges ForEachRange tells: addresses covered by at least one block,
// or those covered by more than one (the overlaps).
enum class Covered { AtLeastOnce, MoreThanOnce };

class AddressCoverage {
public:
    AddressCoverage();

    // The data of a block: length bytes from first on. Most blocks follow
    // the one before, and grow the last listed range here.
    void Add(std::uint32_t first, std::uint32_t length) {
        if (!listed_) {
            if (length != 0) AddToBits(first, length);
        } else if (!ranges_.empty() && first == ranges_.back().End) {
            ranges_.back().End += length;
        } else {
            AddApart(first, length);
        }
    }
    // Back to nothing covered.
    void Clear();

    // Calls each(range) for every run of addresses covered as covered says,
    // lowest first.
    template <class Each>
    void ForEachRange(Covered covered, Each&& each) const;
    // The number of ranges ForEachRange tells, counted a word at a time.
    std::uint64_t CountRanges(Covered covered) const;

private:
    // A block that does not follow the last listed range.
    void AddApart(std::uint32_t first, std::uint32_t length);
    // Adds [first, end) to a sorted list of ranges apart from one another,
    // joining those it touches; calls touched(range) for each listed range it
    // reaches into, before. Returns the ranges moved in the list to make room.
    template <class Touched>
    static std::size_t AddToList(std::vector<AddressRange>& list, std::int64_t first,
                                 std::int64_t end, Touched&& touched);
    void MoveListsToBits();
    void AddToBits(std::uint32_t first, std::uint32_t length);

    static constexpr std::size_t MaxListed = 4096;
    // The ranges and the overlaps while listed_; all of them are in the bits
    // otherwise.
    std::vector<AddressRange> ranges_;
    std::vector<AddressRange> overlaps_;
    bool listed_ = true;
    // Blocks added and ranges moved about in the lists: the lists give way to
    // the bits before the moving costs more than a few for each block.
    std::uint64_t added_ = 0;
    std::uint64_t moved_ = 0;

    // Enough bits for the highest address and the longest block after it.
    static constexpr std::size_t Bits = 0x1010000;
    static constexpr std::size_t Words = Bits / 64;
    // Words are marked in chunks once touched, so that a sparse file is read
    // back without visiting the untouched pages.
    static constexpr std::size_t ChunkWords = 64;

    struct FreeWords {
        void operator()(std::uint64_t* words) const { std::free(words); }
    };
    // Zeroed by the system page by page as they are first touched.
    std::unique_ptr<std::uint64_t[], FreeWords> once_;
    std::unique_ptr<std::uint64_t[], FreeWords> twice_;
    // Chunks written to, for each of the two; the other chunks are all 0.
    std::vector<std::uint8_t> touchedOnce_;
    std::vector<std::uint8_t> touchedTwice_;
};

template <class Each>
void AddressCoverage::ForEachRange(Covered covered, Each&& each) const {
    const bool twice = covered == Covered::MoreThanOnce;
    if (listed_) {
        for (const AddressRange& range : twice ? overlaps_ : ranges_) each(range);
        return;
    }
    const std::uint64_t* bits = twice ? twice_.get() : once_.get();
    const std::vector<std::uint8_t>& touched = twice ? touchedTwice_ : touchedOnce_;
    std::int64_t start = -1;   // of the run being followed
    std::uint64_t before = 0;  // the highest bit of the word before: 1 inside a run
    for (std::size_t w = 0; w < Words; ++w) {
        const auto base = static_cast<std::int64_t>(w * 64);
        if (touched[w / ChunkWords] == 0) {
            if (start >= 0) each(AddressRange{start, base});
            start = -1;
            before = 0;
            w += ChunkWords - 1 - w % ChunkWords;
            continue;
        }
        const std::uint64_t word = bits[w];
        // A bit is set in changes where a run starts or ends: where the
        // address differs from the one below it. Runs start and end in turn.
        std::uint64_t changes = word ^ (word << 1 | before);
        before = word >> 63;
        for (; changes != 0; changes &= changes - 1) {
            const std::int64_t at = base + std::countr_zero(changes);
            if (start < 0) {
                start = at;
            } else {
                each(AddressRange{start, at});
                start = -1;
            }
        }
    }
    if (start >= 0) each(AddressRange{start, static_cast<std::int64_t>(Bits)});
}
