// Reading the fields of a fuzz input: fixed-size fields first, the rest of the
// bytes last. Past the end every field reads as zeros, so any input is valid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct FuzzInput {
    std::span<const std::uint8_t> Bytes;
    std::size_t At = 0;

    std::uint8_t Byte() { return At < Bytes.size() ? Bytes[At++] : 0; }

    std::uint32_t Word() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= std::uint32_t{Byte()} << (8 * i);
        return value;
    }

    std::span<const std::uint8_t> Take(std::size_t count) {
        const std::size_t start = std::min(At, Bytes.size());
        const std::size_t taken = std::min(count, Bytes.size() - start);
        At = start + taken;
        return Bytes.subspan(start, taken);
    }

    std::span<const std::uint8_t> Rest() { return Take(Bytes.size()); }

    std::string RestAsString() {
        const auto rest = Rest();
        return {rest.begin(), rest.end()};
    }
};

// Appending fields in the same layout, for the seed generator.
inline void PutWord(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
