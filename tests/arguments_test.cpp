/*
 * Runs tables of raw command lines through SplitArguments and of address texts through
 * ReadStartAddress, comparing whole results. The splitter takes its lead bytes as an argument, so
 * both a single-byte and a double-byte code page are tested whatever the system's own is. The two
 * functions are tested apart: the splitter hands on an empty argument or a bad address as text,
 * and only the address reader accepts or refuses it.
 */
#include "cli/arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/lead_bytes.h"
#include "tests/support/split_case.h"

namespace {

TEST(SplitArguments, FollowsTheSplittingRules) {
    // The expected lists leave out the program name, so an empty line and a name alone both give
    // no arguments. In a\\"b the first backslash precedes a backslash and stays, while the second
    // is dropped and makes the quote literal, giving a\"b; the usual Windows rule would halve the
    // pair and open a quoted run instead. Literals such as "\x01" "d" are written in two pieces
    // because a hex escape takes in every hex digit after it.
    const std::vector<SplitCase> cases = {
        {"empty line", "", {}},
        {"program name only", "tovrik2zv", {}},
        {"program name and blanks", "  tovrik2zv \t ", {}},
        {"three arguments", "tovrik2zv 270000 a.fls b.zv", {"270000", "a.fls", "b.zv"}},
        {"blanks and tabs around",
         " \ttovrik2zv\t 270000 \t\ta.fls  b.zv \t",
         {"270000", "a.fls", "b.zv"}},
        {"quoted program name with blanks",
         "\"C:\\Program Files\\tovrik2zv.exe\" 1 a b",
         {"1", "a", "b"}},
        {"unclosed quoted program name", "\"C:\\Program Files\\tovrik2zv.exe 1 a b", {}},
        {"text right after a quoted program name", "\"tovrik2zv\"x a", {"x", "a"}},
        {"only blanks and tabs separate",
         "p a\nb\rc\x01"
         "d\x0B",
         {"a\nb\rc\x01"
          "d\x0B"}},
        {"quoted blanks", "p \"My Image.fls\" out", {"My Image.fls", "out"}},
        {"quoted tab", "p \"a\tb\"", {"a\tb"}},
        {"quoted and unquoted pieces join", "p x\"a b\"y\"\"z", {"xa byz"}},
        {"only the blank quoted", "p My\" \"Image.fls", {"My Image.fls"}},
        {"unclosed quoted run runs to the end", "p \"a b  c", {"a b  c"}},
        {"backslash quote outside quotes", "p a\\\"b", {"a\"b"}},
        {"backslash quote inside quotes", "p \"a\\\"b c\"", {"a\"b c"}},
        {"backslash quote opens no quoted run", "p \\\"a b", {"\"a", "b"}},
        {"two backslashes stay two", "p a\\\\b", {"a\\\\b"}},
        {"backslash before other characters",
         "p C:\\Dir\\file.fls \\x",
         {"C:\\Dir\\file.fls", "\\x"}},
        {"backslash at the end", "p a\\", {"a\\"}},
        {"second of two backslashes takes the quote", "p a\\\\\"b", {"a\\\"b"}},
        {"empty quoted run is an argument", "p \"\"", {""}},
        {"empty quoted run among others", "p \"\" a.fls \"\"", {"", "a.fls", ""}},
        {"quoted argument ending in backslash swallows the rest",
         "p 1 \"C:\\Dir\\\" out.zv",
         {"1", "C:\\Dir\" out.zv"}},
        {"swallowed up to the next quote", "p \"C:\\Dir\\\" a\" b", {"C:\\Dir\" a", "b"}},
        {"wildcards stay", "p * ?.fls a*b?", {"*", "?.fls", "a*b?"}},
        {"bytes from 0x80 up are ordinary", "p \x95\xE9 \xFF", {"\x95\xE9", "\xFF"}},
    };
    for (const SplitCase& c : cases)
        EXPECT_EQ(SplitArguments(c.Line, NoLeadBytes()), c.Expected) << c.Name;
}

TEST(SplitArguments, LeadByteKeepsItsSecondByte) {
    // Each line carries both expectations; where they are equal, the lead byte must change
    // nothing.
    struct LeadCase {
        const char* Name;
        std::string Line;
        Strings WithLeadBytes;
        Strings WithoutLeadBytes;
    };
    // In the first case, without lead bytes, the backslash makes the first quote literal, the
    // blank ends that argument, and the last quote opens an empty run after b. With them, the
    // first quote opens a run that keeps the blank, so one argument results.
    const std::vector<LeadCase> cases = {
        // 0x95 0x5C is one character: its 0x5C does not take the quote after it.
        {"second byte 0x5C before a quote", "p \x95\\\"a b\"", {"\x95\\a b"}, {"\x95\"a", "b"}},
        // 0x95 0x22 is one character: its 0x22 neither opens nor closes a quoted run.
        {"second byte 0x22 inside quotes", "p \"\x95\" b\" c", {"\x95\" b", "c"}, {"\x95", "b c"}},
        {"second byte 0x22 outside quotes",
         "p a\x95\"b c",
         {"a\x95\"b", "c"},
         {"a\x95"
          "b c"}},
        {"lead byte at the end", "p a\x95", {"a\x95"}, {"a\x95"}},
        // Runs of lead bytes pair off from the left: an odd run leaves its last
        // byte to lead the 0x5C, an even run does not.
        {"odd run of lead bytes", "p \x95\x95\x95\\\"x", {"\x95\x95\x95\\x"}, {"\x95\x95\x95\"x"}},
        {"even run of lead bytes", "p \x95\x95\\\"x", {"\x95\x95\"x"}, {"\x95\x95\"x"}},
    };
    for (const LeadCase& c : cases) {
        EXPECT_EQ(SplitArguments(c.Line, LeadBytes95()), c.WithLeadBytes) << c.Name;
        EXPECT_EQ(SplitArguments(c.Line, NoLeadBytes()), c.WithoutLeadBytes) << c.Name;
    }
}

TEST(ReadStartAddress, ReadsHexadecimalDigitsOfEitherCase) {
    // The value is bounded, not the number of digits: sixteen digits pass when leading zeros fill
    // them. Empty text reads as 0.
    const std::vector<std::pair<std::string, std::uint32_t>> cases = {
        {"270000", 0x270000},           {"27abCD", 0x27ABCD}, {"", 0},   {"00270000", 0x270000},
        {"FFFFFF", 0xFFFFFF},           {"ffffff", 0xFFFFFF}, {"0", 0},  {"123", 0x123},
        {"0000000000FFFFFF", 0xFFFFFF}, {"aBcDeF", 0xABCDEF}, {"09", 9},
    };
    // An empty optional equals no number, so a refusal cannot pass for an expected 0.
    for (const auto& [text, expected] : cases) EXPECT_EQ(ReadStartAddress(text), expected) << text;
}

TEST(ReadStartAddress, RefusesNonDigitsAndAddressesBeyond24Bits) {
    // 1000000 is the first value past the limit. 100000000 is 2 to the 32nd, which a 32-bit sum
    // checked only at the end would take for 0.
    const std::vector<std::string> cases = {
        "0x270000",
        "-1",
        "+1",
        "27G0",
        "27g0",
        "27 00",
        " 270000",
        "270000 ",
        "\t1",
        "27h",
        // Beyond FFFFFF, including values whose low 32 bits would be small.
        "1000000",
        "1270000",
        "123456789",
        "FFFFFFFFF",
        "100000000",
        "1000000000",
        // Bytes from 0x80 up are never digits.
        "\x80",
        "27\xB2",
        "\xFF"
        "1",
        "\xC0",
    };
    for (const std::string& text : cases) EXPECT_EQ(ReadStartAddress(text), std::nullopt) << text;
}

}  // namespace
