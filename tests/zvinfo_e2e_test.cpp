#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/blocks.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch.h"

namespace {

RunResult Zvinfo(const ScratchDir& dir, const std::vector<std::string>& args) {
    return RunProgram(ZVINFO_PATH, args, dir.Path());
}

// The value of the summary line with this label, or "" when there is none;
// the last such line when there are several (a pair's summary comes last).
std::string Value(const std::string& output, const std::string& label) {
    const std::size_t at = output.rfind("\n" + label + ":");
    if (at == std::string::npos) return {};
    const std::size_t start = output.find_first_not_of(' ', at + label.size() + 2);
    return output.substr(start, output.find('\n', start) - start);
}

Bytes PpmPack(char letter) {
    return AsPpmPack(Pattern(8192, 5), static_cast<std::uint8_t>(letter));
}

TEST(Zvinfo, ListsAFileThatTovrik2zvWrote) {
    ScratchDir dir;
    WriteBytes(dir / "image.fls", Pattern(3 * 8192));
    ASSERT_EQ(RunProgram(TOVRIK2ZV_PATH, {"27abCD", "image.fls", "out.zv"}, dir.Path()).ExitCode,
              0);
    const Bytes before = ReadBytes(dir / "out.zv");

    const RunResult run = Zvinfo(dir, {"out.zv"});
    EXPECT_EQ(run.Output,
              " Block  Offset    Address  Length  Data  Header\n"
              "     0  00000000   27ABCD    8192  ok    ok\n"
              "     1  00002009   27CBCD    8192  ok    ok\n"
              "     2  00004012   27EBCD    8192  ok    ok\n"
              "\n"
              "Blocks:               3\n"
              "Bad data checksums:   0\n"
              "Bad header checksums: 0\n"
              "Ranges:               1\n"
              "Range:                27ABCD-280BCC (24576 bytes)\n"
              "Gaps:                 0\n"
              "Overlaps:             0\n"
              "Blocks out of order:  0\n"
              "Blocks below base:    0\n"
              "PPM pack:             no\n"
              "Image:                out_MCU_0027ABCD.fls, 65536 bytes\n"
              "Result:               ok\n"
              "\n");
    EXPECT_EQ(run.ExitCode, 0);
    // Nothing is written or left behind.
    EXPECT_EQ(ReadBytes(dir / "out.zv"), before);
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"image.fls", "out.zv"}));
}

// Blocks of many sizes up to 65535 in a file of several read buffers, so
// that blocks cross the buffers' ends at every distance from a page: each
// row tells the block where the model has it, with both checksums holding.
TEST(Zvinfo, ReadsBlocksAcrossReadBuffersWhole) {
    constexpr std::uint32_t Lengths[] = {1, 300, 4095, 4097, 20000, 0xFFFF, 257, 8191, 77};
    std::vector<TestBlock> blocks;
    std::string rows = " Block  Offset    Address  Length  Data  Header\n";
    std::uint32_t address = 0x100000;
    std::size_t offset = 0;
    while (offset < (5u << 17) + 333) {
        const std::uint32_t length = Lengths[blocks.size() % std::size(Lengths)];
        char row[80];
        std::snprintf(row, sizeof row, "%6zu  %08zX   %06X  %6u  ok    ok\n", blocks.size(), offset,
                      address, length);
        rows += row;
        blocks.push_back({address, Pattern(length, static_cast<std::uint8_t>(blocks.size()))});
        address += length;
        offset += 9 + length;
    }
    ScratchDir dir;
    WriteBytes(dir / "Many.zv", BlockFile(blocks));

    const RunResult run = Zvinfo(dir, {"Many.zv"});
    EXPECT_EQ(run.Output.substr(0, rows.size()), rows);
    EXPECT_EQ(Value(run.Output, "Blocks"), std::to_string(blocks.size()));
    EXPECT_EQ(Value(run.Output, "Result"), "ok");
    EXPECT_EQ(run.ExitCode, 0);
}

struct AgreeCase {
    const char* Name;
    std::vector<TestBlock> Blocks;
};

// zvinfo tells the name and size of the image that zv2tovrik then writes.
TEST(Zvinfo, TellsTheImageZv2tovrikMakes) {
    const std::vector<AgreeCase> cases = {
        {"MCU", {{0x10000, Pattern(8192)}, {0x12000, Pattern(8192, 1)}}},
        {"PPM", {{0x20000, PpmPack('E')}, {0x22000, Pattern(100)}}},
        {"PPM with a letter that would change folder", {{0x20000, PpmPack('/')}}},
        {"gap", {{0x10000, Pattern(16)}, {0x30010, Pattern(16)}}},
        {"out of order and overlapping",
         {{0x10000, Pattern(0x100)}, {0x2FF00, Pattern(0x200)}, {0x10080, Pattern(0x100)}}},
        {"no block", {}},
    };
    for (const AgreeCase& c : cases) {
        ScratchDir dir;
        std::filesystem::create_directory(dir / "in");
        WriteBytes(dir / "in" / "Phone.zv", BlockFile(c.Blocks));
        const RunResult info = Zvinfo(dir, {"in/Phone.zv"});
        EXPECT_EQ(info.ExitCode, 0) << c.Name;
        const std::string image = Value(info.Output, "Image");
        const std::size_t comma = image.find(", ");
        ASSERT_NE(comma, std::string::npos) << c.Name << ": " << info.Output;
        const std::string name = image.substr(0, comma);

        const RunResult convert = RunProgram(ZV2TOVRIK_PATH, {"in/Phone.zv"}, dir.Path());
        EXPECT_EQ(convert.Output, "Output written to: " + name + "\n\n") << c.Name;
        EXPECT_EQ(image.substr(comma + 2),
                  std::to_string(std::filesystem::file_size(dir / name)) + " bytes")
            << c.Name;
    }
}

