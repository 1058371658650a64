#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/assertions.h"
#include "tests/support/blocks.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch.h"

namespace {

// The scratch folder is handed over as the folder to run in, so tests pass bare names such as
// "Phone.zv" and look for any image in the same folder.
RunResult Zvinfo(const ScratchDir& dir, const std::vector<std::string>& args) {
    return RunProgram(ZVINFO_PATH, args, dir.Path());
}

// The value of the summary line with this label, or "" when there is none;
// the last such line when there are several (a pair's summary comes last).
std::string Value(const std::string& output, const std::string& label) {
    // The newline in front and the colon behind make the label match whole: "Blocks" finds neither
    // "Blocks out of order:" nor "Bad data checksums:". A label on the very first line of the
    // output is not found, as no newline comes before it.
    const std::size_t at = output.rfind("\n" + label + ":");
    if (at == std::string::npos) return {};
    // The 2 steps over the newline and the colon; the padding blanks are skipped after that. For
    // "\nResult:               ok\n" this leaves start at the "o", and the text up to the next
    // newline is "ok".
    const std::size_t start = output.find_first_not_of(' ', at + label.size() + 2);
    return output.substr(start, output.find('\n', start) - start);
}

// The data of a block that zvinfo should take for the start of a PPM pack with this language
// letter. The letter may be one that suits no file name, such as '/'.
Bytes PpmPack(char letter) {
    return AsPpmPack(Pattern(8192, 5), static_cast<std::uint8_t>(letter));
}

// A round trip from tovrik2zv. The 24576 bytes become three blocks of 8192, and every block takes
// 9 bytes of header plus its data in the file, so the second starts at 8201 = 0x2009 and the third
// at 0x4012.
TEST(Zvinfo, ListsAFileThatTovrik2zvWrote) {
    ScratchDir dir;
    WriteBytes(dir / "image.fls", Pattern(3 * 8192));
    // The address is given in mixed case, while the report and the image name show it in capitals.
    // Without out.zv there is nothing to list, so a failure here ends the test.
    ASSERT_EQ(RunProgram(TOVRIK2ZV_PATH, {"27abCD", "image.fls", "out.zv"}, dir.Path()).ExitCode,
              0);
    // Kept to show after the run that zvinfo only reads its input.
    const Bytes before = ReadBytes(dir / "out.zv");

    const RunResult run = Zvinfo(dir, {"out.zv"});
    // The whole text is compared, so spacing and line order count too. The range ends at the last
    // byte covered: 27ABCD + 6000 - 1 = 280BCC. The image size is not the 24576 bytes of data but
    // 65536, filled up to a whole 64 KiB.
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
    // The odd lengths keep moving the block starts against any power-of-two buffer size. One turn
    // through the list takes 102553 bytes of data and 81 of headers, 102634 bytes in the file.
    constexpr std::uint32_t Lengths[] = {1, 300, 4095, 4097, 20000, 0xFFFF, 257, 8191, 77};
    std::vector<TestBlock> blocks;
    std::string rows = " Block  Offset    Address  Length  Data  Header\n";
    std::uint32_t address = 0x100000;
    std::size_t offset = 0;
    // Whole blocks are added until the limit of 655693 bytes is reached, so the file ends past it:
    // after six turns and six more blocks, 60 in all, it is 709886 bytes long. The addresses stay
    // within the six hex digits of the row format.
    while (offset < (5u << 17) + 333) {
        const std::uint32_t length = Lengths[blocks.size() % std::size(Lengths)];
        char row[80];
        // The row is made before address and offset move on, so it describes the block that is
        // about to be added.
        std::snprintf(row, sizeof row, "%6zu  %08zX   %06X  %6u  ok    ok\n", blocks.size(), offset,
                      address, length);
        rows += row;
        // The block's index seeds its pattern, so data taken from a neighbouring block would not
        // go unnoticed by the checksums as a plain repeated pattern might.
        blocks.push_back({address, Pattern(length, static_cast<std::uint8_t>(blocks.size()))});
        address += length;
        offset += 9 + length;
    }
    ScratchDir dir;
    WriteBytes(dir / "Many.zv", BlockFile(blocks));

    const RunResult run = Zvinfo(dir, {"Many.zv"});
    // Only the rows are compared as text; the summary after them is checked by label. substr copes
    // with an output shorter than the rows, which then simply compares unequal.
    EXPECT_EQ(run.Output.substr(0, rows.size()), rows);
    EXPECT_EQ(Value(run.Output, "Blocks"), std::to_string(blocks.size()));
    EXPECT_EQ(Value(run.Output, "Result"), "ok");
    EXPECT_EQ(run.ExitCode, 0);
}

// A block file to be given to both programs, with the name shown when they disagree.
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
        // A file of no block is a problem, though zv2tovrik converts it.
        EXPECT_EQ(info.ExitCode, c.Blocks.empty() ? 1 : 0) << c.Name;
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
    // Two blocks of 32 bytes, 82 bytes in all. The second starts at 9 + 32 = 41, which is the
    // offset 00000029 in the expected texts, and each damaged copy below changes only that block.
    const Bytes clean = BlockFile({{0x10000, Pattern(32)}, {0x10020, Pattern(32, 1)}});
    Bytes badData = clean;
    // The fourth data byte of the second block: 41 to reach the block, 9 for its header, 3 into
    // the data. The header is untouched, so only the Data column turns BAD.
    badData[9 + 32 + 9 + 3] ^= 0x40;
    Bytes badHeader = clean;
    // The last byte of the second header. The data checksum still holds, so only the Header column
    // turns BAD.
    badHeader[9 + 32 + 8] ^= 0x01;
    Bytes badMarker = clean;
    // One bit away from the marker 0B. With no valid marker the reader cannot tell where a next
    // block would start, so the listing ends with block 0.
    badMarker[9 + 32] = 0x8B;
    // Keeps 45 bytes: the first block and 4 of the 9 header bytes of the second.
    const Bytes cutHeader(clean.begin(), clean.begin() + 9 + 32 + 4);
    const Bytes cutData(clean.begin(), clean.end() - 1);
    // The cases fall into two groups. A wrong checksum is reported, but the length is still
    // usable, so reading goes on and an image is forecast. A bad marker or a cut ends the reading,
    // and the Image line then names the offset where zv2tovrik stops.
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
        // Lines may span two rows of the output, which also proves that the problem's message
        // directly follows the last whole block.
        EXPECT_TRUE(Contains(run.Output, c.Lines)) << c.Name;
        EXPECT_EQ(Value(run.Output, "Image"), c.Image) << c.Name;
        EXPECT_EQ(Value(run.Output, "Result"), "1 problem") << c.Name;
        EXPECT_EQ(run.ExitCode, 1) << c.Name;
    }
}

