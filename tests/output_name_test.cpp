/*
 * Checks how an output name is made from an input path and an image summary, and the two byte
 * searches that matter for it: whether a byte is the second half of a double-byte character, and
 * where the last real delimiter stands. The same names are tried with 0x95 as a lead byte and with
 * no lead bytes at all, since a backslash, dot or colon after a lead byte may belong to a
 * character. The name tests then show the effect: a wrong delimiter would cut the path at the
 * wrong place or not at all.
 */
#include "blockfile/output_name.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/lead_bytes.h"

namespace {

TEST(IsTrailByte, CountsTheRunOfLeadBytesBeforeIt) {
    struct TrailCase {
        std::string Name;
        std::size_t Index;
        bool Expected;
    };
    // An odd run of lead bytes directly before the index makes the byte a second byte, an even run
    // does not: three 0x95 before index 3 pair up as 95 95 and 95 5C, four before index 4 leave
    // the backslash alone. Two literals are split after \x95 because the escape would otherwise
    // take the 'a' as a further hex digit.
    const std::vector<TrailCase> cases = {
        {"\\", 0, false},    // the first byte is never a second byte
        {"\x95", 0, false},  // not even a lead byte
        {"\x95\\", 1, true},
        {"a\x95\\", 2, true},
        {"a\x95\\", 1, false},
        {"\x95\x95\\", 2, false},  // 95 95 is one character, then '\'
        {"\x95\x95\\", 1, true},
        {"\x95\x95\x95\\", 3, true},  // 95 95, then 95 5C
        {"\x95\x95\x95\x95\\", 4, false},
        {"\x95"
         "a\x95\\",
         3, true},  // the run ends at the 'a'
        {"\x95"
         "a\\",
         2, false},
    };
    for (const TrailCase& c : cases) {
        EXPECT_EQ(IsTrailByte(c.Name, c.Index, LeadBytes95()), c.Expected)
            << c.Name << " at " << c.Index;
        // Without lead bytes no byte can be a second one, so one answer holds for every row.
        EXPECT_FALSE(IsTrailByte(c.Name, c.Index, NoLeadBytes())) << c.Name << " at " << c.Index;
    }
}

TEST(LastDelimiter, FindsTheLastDelimiterThatIsNoSecondByte) {
    struct DelimiterCase {
        std::string Name;
        // A byte index, not a character count. "None" needs its own value because 0 is a valid
        // index.
        std::optional<std::size_t> WithLeadBytes;
        std::optional<std::size_t> WithoutLeadBytes;
    };
    const std::vector<DelimiterCase> cases = {
        {"", std::nullopt, std::nullopt},
        {"Phone", std::nullopt, std::nullopt},
        {"Phone.zv", 5, 5},
        {"Data\\Phone", 4, 4},
        {"a.b:c/d", 5, 5},
        {"Phone.\x95\\", 5, 7},
        {"\x95\\", std::nullopt, 1},
        {"Data\\x\x95\\", 4, 7},
        {"Data\\\x95\x95\\", 7, 7},     // even run: the last '\' stands for itself
        {"Data.\x95\x95\x95\\", 4, 8},  // odd run: it is a second byte
        {"\x95.zv", std::nullopt, 1},   // any delimiter byte can be a second byte
    };
    for (const DelimiterCase& c : cases) {
        EXPECT_EQ(LastDelimiter(c.Name, ".\\:/", LeadBytes95()), c.WithLeadBytes) << c.Name;
        EXPECT_EQ(LastDelimiter(c.Name, ".\\:/", NoLeadBytes()), c.WithoutLeadBytes) << c.Name;
    }
    // The caller's set decides what counts: in a.b\c the dot is at 1 and the backslash at 3, and
    // each is found only when asked for.
    EXPECT_EQ(LastDelimiter("a.b\\c", "\\", NoLeadBytes()), 3u);
    EXPECT_EQ(LastDelimiter("a.b\\c", ".", NoLeadBytes()), 1u);
    EXPECT_EQ(LastDelimiter("a.b\\c", "", NoLeadBytes()), std::nullopt);
}

// The letter 0x40 is '@', which no expected name holds, so a letter that slipped into an MCU name
// would fail the comparison.
ImageSummary Mcu(std::int32_t base) {
    return {base, false, 0x40};
}
// The letter is an unsigned byte, so that values above 0x7F such as 0xC4 reach the name unchanged.
ImageSummary Ppm(std::int32_t base, std::uint8_t letter) {
    return {base, true, letter};
}

TEST(ComposeOutputName, NamesTheImageBesideTheInput) {
    struct NameCase {
        std::string Input;
        ImageSummary Summary;
        std::string Expected;
    };
    // The extension is cut only when the last delimiter of all is a dot. In Old.fw\Phone the
    // backslash at 6 comes after the dot at 3, so nothing is cut; in Phone.old.zv only .zv goes.
    // The base is written as its 32 bits in eight digits, so -1 gives FFFFFFFF. A percent sign in
    // the input is plain text, never a format. A letter replaced by '_' stands between two
    // separators, which gives three underscores in a row.
    const std::vector<NameCase> cases = {
        {"Phone.zv", Mcu(0x10000), "Phone_MCU_00010000.fls"},
        {"Data\\Phone.zv", Mcu(0x10000), "Data\\Phone_MCU_00010000.fls"},
        {"Data/Phone.zv", Mcu(0x10000), "Data/Phone_MCU_00010000.fls"},
        {"Old.fw\\Phone", Mcu(0x10000), "Old.fw\\Phone_MCU_00010000.fls"},
        {"Old.fw/Phone", Mcu(0x10000), "Old.fw/Phone_MCU_00010000.fls"},
        {"/home/u/fw.v2/Phone.zv", Mcu(0x10000), "/home/u/fw.v2/Phone_MCU_00010000.fls"},
        {"./Phone", Mcu(0x10000), "./Phone_MCU_00010000.fls"},
        {"../Phone", Mcu(0x10000), "../Phone_MCU_00010000.fls"},
        {"Phone.old.zv", Mcu(0x10000), "Phone.old_MCU_00010000.fls"},
        {"Phone.", Mcu(0x10000), "Phone_MCU_00010000.fls"},
        {".zv", Mcu(0x10000), "_MCU_00010000.fls"},
        {"Data\\.zv", Mcu(0x10000), "Data\\_MCU_00010000.fls"},
        {"C:Phone.zv", Mcu(0x10000), "C:Phone_MCU_00010000.fls"},
        {"C:.zv", Mcu(0x10000), "C:_MCU_00010000.fls"},
        {"Phone", Mcu(0x10000), "Phone_MCU_00010000.fls"},
        {"Phone.zv", Mcu(-1), "Phone_MCU_FFFFFFFF.fls"},
        {"Phone.zv", Mcu(0), "Phone_MCU_00000000.fls"},
        {"Phone.zv", Mcu(0xABCDE), "Phone_MCU_000ABCDE.fls"},
        {"Phone.zv", Mcu(0xFFFFFF), "Phone_MCU_00FFFFFF.fls"},
        {"100% Phone.zv", Mcu(0x10000), "100% Phone_MCU_00010000.fls"},
        {"%s%n.zv", Mcu(0x10000), "%s%n_MCU_00010000.fls"},
        // The letter is not used for an MCU image, whatever it holds.
        {"Phone.zv", ImageSummary{0x10000, false, 'E'}, "Phone_MCU_00010000.fls"},
        {"Lang.zv", Ppm(0x20000, 'E'), "Lang_PPM_E_00020000.fls"},
        {"Data\\Lang.zv", Ppm(0x20000, 'E'), "Data\\Lang_PPM_E_00020000.fls"},
        {"Lang.zv", Ppm(0x20000, 0xC4), "Lang_PPM_\xC4_00020000.fls"},
        {"Lang.zv", Ppm(0x20000, 0xFF), "Lang_PPM_\xFF_00020000.fls"},
        {"Lang.zv", Ppm(0x20000, '%'), "Lang_PPM_%_00020000.fls"},
        {"Lang.zv", Ppm(0x20000, '.'), "Lang_PPM_._00020000.fls"},
        // Letters that would lead into another directory or drive, or cut the name.
        {"Lang.zv", Ppm(0x20000, '\\'), "Lang_PPM___00020000.fls"},
        {"Lang.zv", Ppm(0x20000, '/'), "Lang_PPM___00020000.fls"},
        {"Lang.zv", Ppm(0x20000, ':'), "Lang_PPM___00020000.fls"},
        {"Lang.zv", Ppm(0x20000, 0x00), "Lang_PPM___00020000.fls"},
        {"Lang.zv", Ppm(-1, 'E'), "Lang_PPM_E_FFFFFFFF.fls"},
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(ComposeOutputName(c.Input, c.Summary, NoLeadBytes()), c.Expected) << c.Input;
}

TEST(ComposeOutputName, TakesNoSecondByteOfADoubleByteCharacterForADelimiter) {
    struct LeadCase {
        std::string Input;
        std::string WithLeadBytes;
        std::string WithoutLeadBytes;
    };
    // In the fourth row the three 0x95 make the final backslash a second byte, so the dot at 3 is
    // the last delimiter and the name is cut to Dir; without lead bytes the backslash at 8 is the
    // last one and nothing is cut. In the last row the dot itself is the second byte, so .zv stays
    // part of the name.
    const std::vector<LeadCase> cases = {
        {"Phone.\x95\\", "Phone_MCU_00010000.fls", "Phone.\x95\\_MCU_00010000.fls"},
        {"Data\\\x95\\.zv", "Data\\\x95\\_MCU_00010000.fls", "Data\\\x95\\_MCU_00010000.fls"},
        {"Dir.x\\\x95\x95\\", "Dir.x\\\x95\x95\\_MCU_00010000.fls",
         "Dir.x\\\x95\x95\\_MCU_00010000.fls"},
        {"Dir.x\x95\x95\x95\\", "Dir_MCU_00010000.fls", "Dir.x\x95\x95\x95\\_MCU_00010000.fls"},
        {"\x95.zv", "\x95.zv_MCU_00010000.fls", "\x95_MCU_00010000.fls"},
    };
    for (const LeadCase& c : cases) {
        // Summary and input are the same in both calls, so a difference in the names can come only
        // from the lead bytes.
        EXPECT_EQ(ComposeOutputName(c.Input, Mcu(0x10000), LeadBytes95()), c.WithLeadBytes)
            << c.Input;
        EXPECT_EQ(ComposeOutputName(c.Input, Mcu(0x10000), NoLeadBytes()), c.WithoutLeadBytes)
            << c.Input;
    }
}

}  // namespace
