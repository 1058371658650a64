// What the programs tell on standard error beyond their message: where the
// help is, what a start address must look like, the sizes a source could
// have, what stands where a block file stops, and the warnings before an
// unsafe flash. Standard output and the exit status stay as documented.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/blocks.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;

// One row of a test table: a command line, the files it finds in its directory, and what it must
// print and return. Check compares the three results in full, so a row with an empty Errors also
// demands that the program stays silent on standard error.
struct Case {
    const char* Name;
    const char* Program;
    std::vector<std::string> Args;
    // Bare file names with their contents. Run writes them before the program starts, so Args can
    // name them without a directory. It stays empty where the call should end before a file
    // matters.
    std::vector<std::pair<std::string, Bytes>> Files;
    std::string Output;
    // In these tables 2 goes with a wrong number of arguments, 1 with refused input, and 0 with a
    // conversion, even one that warns.
    int Exit;
    std::string Errors;
};

RunResult Run(const Case& c, const ScratchDir& dir) {
    for (const auto& [name, bytes] : c.Files) WriteBytes(dir / name, bytes);
    // A std::string, so that the comparisons below look at the text; comparing the char pointers
    // would compare addresses.
    const std::string program = c.Program;
    // Any name other than the two tested here runs zvinfo, so a misspelt Program in a row does not
    // fail by itself but starts the wrong program.
    const fs::path path = program == "tovrik2zv"   ? TOVRIK2ZV_PATH
                          : program == "zv2tovrik" ? ZV2TOVRIK_PATH
                                                   : ZVINFO_PATH;
    return RunProgram(path, c.Args, dir.Path());
}

void Check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // The rows share one loop, so a failure's line number would not tell which row broke; the
        // trace adds the row's name to the message.
        SCOPED_TRACE(c.Name);
        // Made anew for each row, so an output file or an input of one row cannot influence the
        // next.
        ScratchDir dir;
        const RunResult run = Run(c, dir);
        // EXPECT rather than ASSERT: a mismatch still lets the other two results be compared and
        // the remaining rows run.
        EXPECT_EQ(run.Output, c.Output);
        EXPECT_EQ(run.ExitCode, c.Exit);
        EXPECT_EQ(run.Errors, c.Errors);
    }
}

// Takes the bytes by value and changes that copy, so one good file can serve as the base for
// several damaged ones. The index must lie inside the bytes; it is not checked.
Bytes WithByte(Bytes bytes, std::size_t at, std::uint8_t value) {
    bytes[at] = value;
    return bytes;
}

// Keeps the first size bytes, as a file broken off there would have them. A size beyond the end
// would read past the source, so it must be at most bytes.size().
Bytes Cut(const Bytes& bytes, std::size_t size) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
}

// Three blocks of 8192 bytes from 0x270000; the third's header is at 0x4012.
Bytes ThreeBlocks() {
    // Each block takes 9 header bytes and 8192 data bytes, 0x2009 in all, so the headers stand at
    // 0, 0x2009 and 0x4012. The addresses rise by 0x2000, which is 8192, so the data lie without a
    // gap from 270000 to 275FFF. The offsets and addresses expected in the tests below depend on
    // this layout.
    return BlockFile(
        {{0x270000, Pattern(8192)}, {0x272000, Pattern(8192, 1)}, {0x274000, Pattern(8192, 2)}});
}

const std::string Zv2tovrikUsage =
    "Usage: zv2tovrik <zv_mcu_file> [<zv_ppm_file>]\n       zv2tovrik <zv_ppm_file>\n\n";
const std::string ZvinfoUsage =
    "Usage: zvinfo <zv_file>\n       zvinfo <zv_mcu_file> <zv_ppm_file>\n\n";
const std::string Tovrik2zvUsage =
    "Usage:   tovrik2zv <start_addr> <src_file> <dst_file>\n\n"
    "Example: tovrik2zv 270000 NHM5_513_u27.fls NHM5_513_u.zv\n\n";

