#include "zvinfo/coverage.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

std::uint64_t* ZeroedWords(std::size_t count) {
    void* words = std::calloc(count, sizeof(std::uint64_t));
    if (words == nullptr) throw std::bad_alloc();
    return static_cast<std::uint64_t*>(words);
}

}  // namespace

AddressCoverage::AddressCoverage()
    : once_(ZeroedWords(Words)),
      twice_(ZeroedWords(Words)),
      touchedOnce_(Words / ChunkWords),
      touchedTwice_(Words / ChunkWords) {}

template <class Touched>
std::size_t AddressCoverage::AddToList(std::vector<AddressRange>& list, std::int64_t first,
                                       std::int64_t end, Touched&& touched) {
    // The listed ranges from the first that ends at first or later up to the
    // last that starts at end or sooner touch or overlap [first, end).
    const auto from = std::lower_bound(
        list.begin(), list.end(), first,
        [](const AddressRange& range, std::int64_t address) { return range.End < address; });
    auto to = from;
    for (; to != list.end() && to->First <= end; ++to) touched(*to);
    const auto moved = static_cast<std::size_t>(list.end() - to);
    if (from == to) {
        list.insert(from, {first, end});
        return moved;
    }
    from->First = std::min(from->First, first);
    from->End = std::max((to - 1)->End, end);
    list.erase(from + 1, to);
    return moved;
}

void AddressCoverage::AddApart(std::uint32_t first, std::uint32_t length) {
    if (length == 0) return;
    if (listed_) {
        const std::int64_t end = std::int64_t{first} + length;
        ++added_;
        if (ranges_.empty() || first > ranges_.back().End) {
            ranges_.push_back({first, end});
        } else {
            // What the block shares with the ranges it reaches into is
            // covered twice.
            moved_ += AddToList(ranges_, first, end, [&](const AddressRange& range) {
                const std::int64_t from = std::max(range.First, std::int64_t{first});
                const std::int64_t to = std::min(range.End, end);
                if (from < to) moved_ += AddToList(overlaps_, from, to, [](const AddressRange&) {});
            });
        }
        if (ranges_.size() <= MaxListed && overlaps_.size() <= MaxListed &&
            moved_ <= 16 * added_ + 65536)
            return;
        MoveListsToBits();
        return;
    }
    AddToBits(first, length);
}

void AddressCoverage::MoveListsToBits() {
    // The ranges apart from one another first, none of them covered twice;
    // then each overlap once more, which sets its bits in twice_.
    for (const AddressRange& range : ranges_)
        AddToBits(static_cast<std::uint32_t>(range.First),
                  static_cast<std::uint32_t>(range.End - range.First));
    for (const AddressRange& range : overlaps_)
        AddToBits(static_cast<std::uint32_t>(range.First),
                  static_cast<std::uint32_t>(range.End - range.First));
    ranges_.clear();
    overlaps_.clear();
    listed_ = false;
}

void AddressCoverage::AddToBits(std::uint32_t first, std::uint32_t length) {
    const std::size_t end = std::size_t{first} + length;
    const std::size_t firstWord = first / 64;
    const std::size_t lastWord = (end - 1) / 64;
    // Most short blocks lie in one word.
    if (firstWord == lastWord) {
        const std::uint64_t mask = ~std::uint64_t{0} >> (64 - length) << first % 64;
        if (const std::uint64_t again = once_[firstWord] & mask) {
            twice_[firstWord] |= again;
            touchedTwice_[firstWord / ChunkWords] = 1;
        }
        once_[firstWord] |= mask;
        touchedOnce_[firstWord / ChunkWords] = 1;
        return;
    }
    for (std::size_t w = firstWord; w <= lastWord; ++w) {
        // The bits of [first, end) in word w.
        const std::size_t from = w == firstWord ? first % 64 : 0;
        const std::size_t to = w == lastWord ? (end - 1) % 64 + 1 : 64;
        const std::uint64_t mask = (to == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << to) - 1) &
                                   ~((std::uint64_t{1} << from) - 1);
        // Only what is covered a second time is written there, so that a
        // file without overlaps never touches those pages.
        if (const std::uint64_t again = once_[w] & mask) {
            twice_[w] |= again;
            touchedTwice_[w / ChunkWords] = 1;
        }
        once_[w] |= mask;
    }
    for (std::size_t chunk = firstWord / ChunkWords; chunk <= lastWord / ChunkWords; ++chunk)
        touchedOnce_[chunk] = 1;
}

void AddressCoverage::Clear() {
    ranges_.clear();
    overlaps_.clear();
    listed_ = true;
    added_ = moved_ = 0;
    for (std::size_t chunk = 0; chunk < touchedOnce_.size(); ++chunk) {
        if (touchedOnce_[chunk] != 0)
            std::memset(once_.get() + chunk * ChunkWords, 0, ChunkWords * sizeof(std::uint64_t));
        if (touchedTwice_[chunk] != 0)
            std::memset(twice_.get() + chunk * ChunkWords, 0, ChunkWords * sizeof(std::uint64_t));
        touchedOnce_[chunk] = touchedTwice_[chunk] = 0;
    }
}

std::uint64_t AddressCoverage::CountRanges(Covered covered) const {
    const bool twice = covered == Covered::MoreThanOnce;
    if (listed_) return twice ? overlaps_.size() : ranges_.size();
    const std::uint64_t* bits = twice ? twice_.get() : once_.get();
    const std::vector<std::uint8_t>& touched = twice ? touchedTwice_ : touchedOnce_;
    std::uint64_t count = 0;
    std::uint64_t before = 0;  // the highest bit of the word before
    for (std::size_t chunk = 0; chunk < touched.size(); ++chunk) {
        if (touched[chunk] == 0) {
            before = 0;
            continue;
        }
        for (std::size_t w = chunk * ChunkWords; w < (chunk + 1) * ChunkWords; ++w) {
            // A range starts at each set bit whose lower neighbour is clear.
            const std::uint64_t word = bits[w];
            // Most words lie wholly inside or outside a range.
            if (word != (before == 0 ? 0 : ~std::uint64_t{0}))
                count += static_cast<std::uint64_t>(std::popcount(word & ~(word << 1 | before)));
            before = word >> 63;
        }
    }
    return count;
}
