#include "coverage.h"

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
    : once_(ZeroedWords(Words)), twice_(ZeroedWords(Words)), touched_(Words / ChunkWords) {}

void AddressCoverage::Add(std::uint32_t first, std::uint32_t length) {
    if (length == 0) return;
    const std::size_t end = std::size_t{first} + length;
    for (std::size_t w = first / 64; w * 64 < end; ++w) {
        const std::size_t from = std::max(std::size_t{first}, w * 64) - w * 64;
        const std::size_t to = std::min(end, w * 64 + 64) - w * 64;
        const std::uint64_t mask =
            (to == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << to) - 1) & ~((std::uint64_t{1} << from) - 1);
        twice_[w] |= once_[w] & mask;
        once_[w] |= mask;
        touched_[w / ChunkWords] = true;
    }
}

void AddressCoverage::Clear() {
    for (std::size_t chunk = 0; chunk < touched_.size(); ++chunk) {
        if (!touched_[chunk]) continue;
        std::memset(once_.get() + chunk * ChunkWords, 0, ChunkWords * sizeof(std::uint64_t));
        std::memset(twice_.get() + chunk * ChunkWords, 0, ChunkWords * sizeof(std::uint64_t));
        touched_[chunk] = false;
    }
}