// The usage text goes to standard output and the hint to standard error. The counts lie just
// outside what the usage allows: four for a program that takes three, three for one that takes one
// or two.
TEST(Messages, AWrongNumberOfArgumentsTellsWhereTheHelpIs) {
    Check({
        {"tovrik2zv, none",
         "tovrik2zv",
         {},
         {},
         Tovrik2zvUsage,
         2,
         "Try 'tovrik2zv --help' for more information.\n"},
        {"tovrik2zv, four",
         "tovrik2zv",
         {"0", "a", "b", "c"},
         {},
         Tovrik2zvUsage,
         2,
         "Try 'tovrik2zv --help' for more information.\n"},
        {"zv2tovrik, none",
         "zv2tovrik",
         {},
         {},
         Zv2tovrikUsage,
         2,
         "Try 'zv2tovrik --help' for more information.\n"},
        {"zv2tovrik, three",
         "zv2tovrik",
         {"a", "b", "c"},
         {},
         Zv2tovrikUsage,
         2,
         "Try 'zv2tovrik --help' for more information.\n"},
        {"zvinfo, none",
         "zvinfo",
         {},
         {},
         ZvinfoUsage,
         2,
         "Try 'zvinfo --help' for more information.\n"},
    });
}

// A parameter that begins with '-' and is taken for a file name or a start
// address is most likely an option the program does not know: the reason
// (for a name) stands as before, then the options and where the help is. A
// lone "-" is a name like any other, and so is an option-like name of a
// file that exists.
TEST(Messages, AnOptionTakenAsAFileTellsTheOptionsAndWhereTheHelpIs) {
    const std::string options = "the options are --help and --version, each given alone\n";
    const std::string missing = "Error: Input file does not exist.\n\n";
    // For a name, the first line is the system's reason that no such file
    // exists, in the system's words; the case gives what follows it.
    const std::vector<Case> cases = {
        {"zv2tovrik -h",
         "zv2tovrik",
         {"-h"},
         {},
         missing,
         1,
         "zv2tovrik: -h: taken as a file name: " + options +
             "Try 'zv2tovrik --help' for more information.\n"},
        {"zv2tovrik --help before a file",
         "zv2tovrik",
         {"--help", "Phone.zv"},
         {{"Phone.zv", ThreeBlocks()}},
         missing,
         1,
         "zv2tovrik: --help: taken as a file name: " + options +
             "Try 'zv2tovrik --help' for more information.\n"},
        {"zvinfo -v",
         "zvinfo",
         {"-v"},
         {},
         missing,
         2,
         "zvinfo: -v: taken as a file name: " + options +
             "Try 'zvinfo --help' for more information.\n"},
        {"zvinfo, an option as the alignator",
         "zvinfo",
         {"Phone.zv", "--verbose"},
         {{"Phone.zv", ThreeBlocks()}},
         "Error: Alignator file does not exist.\n\n",
         2,
         "zvinfo: --verbose: taken as a file name: " + options +
             "Try 'zvinfo --help' for more information.\n"},
        {"a lone -", "zv2tovrik", {"-"}, {}, missing, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchDir dir;
        const RunResult run = ::Run(c, dir);
        EXPECT_EQ(run.Output, c.Output);
        EXPECT_EQ(run.ExitCode, c.Exit);
        const std::size_t reasonEnd = run.Errors.find('\n') + 1;
        const std::string& name = *std::find_if(
            c.Args.begin(), c.Args.end(), [](const std::string& arg) { return arg[0] == '-'; });
        const std::string prefix = std::string(c.Program) + ": " + name + ": ";
        EXPECT_EQ(run.Errors.substr(0, prefix.size()), prefix) << run.Errors;
        EXPECT_EQ(run.Errors.substr(reasonEnd), c.Errors);
    }
    // A start address has no reason before.
    Check({{"tovrik2zv -x",
            "tovrik2zv",
            {"-x", "image.fls", "out.zv"},
            {{"image.fls", Pattern(8192)}},
            "Error: Invalid starting address.\n\n",
            1,
            "tovrik2zv: -x: the start address is hexadecimal without a prefix (270000, not "
            "0x270000), at most FFFFFF\n"
            "tovrik2zv: -x: taken as the start address: " +
                options + "Try 'tovrik2zv --help' for more information.\n"}});
    // A file of an option's name is a file like any other.
    ScratchDir dir;
    WriteBytes(dir / "-h", ThreeBlocks());
    const RunResult named = RunProgram(ZV2TOVRIK_PATH, {"-h"}, dir.Path());
    EXPECT_EQ(named.Output, "Output written to: -h_MCU_00270000.fls\n\n");
    EXPECT_EQ(named.Errors, "");
}

// A source that tovrik2zv refuses by its size or its range and that begins
// with a whole block whose checksums hold is most likely a block file given
// back: said after what the refusal says. A raw image that only begins with
// the marker and a header checksum that holds is not taken for one.
TEST(Messages, ABlockFileGivenToTovrik2zvIsToldForWhatItIs) {
    const std::string sizeMessage =
        "Source files of size that is not a multiple of 8192 bytes\n"
        "are not supported in this version.\n\n";
    const std::string looksLike =
        "tovrik2zv: Phone.zv: it looks like a Zolvane block file (it begins with a block whose "
        "checksums hold): zv2tovrik and zvinfo read those; tovrik2zv cuts a raw image\n";
    // 0B, a header whose checksum holds, and 8192 data bytes whose sum does
    // not match byte 4.
    Bytes raw = ThreeBlocks();
    raw[9 + 100] ^= 1;
    // A block file of exactly two pieces of 8192, which is cut all the same,
    // but refused by its range.
    Bytes whole = BlockFile({{0x270000, Pattern(16384 - 18 - 100)}, {0x280000, Pattern(100)}});
    ASSERT_EQ(whole.size(), 16384u);
    Check({
        {"tovrik2zv's own block file",
         "tovrik2zv",
         {"270000", "Phone.zv", "out.zv"},
         {{"Phone.zv", ThreeBlocks()}},
         sizeMessage,
         1,
         "tovrik2zv: Phone.zv: its size, 24603 bytes, is not a multiple of 8192; the multiples "
         "nearest are 24576 and 32768\n" +
             looksLike},
        {"a block file that fits no start address given",
         "tovrik2zv",
         {"FFF000", "Phone.zv", "out.zv"},
         {{"Phone.zv", whole}},
         "Error: Start address + source size exceeds the 24-bit address range.\n\n",
         1,
         "tovrik2zv: Phone.zv: its size, 16384 bytes, runs past FFFFFF from FFF000; the highest "
         "start address that fits is FFC000\n" +
             looksLike},
        {"a raw image whose first block's data checksum fails",
         "tovrik2zv",
         {"270000", "Phone.zv", "out.zv"},
         {{"Phone.zv", raw}},
         sizeMessage,
         1,
         "tovrik2zv: Phone.zv: its size, 24603 bytes, is not a multiple of 8192; the multiples "
         "nearest are 24576 and 32768\n"},
        {"a raw image whose header checksum fails",
         "tovrik2zv",
         {"270000", "Phone.zv", "out.zv"},
         {{"Phone.zv", WithByte(ThreeBlocks(), 8, ThreeBlocks()[8] ^ 1)}},
         sizeMessage,
         1,
         "tovrik2zv: Phone.zv: its size, 24603 bytes, is not a multiple of 8192; the multiples "
         "nearest are 24576 and 32768\n"},
        {"a block of no data",
         "tovrik2zv",
         {"270000", "Phone.zv", "out.zv"},
         {{"Phone.zv", BlockFile({{0x270000, {}}, {0x270000, Pattern(100)}})}},
         sizeMessage,
         1,
         "tovrik2zv: Phone.zv: its size, 118 bytes, is not a multiple of 8192; the multiples "
         "nearest are 0 and 8192\n"},
    });
}

// A source that runs past FFFFFF from the start address given: the highest
// start address from which it fits, or that none does.
TEST(Messages, ASourceBeyondTheRangeTellsTheHighestStartThatFits) {
    const std::string message =
        "Error: Start address + source size exceeds the 24-bit address range.\n\n";
    Check({
        {"64 KiB from FFF000",
         "tovrik2zv",
         {"FFF000", "image.fls", "out.zv"},
         {{"image.fls", Pattern(65536)}},
         message,
         1,
         "tovrik2zv: image.fls: its size, 65536 bytes, runs past FFFFFF from FFF000; the highest "
         "start address that fits is FF0000\n"},
        {"the whole range from 1",
         "tovrik2zv",
         {"1", "image.fls", "out.zv"},
         {{"image.fls", Bytes(0x1000000)}},
         message,
         1,
         "tovrik2zv: image.fls: its size, 16777216 bytes, runs past FFFFFF from 000001; the "
         "highest start address that fits is 000000\n"},
        {"more than the whole range",
         "tovrik2zv",
         {"0", "image.fls", "out.zv"},
         {{"image.fls", Bytes(0x1002000)}},
         message,
         1,
         "tovrik2zv: image.fls: its size, 16785408 bytes, is more than the 24-bit address range "
         "holds: no start address fits\n"},
    });
}

// A raw image given to zvinfo, alone or as the alignator: the report as
// before, then on standard error what it is, in zv2tovrik's words. A file
// that stops further on is a damaged block file, and gets no such line.
TEST(Messages, ARawImageGivenToZvinfoIsToldForWhatItIs) {
    const std::string raw =
        ": no block marker at byte 0 (12 stands there, not 0B): this is no Zolvane block file "
        "(tovrik2zv cuts a raw image into one)\n";
    const Bytes image(8192, 0x12);
    for (const auto& [args, errors] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"image.fls"}, "zvinfo: image.fls" + raw},
             {{"Phone.zv", "image.fls"}, "zvinfo: image.fls" + raw},
             {{"image.fls", "Phone.zv"}, "zvinfo: image.fls" + raw},
             {{"Damaged.zv"}, ""}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        ScratchDir dir;
        WriteBytes(dir / "image.fls", image);
        WriteBytes(dir / "Phone.zv", ThreeBlocks());
        WriteBytes(dir / "Damaged.zv", WithByte(ThreeBlocks(), 0x4012, 0x12));
        const RunResult run = RunProgram(ZVINFO_PATH, args, dir.Path());
        EXPECT_EQ(run.Errors, errors);
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_NE(run.Output.find("Problem at offset "), std::string::npos) << run.Output;
    }
}