TEST(Zvinfo, ReportsEachProblemWithItsOffset) {
    const Bytes clean = BlockFile({{0x10000, Pattern(32)}, {0x10020, Pattern(32, 1)}});
    Bytes badData = clean;
    badData[9 + 32 + 9 + 3] ^= 0x40;
    Bytes badHeader = clean;
    badHeader[9 + 32 + 8] ^= 0x01;
    Bytes badMarker = clean;
    badMarker[9 + 32] = 0x8B;
    const Bytes cutHeader(clean.begin(), clean.begin() + 9 + 32 + 4);
    const Bytes cutData(clean.begin(), clean.end() - 1);
    const struct {
        const char* Name;
        Bytes File;
        std::string Lines;
        std::string Image;
    } cases[] = {
        {"bad data checksum", badData, "     1  00000029   010020      32  BAD   ok\n",
         "Phone_MCU_00010000.fls, 65536 bytes"},
        {"bad header checksum", badHeader, "     1  00000029   010020      32  ok    BAD\n",
         "Phone_MCU_00010000.fls, 65536 bytes"},
        {"bad marker", badMarker,
         "     0  00000000   010000      32  ok    ok\n"
         "Problem at offset 00000029: bad marker 8B, not 0B; reading stops here.\n",
         "none: zv2tovrik stops at offset 00000029"},
        {"cut in a header", cutHeader,
         "     0  00000000   010000      32  ok    ok\n"
         "Problem at offset 00000029: the file ends inside a block header (4 of 9 bytes).\n",
         "none: zv2tovrik stops at offset 00000029"},
        {"cut in data", cutData,
         "     0  00000000   010000      32  ok    ok\n"
         "Problem at offset 00000029: the file ends inside the data of the block at 010020 "
         "(31 of 32 bytes).\n",
         "none: zv2tovrik stops at offset 00000029"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        WriteBytes(dir / "Phone.zv", c.File);
        const RunResult run = Zvinfo(dir, {"Phone.zv"});
        EXPECT_NE(run.Output.find(c.Lines), std::string::npos) << c.Name << ":\n" << run.Output;
        EXPECT_EQ(Value(run.Output, "Image"), c.Image) << c.Name;
        EXPECT_EQ(Value(run.Output, "Result"), "1 problem") << c.Name;
        EXPECT_EQ(run.ExitCode, 1) << c.Name;
    }
}

TEST(Zvinfo, SaysZv2tovrikRefusesABlockBelowTheBase) {
    ScratchDir dir;
    WriteBytes(dir / "Phone.zv", BlockFile({{0x10000, Pattern(16)}, {0xFFF0, Pattern(16)}}));
    const RunResult run = Zvinfo(dir, {"Phone.zv"});
    EXPECT_NE(
        run.Output.find("     1  00000019   00FFF0      16  ok    ok   out of order, below base\n"),
        std::string::npos)
        << run.Output;
    EXPECT_EQ(Value(run.Output, "Blocks below base"), "1");
    EXPECT_EQ(Value(run.Output, "Blocks out of order"), "1");
    EXPECT_EQ(Value(run.Output, "Image"), "none: zv2tovrik refuses block 1 below the base 010000");
    EXPECT_EQ(Value(run.Output, "Result"), "1 problem");
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(RunProgram(ZV2TOVRIK_PATH, {"Phone.zv"}, dir.Path()).ExitCode, 1);
}

// For an MCU file and its alignator zvinfo tells the image zv2tovrik writes
// for the pair, and whether the two would overlap in flash.
TEST(Zvinfo, TellsTheImageOfAnMcuFileWithItsAlignator) {
    const struct {
        const char* Name;
        std::vector<TestBlock> Mcu;
        std::uint32_t AlignatorAddress;
        std::string Fill;
        std::string Overlap;
        std::string Result;
        int ExitCode;
    } cases[] = {
        {"fits below the alignator",
         {{0x10000, Pattern(32)}},
         0x30000,
         "65536 bytes",
         "none",
         "ok",
         0},
        {"ends where the alignator begins",
         {{0x10000, Pattern(0x8000)}, {0x18000, Pattern(0x8000, 1)}},
         0x20000,
         "0 bytes",
         "none",
         "ok",
         0},
        {"reaches into the alignator",
         {{0x10000, Pattern(0x40)}},
         0x10020,
         "0 bytes",
         "MCU data up to 01003F reaches beyond the alignator's first address 010020",
         "1 problem",
         1},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        WriteBytes(dir / "Phone.zv", BlockFile(c.Mcu));
        WriteBytes(dir / "Lang.zv", BlockFile({{c.AlignatorAddress, PpmPack('E')}}));
        const RunResult info = Zvinfo(dir, {"Phone.zv", "Lang.zv"});
        EXPECT_EQ(Value(info.Output, "Alignment fill"), c.Fill) << c.Name;
        EXPECT_EQ(Value(info.Output, "Overlap in flash"), c.Overlap) << c.Name;
        EXPECT_EQ(Value(info.Output, "Result"), c.Result) << c.Name;
        EXPECT_EQ(info.ExitCode, c.ExitCode) << c.Name;
        // Each file is reported whole before the pair.
        EXPECT_NE(info.Output.find("PPM pack:             yes, letter E (0x45)"), std::string::npos)
            << c.Name;

        const std::string image = Value(info.Output, "Image");
        const std::size_t comma = image.find(", ");
        ASSERT_NE(comma, std::string::npos) << c.Name << ": " << info.Output;
        const std::string name = image.substr(0, comma);
        const RunResult convert = RunProgram(ZV2TOVRIK_PATH, {"Phone.zv", "Lang.zv"}, dir.Path());
        EXPECT_EQ(convert.Output, "Output written to: " + name + "\n\n") << c.Name;
        EXPECT_EQ(image.substr(comma + 2),
                  std::to_string(std::filesystem::file_size(dir / name)) + " bytes")
            << c.Name;
    }
}

TEST(Zvinfo, AMissingAlignatorIsAnError) {
    ScratchDir dir;
    WriteBytes(dir / "Phone.zv", BlockFile({{0x10000, Pattern(16)}}));
    const RunResult run = Zvinfo(dir, {"Phone.zv", "Lang.zv"});
    EXPECT_EQ(run.Output, "Error: Alignator file does not exist.\n\n");
    EXPECT_EQ(run.ExitCode, 2);
}

TEST(Zvinfo, WrongParameterCountShowsUsage) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"a.zv", "b.zv", "c.zv"}, {""}}) {
        ScratchDir dir;
        const RunResult run = Zvinfo(dir, args);
        EXPECT_EQ(run.Output,
                  "Usage: zvinfo <zv_file>\n"
                  "       zvinfo <zv_mcu_file> <zv_ppm_file>\n\n");
        EXPECT_EQ(run.ExitCode, 2);
    }
}

