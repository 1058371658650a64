// Numbers as every program writes them: addresses, offsets and checksums in
// upper-case hexadecimal filled with zeros to a count of digits, counts in
// decimal filled with spaces to a width. The Put forms write into a buffer
// (zvinfo's report, a row a block); the string forms serve the messages.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// Flash addresses are written in at least 6 hexadecimal digits, offsets in a
// file in at least 8.
inline constexpr std::size_t AddressDigits = 6;
inline constexpr std::size_t OffsetDigits = 8;

// The most characters a number takes without its fill: 16 hexadecimal or 20
// decimal digits.
inline constexpr std::size_t NumberRoom = 20;

// "00" to "FF": the upper-case digits of every byte.
inline constexpr std::array<char, 512> HexPairs = [] {
    std::array<char, 512> pairs{};
    for (std::size_t i = 0; i < 256; ++i) {
        pairs[2 * i] = "0123456789ABCDEF"[i >> 4];
        pairs[2 * i + 1] = "0123456789ABCDEF"[i & 15];
    }
    return pairs;
}();

// value in upper-case hexadecimal, filled on the left with '0' to at least
// digits characters, at out; returns the end. out has room for digits and
// for the digits of value (at most NumberRoom). Inline, as PutDecimal: they
// run for every row of a report. Written a byte (two digits) at a time from
// the last, the fill with them: std::to_chars writes lower case, and turning
// its digits to upper case afterwards took zvinfo's report a third more
// instructions.
inline char* PutHex(char* out, std::uint64_t value, std::size_t digits) {
    const std::size_t count = (static_cast<std::size_t>(std::bit_width(value)) + 3) / 4;
    char* const end = out + (count > digits ? count : std::max<std::size_t>(digits, 1));
    char* at = end;
    for (; at - out >= 2; value >>= 8) {
        at -= 2;
        std::memcpy(at, &HexPairs[2 * static_cast<std::size_t>(value & 0xFF)], 2);
    }
    if (at != out) *out = HexPairs[2 * static_cast<std::size_t>(value & 0xF) + 1];
    return end;
}

// value in decimal, filled on the left with ' ' to at least width
// characters, at out; returns the end. out has room for width and for the
// digits of value (at most NumberRoom).
inline char* PutDecimal(char* out, std::uint64_t value, std::size_t width = 0) {
    std::size_t count = 1;
    for (std::uint64_t rest = value; rest >= 10; rest /= 10) ++count;
    for (; width > count; --width) *out++ = ' ';
    return std::to_chars(out, out + count, value).ptr;
}

std::string Hex(std::uint64_t value, std::size_t digits);
std::string Decimal(std::uint64_t value);