// An MCU file and its alignator given the wrong way round: the language pack
// first. The report stands as before; standard error says the order.
TEST(Messages, ASwappedPairIsToldTheOrder) {
    const Bytes lang = BlockFile({{0x280000, AsPpmPack(Pattern(64), 'E')}});
    const Bytes other = BlockFile({{0x2A0000, AsPpmPack(Pattern(64), 'F')}});
    for (const auto& [args, errors] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"Lang.zv", "Phone.zv"},
              "zvinfo: Lang.zv: it is a language pack and Phone.zv is not: the MCU file comes "
              "first (zvinfo Phone.zv Lang.zv)\n"},
             {{"Phone.zv", "Lang.zv"}, ""},
             {{"Lang.zv", "Other.zv"}, ""},
             {{"Lang.zv", "Empty.zv"}, ""}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        ScratchDir dir;
        WriteBytes(dir / "Lang.zv", lang);
        WriteBytes(dir / "Other.zv", other);
        WriteBytes(dir / "Phone.zv", ThreeBlocks());
        WriteBytes(dir / "Empty.zv", {});
        const RunResult run = RunProgram(ZVINFO_PATH, args, dir.Path());
        EXPECT_EQ(run.Errors, errors);
        EXPECT_NE(run.Output.find("\nAlignator:"), std::string::npos) << run.Output;
    }
}

