// zvinfo's summaries as a user reads them: every line of a file's summary
// and of a pair's, and the exit status they end in, against zv2tovrik's own
// outcome for the same files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/blocks.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* Heading = " Block  Offset    Address  Length  Data  Header\n";

// A block file with a data byte of block index changed after its checksum
// was made: that block's data checksum fails, its header checksum holds.
Bytes WithBadDataChecksum(const std::vector<TestBlock>& blocks, std::size_t index) {
    Bytes file = BlockFile(blocks);
    std::size_t offset = 0;
    for (std::size_t i = 0; i < index; ++i) offset += 9 + blocks[i].Data.size();
    file[offset + 9] ^= 0x01;
    return file;
}

// The text after the last empty line but one: the pair's summary.
std::string LastSummary(const std::string& output) {
    const std::size_t end = output.rfind("\n\n");
    if (end == std::string::npos) return {};
    const std::size_t start = output.rfind("\n\n", end - 1);
    return start == std::string::npos ? std::string() : output.substr(start + 2, end - start - 1);
}

// A file that covers nothing: every count is 0, no range line, no gap line
// (not one fewer gap than no range), and zv2tovrik writes the empty image
// told.
TEST(ZvinfoSummary, AFileThatCoversNoAddressHasNoRangeAndNoGap) {
    const struct {
        const char* Name;
        Bytes File;
        std::string Rows;
        std::string OutOfOrder;
        std::string Image;
    } cases[] = {
        {"empty file", {}, "", "0", "Phone_MCU_FFFFFFFF.fls, 0 bytes"},
        {"blocks of length 0", BlockFile({{0x10000, {}}, {0x20000, {}}, {0x18000, {}}}),
         "     0  00000000   010000       0  ok    ok\n"
         "     1  00000009   020000       0  ok    ok\n"
         "     2  00000012   018000       0  ok    ok   out of order\n",
         "1", "Phone_MCU_00010000.fls, 0 bytes"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        WriteBytes(dir / "Phone.zv", c.File);
        const RunResult run = RunProgram(ZVINFO_PATH, {"Phone.zv"}, dir.Path());
        EXPECT_EQ(run.Output, std::string(Heading) + c.Rows +
                                  "\n"
                                  "Blocks:               " +
                                  std::to_string(c.File.size() / 9) +
                                  "\n"
                                  "Bad data checksums:   0\n"
                                  "Bad header checksums: 0\n"
                                  "Ranges:               0\n"
                                  "Gaps:                 0\n"
                                  "Overlaps:             0\n"
                                  "Blocks out of order:  " +
                                  c.OutOfOrder +
                                  "\n"
                                  "Blocks below base:    0\n"
                                  "PPM pack:             no\n"
                                  "Image:                " +
                                  c.Image +
                                  "\n"
                                  "Result:               ok\n"
                                  "\n")
            << c.Name;
        EXPECT_EQ(run.ExitCode, 0) << c.Name;

        const RunResult convert = RunProgram(ZV2TOVRIK_PATH, {"Phone.zv"}, dir.Path());
        const std::string name = c.Image.substr(0, c.Image.find(','));
        EXPECT_EQ(convert.Output, "Output written to: " + name + "\n\n") << c.Name;
        EXPECT_EQ(convert.ExitCode, 0) << c.Name;
        EXPECT_TRUE(fs::is_regular_file(dir / name) && fs::file_size(dir / name) == 0) << c.Name;
    }
}

// Each file of a pair is reported on its own: the alignator's ranges and
// gaps are its own, whether the blocks came in order or not and however near
// the MCU file's data they lie, and its problems count in its result, in the
// pair's and in the exit status.
TEST(ZvinfoPair, ReportsTheAlignatorOnItsOwnAndCountsItsProblems) {
    // The MCU files of both cases cover the same addresses, in another order.
    const std::string McuCoverage =
        "Blocks:               2\n"
        "Bad data checksums:   0\n"
        "Bad header checksums: 0\n"
        "Ranges:               2\n"
        "Range:                010000-01001F (32 bytes)\n"
        "Range:                010100-01010F (16 bytes)\n"
        "Gaps:                 1\n"
        "Gap:                  010020-0100FF (224 bytes)\n"
        "Overlaps:             0\n";
    const Bytes ppm = AsPpmPack(Pattern(64, 4), 'E');
    const struct {
        const char* Name;
        std::vector<TestBlock> Mcu;
        std::vector<TestBlock> Alignator;  // block 1 with a bad data checksum
        std::string Report;
    } cases[] = {
        {"in order, far apart",
         {{0x10000, Pattern(32)}, {0x10100, Pattern(16, 1)}},
         {{0x400000, ppm}, {0x400100, Pattern(8, 2)}},
         " Block  Offset    Address  Length  Data  Header\n"
         "     0  00000000   010000      32  ok    ok\n"
         "     1  00000029   010100      16  ok    ok\n"
         "\n" +
             McuCoverage +
             "Blocks out of order:  0\n"
             "Blocks below base:    0\n"
             "PPM pack:             no\n"
             "Image:                Phone_MCU_00010000.fls, 65536 bytes\n"
             "Result:               ok\n"
             "\n"
             " Block  Offset    Address  Length  Data  Header\n"
             "     0  00000000   400000      64  ok    ok\n"
             "     1  00000049   400100       8  BAD   ok\n"
             "\n"
             "Blocks:               2\n"
             "Bad data checksums:   1\n"
             "Bad header checksums: 0\n"
             "Ranges:               2\n"
             "Range:                400000-40003F (64 bytes)\n"
             "Range:                400100-400107 (8 bytes)\n"
             "Gaps:                 1\n"
             "Gap:                  400040-4000FF (192 bytes)\n"
             "Overlaps:             0\n"
             "Blocks out of order:  0\n"
             "Blocks below base:    0\n"
             "PPM pack:             yes, letter E (0x45)\n"
             "Image:                Lang_PPM_E_00400000.fls, 65536 bytes\n"
             "Result:               1 problem\n"
             "\n"
             "Alignator:            Lang.zv, first block at 400000\n"
             "Alignment fill:       4063232 bytes\n"
             "Overlap in flash:     none\n"
             "Image:                Phone_MCU_00010000.fls, 4128768 bytes\n"
             "Result:               1 problem\n"
             "\n"},
        {"out of order, within the same few KiB",
         {{0x10100, Pattern(16, 1)}, {0x10000, Pattern(32)}},
         {{0x10400, ppm}, {0x10500, Pattern(8, 2)}, {0x10480, Pattern(4, 3)}},
         " Block  Offset    Address  Length  Data  Header\n"
         "     0  00000000   010100      16  ok    ok\n"
         "     1  00000019   010000      32  ok    ok   out of order, below base\n"
         "\n" +
             McuCoverage +
             "Blocks out of order:  1\n"
             "Blocks below base:    1\n"
             "PPM pack:             no\n"
             "Image:                none: zv2tovrik refuses block 1 below the base 010100\n"
             "Result:               1 problem\n"
             "\n"
             " Block  Offset    Address  Length  Data  Header\n"
             "     0  00000000   010400      64  ok    ok\n"
             "     1  00000049   010500       8  BAD   ok\n"
             "     2  0000005A   010480       4  ok    ok   out of order\n"
             "\n"
             "Blocks:               3\n"
             "Bad data checksums:   1\n"
             "Bad header checksums: 0\n"
             "Ranges:               3\n"
             "Range:                010400-01043F (64 bytes)\n"
             "Range:                010480-010483 (4 bytes)\n"
             "Range:                010500-010507 (8 bytes)\n"
             "Gaps:                 2\n"
             "Gap:                  010440-01047F (64 bytes)\n"
             "Gap:                  010484-0104FF (124 bytes)\n"
             "Overlaps:             0\n"
             "Blocks out of order:  1\n"
             "Blocks below base:    0\n"
             "PPM pack:             yes, letter E (0x45)\n"
             "Image:                Lang_PPM_E_00010400.fls, 65536 bytes\n"
             "Result:               1 problem\n"
             "\n"
             "Alignator:            Lang.zv, first block at 010400\n"
             "Alignment fill:       0 bytes\n"
             "Overlap in flash:     none\n"
             "Image:                none: zv2tovrik refuses the MCU file\n"
             "Result:               2 problems\n"
             "\n"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        WriteBytes(dir / "Phone.zv", BlockFile(c.Mcu));
        WriteBytes(dir / "Lang.zv", WithBadDataChecksum(c.Alignator, 1));
        const RunResult run = RunProgram(ZVINFO_PATH, {"Phone.zv", "Lang.zv"}, dir.Path());
        EXPECT_EQ(run.Output, c.Report) << c.Name;
        EXPECT_EQ(run.ExitCode, 1) << c.Name;
    }
}

// The pair's Image line says what zv2tovrik does with the same two files:
// the image it writes, or that it refuses an MCU file it cannot read to its
// end or whose blocks go below the base. The pair's result counts the
// problems of both files and of the pair.
TEST(ZvinfoPair, TellsZv2tovriksOutcomeForThePair) {
    const Bytes mcu = BlockFile({{0x10000, Pattern(32)}, {0x10020, Pattern(32, 1)}});
    Bytes badMarker = mcu;
    badMarker[9 + 32] = 0x0C;
    const Bytes cutInData(mcu.begin(), mcu.end() - 1);
    const Bytes cutInHeader(mcu.begin(), mcu.begin() + 9 + 32 + 5);
    const Bytes belowBase = BlockFile({{0x10000, Pattern(32)}, {0xF000, Pattern(32, 1)}});
    const Bytes lang = BlockFile({{0x30000, AsPpmPack(Pattern(64, 4), 'E')}});
    const Bytes badLang = WithBadDataChecksum({{0x30000, AsPpmPack(Pattern(64, 4), 'E')}}, 0);
    const struct {
        const char* Name;
        Bytes Mcu;
        Bytes Alignator;
        std::string Image;  // of the pair; "" when zv2tovrik refuses
        std::string Result;
    } cases[] = {
        {"both clean", mcu, lang, "Phone_MCU_00010000.fls, 131072 bytes", "ok"},
        {"alignator with a bad data checksum", mcu, badLang, "Phone_MCU_00010000.fls, 131072 bytes",
         "1 problem"},
        {"MCU file with a bad marker", badMarker, lang, "", "1 problem"},
        {"MCU file cut inside data", cutInData, lang, "", "1 problem"},
        {"MCU file cut inside a header", cutInHeader, lang, "", "1 problem"},
        {"MCU file cut short, alignator bad", cutInData, badLang, "", "2 problems"},
        {"MCU block below the base", belowBase, lang, "", "1 problem"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        WriteBytes(dir / "Phone.zv", c.Mcu);
        WriteBytes(dir / "Lang.zv", c.Alignator);
        const RunResult info = RunProgram(ZVINFO_PATH, {"Phone.zv", "Lang.zv"}, dir.Path());
        EXPECT_EQ(LastSummary(info.Output),
                  "Alignator:            Lang.zv, first block at 030000\n"
                  "Alignment fill:       65536 bytes\n"
                  "Overlap in flash:     none\n"
                  "Image:                " +
                      (c.Image.empty() ? "none: zv2tovrik refuses the MCU file" : c.Image) +
                      "\n"
                      "Result:               " +
                      c.Result + "\n")
            << c.Name << ":\n"
            << info.Output;
        EXPECT_EQ(info.ExitCode, c.Result == "ok" ? 0 : 1) << c.Name;

        const RunResult convert = RunProgram(ZV2TOVRIK_PATH, {"Phone.zv", "Lang.zv"}, dir.Path());
        if (c.Image.empty()) {
            // It keeps what it wrote in tempdct3.tmp, and makes no image.
            EXPECT_EQ(convert.ExitCode, 1) << c.Name << ": " << convert.Output;
            EXPECT_EQ(Listing(dir.Path()),
                      (std::vector<std::string>{"Lang.zv", "Phone.zv", "tempdct3.tmp"}))
                << c.Name;
        } else {
            const std::string name = c.Image.substr(0, c.Image.find(','));
            EXPECT_EQ(convert.Output, "Output written to: " + name + "\n\n") << c.Name;
            EXPECT_EQ(std::to_string(fs::file_size(dir / name)) + " bytes",
                      c.Image.substr(c.Image.find(", ") + 2))
                << c.Name;
        }
    }
}

}  // namespace