// The base is the address of the first block in the file, not the lowest one. The second block, at
// offset 9 + 16 = 0x19, starts 16 bytes below it.
TEST(Zvinfo, SaysZv2tovrikRefusesABlockBelowTheBase) {
    ScratchDir dir;
    WriteBytes(dir / "Phone.zv", BlockFile({{0x10000, Pattern(16)}, {0xFFF0, Pattern(16)}}));
    const RunResult run = Zvinfo(dir, {"Phone.zv"});
    EXPECT_TRUE(Contains(
        run.Output, "     1  00000019   00FFF0      16  ok    ok   out of order, below base\n"));
    // The one block is counted under both headings but makes one problem only, since being out of
    // order is no problem in itself.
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
    // The fill is measured from the end of the MCU image, which is rounded up to 64 KiB. In the
    // first case 32 bytes at 0x10000 give an image up to 0x20000, and 0x30000 - 0x20000 leaves
    // 65536 bytes to fill. In the second the data ends exactly at 0x20000, so there is nothing to
    // fill.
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
        // Overlap is judged by the data itself, not by the rounded image. In the last case the
        // data ends at 0x1003F and the alignator begins at 0x10020; this is a problem with status
        // 1, yet an image is still forecast and written.
        EXPECT_EQ(Value(info.Output, "Alignment fill"), c.Fill) << c.Name;
        EXPECT_EQ(Value(info.Output, "Overlap in flash"), c.Overlap) << c.Name;
        EXPECT_EQ(Value(info.Output, "Result"), c.Result) << c.Name;
        EXPECT_EQ(info.ExitCode, c.ExitCode) << c.Name;
        // Each file is reported whole before the pair.
        EXPECT_TRUE(Contains(info.Output, "PPM pack:             yes, letter E (0x45)")) << c.Name;

        // Each file's own report has an Image line as well. Value takes the last one, which is the
        // pair's.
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

// The output is the message alone, so the missing second file is noticed before any of the report
// on the first is printed.
TEST(Zvinfo, AMissingAlignatorIsAnError) {
    ScratchDir dir;
    WriteBytes(dir / "Phone.zv", BlockFile({{0x10000, Pattern(16)}}));
    const RunResult run = Zvinfo(dir, {"Phone.zv", "Lang.zv"});
    EXPECT_EQ(run.Output, "Error: Alignator file does not exist.\n\n");
    EXPECT_EQ(run.ExitCode, 2);
}

// A wrong call gives status 2, as a missing file does, so a script can tell it from status 1, a
// file that was read and has problems.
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

// A folder gets the same message as a name that does not exist, although something by that name is
// there.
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

    // The name is passed exactly as a user would type the option; the file's presence in the
    // current folder is what the report depends on.
    const RunResult run = Zvinfo(dir, {"--help"});

    // rfind with position 0 can match only at the very start, so this checks that the output
    // begins with the two lines without searching the rest.
    EXPECT_EQ(run.Output.rfind(" Block  Offset    Address  Length  Data  Header\n"
                               "     0  00000000   270000    8192  ok    ok\n",
                               0),
              0u)
        << run.Output;
    EXPECT_TRUE(
        Contains(run.Output, "\nImage:                --help_MCU_00270000.fls, 65536 bytes\n"));
    EXPECT_TRUE(run.Output.ends_with("Result:               ok\n\n")) << run.Output;
    EXPECT_EQ(run.ExitCode, 0);
}