TEST(Messages, ARefusedStartAddressTellsWhatIsAccepted) {
    const std::string accepted =
        ": the start address is hexadecimal without a prefix (270000, not 0x270000), at most "
        "FFFFFF\n";
    // A source of exactly one block, which is an acceptable size, so the address is the one thing
    // left to refuse.
    const std::vector<std::pair<std::string, Bytes>> image = {{"image.fls", Pattern(8192)}};
    const std::string message = "Error: Invalid starting address.\n\n";
    // Each address is one that a lenient parser could let through: C's strtoul in base 16 skips a
    // 0x prefix, and reads 27G000 as 27 by stopping at the G. 1000000 is the first value above
    // FFFFFF. The message repeats the argument as it was typed.
    Check({
        {"a prefix",
         "tovrik2zv",
         {"0x270000", "image.fls", "out.zv"},
         image,
         message,
         1,
         "tovrik2zv: 0x270000" + accepted},
        {"above FFFFFF",
         "tovrik2zv",
         {"1000000", "image.fls", "out.zv"},
         image,
         message,
         1,
         "tovrik2zv: 1000000" + accepted},
        {"no hexadecimal digit",
         "tovrik2zv",
         {"27G000", "image.fls", "out.zv"},
         image,
         message,
         1,
         "tovrik2zv: 27G000" + accepted},
    });
}