TEST(Zvinfo, SkipsEmptyParametersAsZv2tovrikDoes) {
    ScratchDir dir;
    WriteBytes(dir / "Phone.zv", BlockFile({{0x10000, Pattern(16)}}));
    const RunResult run = Zvinfo(dir, {"", "Phone.zv"});
    EXPECT_EQ(Value(run.Output, "Image"), "Phone_MCU_00010000.fls, 65536 bytes");
    EXPECT_EQ(run.ExitCode, 0);
}

TEST(Zvinfo, AMissingInputOrAFolderIsAnError) {
    ScratchDir dir;
    std::filesystem::create_directory(dir / "folder.zv");
    for (const char* name : {"missing.zv", "folder.zv"}) {
        const RunResult run = Zvinfo(dir, {name});
        EXPECT_EQ(run.Output, "Error: Input file does not exist.\n\n") << name;
        EXPECT_EQ(run.ExitCode, 2) << name;
    }
}

// A block file named --help is what zvinfo --help checks.
TEST(Zvinfo, ChecksABlockFileNamedHelp) {
    ScratchDir dir;
    WriteBytes(dir / "--help", BlockFile({{0x270000, Pattern(8192, 3)}}));

    const RunResult run = Zvinfo(dir, {"--help"});

    EXPECT_EQ(run.Output.rfind(" Block  Offset    Address  Length  Data  Header\n"
                               "     0  00000000   270000    8192  ok    ok\n",
                               0),
              0u)
        << run.Output;
    EXPECT_NE(run.Output.find("\nImage:                --help_MCU_00270000.fls, 65536 bytes\n"),
              std::string::npos)
        << run.Output;
    EXPECT_TRUE(run.Output.ends_with("Result:               ok\n\n")) << run.Output;
    EXPECT_EQ(run.ExitCode, 0);
}
// A language letter 0x20 is no printable letter in the report: its code alone.
TEST(Zvinfo, ShowsALanguageLetterBlankAsItsCode) {
    ScratchDir dir;
    WriteBytes(dir / "Lang.zv", BlockFile({{0x20000, AsPpmPack(Pattern(100, 2), 0x20)}}));

    const RunResult run = Zvinfo(dir, {"Lang.zv"});

    EXPECT_NE(run.Output.find("\nPPM pack:             yes, letter 0x20\n"), std::string::npos)
        << run.Output;
    EXPECT_NE(run.Output.find("\nImage:                Lang_PPM_ _00020000.fls, 65536 bytes\n"),
              std::string::npos)
        << run.Output;
    EXPECT_EQ(run.ExitCode, 0);
}

}  // namespace