// A language letter 0x20 is no printable letter in the report: its code alone.
TEST(Zvinfo, ShowsALanguageLetterBlankAsItsCode) {
    ScratchDir dir;
    WriteBytes(dir / "Lang.zv", BlockFile({{0x20000, AsPpmPack(Pattern(100, 2), 0x20)}}));

    const RunResult run = Zvinfo(dir, {"Lang.zv"});

    // Only the report leaves the blank out. The image name below keeps it as a real character,
    // between the two underscores.
    EXPECT_TRUE(Contains(run.Output, "\nPPM pack:             yes, letter 0x20\n"));
    EXPECT_TRUE(
        Contains(run.Output, "\nImage:                Lang_PPM_ _00020000.fls, 65536 bytes\n"));
    EXPECT_EQ(run.ExitCode, 0);
}

// ---------------------------------------------------------------------------
// Every line of the summaries, and the pair against zv2tovrik.

constexpr const char* Heading = " Block  Offset    Address  Length  Data  Header\n";

// A block file with a data byte of block index changed after its checksum
// was made: that block's data checksum fails, its header checksum holds.
Bytes WithBadDataChecksum(const std::vector<TestBlock>& blocks, std::size_t index) {
    Bytes file = BlockFile(blocks);
    std::size_t offset = 0;
    // Skips the blocks before index, each 9 bytes of header plus its data. With 64 bytes in block
    // 0, block 1 starts at 73, which is the offset 00000049 in the reports.
    for (std::size_t i = 0; i < index; ++i) offset += 9 + blocks[i].Data.size();
    // Changes the first data byte, so the chosen block must have at least one. With an empty block
    // this would hit the next block's marker, or lie beyond the end of the file.
    file[offset + 9] ^= 0x01;
    return file;
}

// The text after the last empty line but one: the pair's summary.
std::string LastSummary(const std::string& output) {
    // The report ends with an empty line, so this finds the newline that ends the last "Result:"
    // line.
    const std::size_t end = output.rfind("\n\n");
    if (end == std::string::npos) return {};
    // Searching from one place earlier skips the empty line just found and gives the one that
    // separates the pair's summary from the report before it.
    const std::size_t start = output.rfind("\n\n", end - 1);
    // Starts after the separating empty line and runs up to and including the newline at end,
    // without the final empty line. Where no empty line comes earlier the result is an empty
    // string.
    return start == std::string::npos ? std::string() : output.substr(start + 2, end - start - 1);
}

// A file that covers nothing: every count is 0, no range line, no gap line
// (not one fewer gap than no range), and zv2tovrik writes the empty image
// told. A file of no block at all is a problem, and the result says why.
TEST(Zvinfo, AFileThatCoversNoAddressHasNoRangeAndNoGap) {
    const struct {
        const char* Name;
        Bytes File;
        std::string Rows;
        std::string OutOfOrder;
        std::string Image;
        std::string Result;
        int Exit;
    } cases[] = {
        {"empty file",
         {},
         "",
         "0",
         "Phone_MCU_FFFFFFFF.fls, 0 bytes",
         "1 problem: the file holds no block",
         1},
        {"blocks of length 0", BlockFile({{0x10000, {}}, {0x20000, {}}, {0x18000, {}}}),
         "     0  00000000   010000       0  ok    ok\n"
         "     1  00000009   020000       0  ok    ok\n"
         "     2  00000012   018000       0  ok    ok   out of order\n",
         "1", "Phone_MCU_00010000.fls, 0 bytes", "ok", 0},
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
                                  "Result:               " +
                                  c.Result +
                                  "\n"
                                  "\n")
            << c.Name;
        EXPECT_EQ(run.ExitCode, c.Exit) << c.Name;

        const RunResult convert = RunProgram(ZV2TOVRIK_PATH, {"Phone.zv"}, dir.Path());
        const std::string name = c.Image.substr(0, c.Image.find(','));
        EXPECT_EQ(convert.Output, "Output written to: " + name + "\n\n") << c.Name;
        EXPECT_EQ(convert.ExitCode, 0) << c.Name;
        EXPECT_TRUE(std::filesystem::is_regular_file(dir / name) &&
                    std::filesystem::file_size(dir / name) == 0)
            << c.Name;
    }
}

// Each file of a pair is reported on its own: the alignator's ranges and
// gaps are its own, whether the blocks came in order or not and however near
// the MCU file's data they lie, and its problems count in its result, in the
// pair's and in the exit status.
TEST(Zvinfo, PairReportsTheAlignatorOnItsOwnAndCountsItsProblems) {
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
TEST(Zvinfo, PairTellsZv2tovriksOutcomeForTheSameFiles) {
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
        // No image, so no fill of it either.
        EXPECT_EQ(LastSummary(info.Output),
                  "Alignator:            Lang.zv, first block at 030000\n" +
                      std::string(c.Image.empty() ? "" : "Alignment fill:       65536 bytes\n") +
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
            EXPECT_EQ(std::to_string(std::filesystem::file_size(dir / name)) + " bytes",
                      c.Image.substr(c.Image.find(", ") + 2))
                << c.Name;
        }
    }
}

}  // namespace