TEST(Messages, ASourceOfAnOddSizeTellsItsSizeAndTheMultiplesAround) {
    const std::string message =
        "Source files of size that is not a multiple of 8192 bytes\n"
        "are not supported in this version.\n\n";
    // The two multiples are the size rounded down and up to whole blocks. 20000 is 2 * 8192 +
    // 3616, which gives 16384 and 24576; 100 lies below one block, so the lower one is 0.
    Check({
        {"below one block",
         "tovrik2zv",
         {"270000", "image.fls", "out.zv"},
         {{"image.fls", Pattern(100)}},
         message,
         1,
         "tovrik2zv: image.fls: its size, 100 bytes, is not a multiple of 8192; the multiples "
         "nearest are 0 and 8192\n"},
        {"between two and three blocks",
         "tovrik2zv",
         {"270000", "image.fls", "out.zv"},
         {{"image.fls", Pattern(20000)}},
         message,
         1,
         "tovrik2zv: image.fls: its size, 20000 bytes, is not a multiple of 8192; the "
         "multiples nearest are 16384 and 24576\n"},
    });
}

TEST(Messages, ABlockFileThatStopsTellsWhereAndWhatStandsThere) {
    const std::string blockError = "Error: Block error.\n\n";
    const std::string readError = "Error: Stream read error.\n\n";
    // A wrong marker byte is a block error, a file that ends too early a read error. A wrong
    // marker at byte 0 gets its own words, since then the whole file is probably of another kind;
    // further on, the offset of the block's header is told. For a cut, too, the offset is that of
    // the header, not of the end: 0x4012 + 9 + 3589 leaves 3589 data bytes but is reported at
    // 00004012. The short alignator is filled with 0B so that its marker is right and its length
    // is what stops the reading.
    Check({
        {"a raw image given by mistake",
         "zv2tovrik",
         {"image.fls"},
         {{"image.fls", Bytes(8192, 0x12)}},
         blockError,
         1,
         "zv2tovrik: image.fls: no block marker at byte 0 (12 stands there, not 0B): this is no "
         "Zolvane block file (tovrik2zv cuts a raw image into one)\n"},
        {"a bad marker after two blocks",
         "zv2tovrik",
         {"Phone.zv"},
         {{"Phone.zv", WithByte(ThreeBlocks(), 0x4012, 0x8B)}},
         blockError,
         1,
         "zv2tovrik: Phone.zv: at offset 00004012: bad marker 8B, not 0B\n"},
        {"cut inside the data",
         "zv2tovrik",
         {"Phone.zv"},
         {{"Phone.zv", Cut(ThreeBlocks(), 0x4012 + 9 + 3589)}},
         readError,
         1,
         "zv2tovrik: Phone.zv: at offset 00004012: the file ends inside the data of the block "
         "at 274000 (3589 of 8192 bytes)\n"},
        {"cut inside a header",
         "zv2tovrik",
         {"Phone.zv"},
         {{"Phone.zv", Cut(ThreeBlocks(), 0x4012 + 4)}},
         readError,
         1,
         "zv2tovrik: Phone.zv: at offset 00004012: the file ends inside a block header (4 of 9 "
         "bytes)\n"},
        {"an alignator shorter than a header",
         "zv2tovrik",
         {"Phone.zv", "Lang.zv"},
         {{"Phone.zv", ThreeBlocks()}, {"Lang.zv", Bytes(5, 0x0B)}},
         readError,
         1,
         "zv2tovrik: Lang.zv: at offset 00000000: the file ends inside a block header (5 of 9 "
         "bytes)\n"},
    });
}

