/*
 * Checks the conversion of 64-bit values to hexadecimal and decimal text against tables of value,
 * width and expected text. Each hexadecimal row goes both to the form that returns a string and to
 * the one that writes into a caller's buffer, so the two must agree. The buffer forms run through
 * one helper, which supplies a marked buffer and turns the returned end pointer into a string.
 */
#include "blockfile/numbers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct NumberCase {
    std::uint64_t Value;
    // The least length of the text. With 0 nothing is filled, yet the value 0 still gives one
    // digit.
    std::size_t Width;
    std::string Expected;
};

// The text a Put form writes, checked to end where it says and to leave the
// bytes after it as they were.
template <class Put>
std::string Written(Put put, const NumberCase& c) {
    // The last 8 bytes are a guard: the text may take at most Width + NumberRoom. No expected text
    // holds a '#', so a stray write shows.
    std::vector<char> buffer(c.Width + NumberRoom + 8, '#');
    char* const end = put(buffer.data(), c.Value, c.Width);
    const auto length = static_cast<std::size_t>(end - buffer.data());
    EXPECT_LE(length, buffer.size() - 8) << c.Expected;
    // Starts at the returned end, not at the guard, so unused room must stay untouched too: {0xB,
    // 2} ends at 2, and byte 2 must still be '#'.
    for (std::size_t i = length; i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], '#') << c.Expected << ": byte " << i << " was written";
    // Built from the length, as a terminating zero after the text would itself fail the check
    // above.
    return {buffer.data(), length};
}

TEST(Numbers, HexIsUpperCaseFilledWithZerosToTheDigits) {
    const std::vector<NumberCase> cases = {
        {0, 0, "0"},
        {0, 1, "0"},
        {0, 6, "000000"},
        {0, 8, "00000000"},
        {0xB, 2, "0B"},
        {0x8B, 2, "8B"},
        {0xFF, 4, "00FF"},
        {0x123, 1, "123"},  // the digits are a minimum
        {0xABCDEF, 2, "ABCDEF"},
        {0xABCDE, 8, "000ABCDE"},
        {0x10000, 8, "00010000"},
        {0xFFFFFF, 6, "FFFFFF"},  // the highest 24-bit address
        {0x1000000, 6, "1000000"},
        {0x7FFFFFFF, 8, "7FFFFFFF"},
        {0x80000000, 8, "80000000"},
        {0xFFFFFFFF, 8, "FFFFFFFF"},  // the highest 32-bit number: no base
        {0x100000000, 8, "100000000"},
        {0xFFFFFFFE, 10, "00FFFFFFFE"},
        {0x123456789ABCDEF0, 6, "123456789ABCDEF0"},
        {UINT64_MAX, 0, "FFFFFFFFFFFFFFFF"},
        {UINT64_MAX, 20, "0000FFFFFFFFFFFFFFFF"},
    };
    for (const NumberCase& c : cases) {
        EXPECT_EQ(Hex(c.Value, c.Width), c.Expected);
        EXPECT_EQ(Written(PutHex, c), c.Expected);
    }
}

TEST(Numbers, DecimalIsFilledWithSpacesToTheWidth) {
    const std::vector<NumberCase> cases = {
        {0, 0, "0"},
        {0, 6, "     0"},
        {7, 1, "7"},
        {9, 6, "     9"},
        {10, 6, "    10"},
        {99, 2, "99"},
        {100, 2, "100"},  // the width is a minimum
        {8192, 6, "  8192"},
        {65535, 6, " 65535"},
        {999999, 6, "999999"},
        {1000000, 6, "1000000"},
        {16777215, 0, "16777215"},      // the highest 24-bit number
        {4294967295, 0, "4294967295"},  // and 32-bit one
        {4294967296, 12, "  4294967296"},
        {UINT64_MAX, 0, "18446744073709551615"},
        {UINT64_MAX, 22, "  18446744073709551615"},
    };
    // Gives Written a callable of exactly the three arguments it passes.
    const auto putDecimal = [](char* out, std::uint64_t value, std::size_t width) {
        return PutDecimal(out, value, width);
    };
    for (const NumberCase& c : cases) {
        EXPECT_EQ(Written(putDecimal, c), c.Expected);
        // Decimal is called without a width, so it can match only the rows that ask for no fill.
        if (c.Width == 0) {
            EXPECT_EQ(Decimal(c.Value), c.Expected);
        }
    }
}

}  // namespace