// zv2tovrik's words for where a file stops are those of zvinfo's report.
TEST(Messages, Zv2tovrikTellsAStopInZvinfosWords) {
    // One file for each kind of stop: inside the data, inside a header (0x4016 is four bytes into
    // the third), and at a wrong marker, here that of the second block at 0x2009.
    for (const Bytes& file : {Cut(ThreeBlocks(), 0x4012 + 9 + 3589), Cut(ThreeBlocks(), 0x4016),
                              WithByte(ThreeBlocks(), 0x2009, 0x00)}) {
        ScratchDir dir;
        WriteBytes(dir / "Phone.zv", file);
        const RunResult info = RunProgram(ZVINFO_PATH, {"Phone.zv"}, dir.Path());
        const RunResult convert = RunProgram(ZV2TOVRIK_PATH, {"Phone.zv"}, dir.Path());
        const std::size_t at = info.Output.find("Problem at offset ");
        // Without this stop, at + 8 would wrap round to a small number and the text would be cut
        // from the wrong place. ASSERT leaves the whole test, so the files after a failing one are
        // not tried.
        ASSERT_NE(at, std::string::npos) << info.Output;
        // "Problem at offset X: what." and "zv2tovrik: Phone.zv: at offset X: what".
        std::string problem = info.Output.substr(at + 8, info.Output.find('\n', at) - at - 8);
        // The search starts at the colon after the offset and ends at the first semicolon or full
        // stop, which drops whatever zvinfo adds behind the bare reason. If neither is found, the
        // whole line is kept.
        const std::size_t end = problem.find_first_of(";.", problem.find(": "));
        problem = problem.substr(0, end);
        EXPECT_EQ(convert.Errors, "zv2tovrik: Phone.zv: a" + problem.substr(1) + "\n");
    }
}

// With an MCU file that zv2tovrik refuses and an alignator too short to
// read, zvinfo names the reason zv2tovrik really stops on: the MCU file,
// which it reads first.
TEST(Messages, ZvinfoNamesTheFileZv2tovrikStopsOn) {
    ScratchDir dir;
    // The third block keeps its 9 header bytes and 91 bytes of data.
    WriteBytes(dir / "Phone.zv", Cut(ThreeBlocks(), 0x4012 + 100));
    WriteBytes(dir / "Lang.zv", Bytes(5, 0x0B));
    const RunResult info = RunProgram(ZVINFO_PATH, {"Phone.zv", "Lang.zv"}, dir.Path());
    const RunResult convert = RunProgram(ZV2TOVRIK_PATH, {"Phone.zv", "Lang.zv"}, dir.Path());
    // From the last "Alignator:" to the end, so the comparison also fixes the order of the closing
    // lines and that nothing follows them.
    const std::string pair = info.Output.substr(info.Output.rfind("Alignator:"));
    EXPECT_EQ(pair,
              "Alignator:            Lang.zv, no first block address\n"
              "Image:                none: zv2tovrik refuses the MCU file\n"
              "Result:               3 problems\n\n");
    // Either file being too short gives this same text on standard output, so the file name on
    // standard error has to show which one was meant.
    EXPECT_EQ(convert.Output, "Error: Stream read error.\n\n");
    // rfind with position 0 can match at the very start alone, which makes this a test of the
    // beginning; the words after the name are left open.
    EXPECT_EQ(convert.Errors.rfind("zv2tovrik: Phone.zv: ", 0), 0u) << convert.Errors;
    // The alignator alone short: it is the reason.
    WriteBytes(dir / "Phone.zv", ThreeBlocks());
    // Lang.zv still has its 5 bytes, so with the MCU file whole the reason must move to the
    // alignator.
    const RunResult alone = RunProgram(ZVINFO_PATH, {"Phone.zv", "Lang.zv"}, dir.Path());
    EXPECT_NE(alone.Output.find("Image:                none: zv2tovrik cannot read the "
                                "alignator's first 9 bytes\n"),
              std::string::npos)
        << alone.Output;
}

// A block with a wrong checksum, or an alignator that begins inside the MCU
// data, is converted as before, with the same message and status, and
// warned of on standard error.
TEST(Messages, Zv2tovrikWarnsBeforeAnUnsafeFlash) {
    // The damaged copies flip bits with XOR, so the byte surely changes whatever value the pattern
    // gave it. The markers and addresses stay intact, so the blocks can still be read and
    // converted.
    const Bytes three = ThreeBlocks();
    // Data byte 100 of the second block, header byte 8 of the third.
    const Bytes badData = WithByte(three, 0x2009 + 9 + 100, three[0x2009 + 9 + 100] ^ 0x20);
    const Bytes badHeader = WithByte(three, 0x4012 + 8, three[0x4012 + 8] ^ 1);
    // Two blocks with wrong data, at 270000 and 272000, and one with a wrong header, at 274000.
    // Data and header faults are counted apart and get one warning each, data first, naming the
    // first block concerned.
    const Bytes badBoth =
        WithByte(WithByte(badData, 9 + 5, three[9 + 5] ^ 1), 0x4012 + 8, three[0x4012 + 8] ^ 1);
    // The name is built from the MCU file's name and its first block address, and the text is the
    // same with or without an alignator or a warning.
    const std::string written = "Output written to: Phone_MCU_00270000.fls\n\n";
    const std::string check = "; check the file with zvinfo Phone.zv before flashing\n";
    // The last two rows mark the border for an alignator: three blocks of 0x2000 from 270000 end
    // at 275FFF, so 273000 lies inside and 276000 is the first address that does not overlap.
    Check({
        {"no fault", "zv2tovrik", {"Phone.zv"}, {{"Phone.zv", three}}, written, 0, ""},
        {"a wrong data checksum",
         "zv2tovrik",
         {"Phone.zv"},
         {{"Phone.zv", badData}},
         written,
         0,
         "zv2tovrik: Phone.zv: warning: the data checksum of the block at 272000 is wrong (1 "
         "block in all)" +
             check},
        {"a wrong header checksum",
         "zv2tovrik",
         {"Phone.zv"},
         {{"Phone.zv", badHeader}},
         written,
         0,
         "zv2tovrik: Phone.zv: warning: the header checksum of the block at 274000 is wrong (1 "
         "block in all)" +
             check},
        {"both, in more blocks",
         "zv2tovrik",
         {"Phone.zv"},
         {{"Phone.zv", badBoth}},
         written,
         0,
         "zv2tovrik: Phone.zv: warning: the data checksum of the block at 270000 is wrong (2 "
         "blocks in all)" +
             check +
             "zv2tovrik: Phone.zv: warning: the header checksum of the block at 274000 is wrong "
             "(1 block in all)" +
             check},
        {"an alignator inside the MCU data",
         "zv2tovrik",
         {"Phone.zv", "Lang.zv"},
         {{"Phone.zv", three}, {"Lang.zv", BlockFile({{0x273000, Pattern(64)}})}},
         written,
         0,
         "zv2tovrik: Lang.zv: warning: its first block, at 273000, lies inside the MCU image, "
         "whose data reach 275FFF; check the pair with zvinfo Phone.zv Lang.zv before "
         "flashing\n"},
        {"an alignator right after the MCU data",
         "zv2tovrik",
         {"Phone.zv", "Lang.zv"},
         {{"Phone.zv", three}, {"Lang.zv", BlockFile({{0x276000, Pattern(64)}})}},
         written,
         0,
         ""},
    });
    // What is warned of is a problem to zvinfo too.
    ScratchDir dir;
    WriteBytes(dir / "Phone.zv", three);
    WriteBytes(dir / "Lang.zv", BlockFile({{0x273000, Pattern(64)}}));
    const RunResult info = RunProgram(ZVINFO_PATH, {"Phone.zv", "Lang.zv"}, dir.Path());
    EXPECT_NE(info.Output.find("Overlap in flash:     MCU data up to 275FFF reaches beyond the "
                               "alignator's first address 273000\n"),
              std::string::npos)
        << info.Output;
}

// The image with its warnings is the image without: the checksums are
// verified, nothing is repaired.
TEST(Messages, AWarnedImageIsTheImageAsBefore) {
    const Bytes three = ThreeBlocks();
    ScratchDir dir;
    // Data byte 7 of the first block, behind its 9 header bytes.
    WriteBytes(dir / "Phone.zv", WithByte(three, 9 + 7, three[9 + 7] ^ 0x55));
    const RunResult run = RunProgram(ZV2TOVRIK_PATH, {"Phone.zv"}, dir.Path());
    // ASSERT, because after a failed run there would be no image to compare.
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    Bytes expected = Pattern(8192);
    // The altered byte must arrive altered. Headers are not part of the image, so file offset 9 +
    // 7 becomes image offset 7.
    expected[7] ^= 0x55;
    const Bytes second = Pattern(8192, 1);
    const Bytes third = Pattern(8192, 2);
    expected.insert(expected.end(), second.begin(), second.end());
    expected.insert(expected.end(), third.begin(), third.end());
    // The three blocks make 24576 bytes; the rest, up to 65536, must be filled with FF.
    expected.resize(65536, 0xFF);
    EXPECT_EQ(ReadBytes(dir / "Phone_MCU_00270000.fls"), expected);
}

}  // namespace
