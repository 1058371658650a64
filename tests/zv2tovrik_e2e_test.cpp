#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>

#include "tests/support/assertions.h"
#include "tests/support/blocks.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;

const std::string Usage =
    "Usage: zv2tovrik <zv_mcu_file> [<zv_ppm_file>]\n"
    "       zv2tovrik <zv_ppm_file>\n\n";
const std::string InputMissing = "Error: Input file does not exist.\n\n";
const std::string AlignatorMissing = "Error: Alignator file does not exist.\n\n";
const std::string BlockErrorText = "Error: Block error.\n\n";
const std::string ReadErrorText = "Error: Stream read error.\n\n";
const std::string CannotCreateTemp = "Error: Cannot create file tempdct3.tmp.\n\n";
const std::string TempImage = "tempdct3.tmp";

RunResult Zv2tovrik(const ScratchDir& dir, const std::vector<std::string>& args) {
    return RunProgram(ZV2TOVRIK_PATH, args, dir.Path());
}

std::string Written(const std::string& outputName) {
    return "Output written to: " + outputName + "\n\n";
}

std::string KeptBecauseExists(const std::string& outputName) {
    return "Error: " + outputName + " already exists; the image is kept in tempdct3.tmp.\n\n";
}

// The image the blocks make: each block's data at its address minus the first
// block's address, gaps as 0x00, then 0xFF from the highest end of the data up
// to length.
Bytes ImageOf(const std::vector<TestBlock>& blocks, std::size_t length) {
    Bytes image;
    std::size_t end = 0;
    for (const TestBlock& block : blocks) {
        const std::size_t offset = block.Address - blocks.front().Address;
        if (block.Data.empty()) continue;
        end = std::max(end, offset + block.Data.size());
        if (image.size() < end) image.resize(end, 0x00);
        std::copy(block.Data.begin(), block.Data.end(),
                  image.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    image.resize(length, 0xFF);
    return image;
}

std::size_t RoundedTo64K(std::size_t length) {
    return (length + 0xFFFF) / 0x10000 * 0x10000;
}

Bytes Joined(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The standard MCU input: two blocks with a gap between them, base 0x10000.
const std::vector<TestBlock> McuBlocks = {{0x10000, Pattern(0x1000, 1)},
                                          {0x12000, Pattern(0x800, 2)}};
const Bytes McuImage = ImageOf(McuBlocks, 0x10000);
const std::string McuOutput = "Phone_MCU_00010000.fls";

// An alignator file: a PPM file whose first block is at address.
Bytes Alignator(std::uint32_t address) {
    return BlockFile({{address, Pattern(64, 5)}});
}

// Data that passes the language-pack test with the given letter; size is at
// least 41.
Bytes PpmData(std::uint8_t letter, std::size_t size = 0x100) {
    return AsPpmPack(Pattern(size, 6), letter);
}

// Every entry under root by its relative name: a file's content, a symbolic
// link's target, or a mark for a folder. Equal snapshots mean nothing changed.
std::map<std::string, Bytes> Snapshot(const fs::path& root) {
    std::map<std::string, Bytes> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).generic_string();
        if (entry.is_symlink()) {
            const std::string target = "-> " + fs::read_symlink(entry.path()).string();
            entries[name] = Bytes(target.begin(), target.end());
        } else if (entry.is_directory()) {
            entries[name] = Bytes{'/'};
        } else {
            entries[name] = ReadBytes(entry.path());
        }
    }
    return entries;
}

void SetModified(const fs::path& file, std::int64_t secondsSince1970) {
    fs::last_write_time(file, std::chrono::file_clock::from_sys(std::chrono::sys_seconds{
                                  std::chrono::seconds{secondsSince1970}}));
}

TEST(Zv2tovrik, WrongParameterCountShowsUsage) {
    const std::vector<std::string> cases[] = {
        {}, {"a.zv", "b.zv", "c.zv"}, {"a.zv", "", "b.zv", "c.zv"}, {""}, {"", ""},
    };
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        ScratchDir dir;
        for (const char* name : {"a.zv", "b.zv", "c.zv"})
            WriteBytes(dir / name, BlockFile(McuBlocks));
        const auto before = Snapshot(dir.Path());
        const RunResult run = Zv2tovrik(dir, args);
        EXPECT_EQ(run.Output, Usage);
        EXPECT_EQ(run.ExitCode, 2);
        EXPECT_EQ(Snapshot(dir.Path()), before);
    }
}

// An empty argument is no parameter: the others decide the mode.
TEST(Zv2tovrik, EmptyParametersAreSkipped) {
    struct Case {
        std::vector<std::string> Args;
        std::size_t ImageLength;
    };
    const Case cases[] = {
        {{"", "Phone.zv"}, 0x10000},
        {{"Phone.zv", ""}, 0x10000},
        {{"", "Phone.zv", "", ""}, 0x10000},
        {{"Phone.zv", "", "Align.zv"}, 0x20000},
        {{"", "", "Phone.zv", "Align.zv", ""}, 0x20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Args));
        ScratchDir dir;
        WriteBytes(dir / "Phone.zv", BlockFile(McuBlocks));
        WriteBytes(dir / "Align.zv", Alignator(0x30000));
        const RunResult run = Zv2tovrik(dir, c.Args);
        EXPECT_EQ(run.Output, Written(McuOutput));
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_EQ(ReadBytes(dir / McuOutput), ImageOf(McuBlocks, c.ImageLength));
        EXPECT_EQ(Listing(dir.Path()),
                  (std::vector<std::string>{"Align.zv", "Phone.zv", McuOutput}));
    }
}

// The input is tested first, then the alignator; nothing is opened or created
// before both exist, so an image of an earlier run stays as it was.
TEST(Zv2tovrik, MissingFilesTouchNothing) {
    struct Case {
        std::vector<std::string> Args;
        std::string Message;
    };
    const Case cases[] = {
        {{"Missing.zv"}, InputMissing},
        {{"folder"}, InputMissing},
        {{"folder/"}, InputMissing},
#ifndef _WIN32  // MinGW's library makes no symbolic links
        {{"dangling.zv"}, InputMissing},
#endif
        {{"Missing.zv", "Align.zv"}, InputMissing},
        {{"Missing.zv", "Missing2.zv"}, InputMissing},
        {{"folder", "Missing.zv"}, InputMissing},
        {{"Phone.zv", "Missing.zv"}, AlignatorMissing},
        {{"Phone.zv", "folder"}, AlignatorMissing},
#ifndef _WIN32
        {{"Phone.zv", "dangling.zv"}, AlignatorMissing},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Args));
        ScratchDir dir;
        WriteBytes(dir / "Phone.zv", BlockFile(McuBlocks));
        WriteBytes(dir / "Align.zv", Alignator(0x30000));
        WriteBytes(dir / TempImage, Pattern(70000, 8));
        fs::create_directory(dir / "folder");
#ifndef _WIN32
        fs::create_symlink("nowhere.zv", dir / "dangling.zv");
#endif
        const auto before = Snapshot(dir.Path());
        const RunResult run = Zv2tovrik(dir, c.Args);
        EXPECT_EQ(run.Output, c.Message);
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_EQ(Snapshot(dir.Path()), before);
    }
}

// A bad block stops the run: the blocks before it stay in tempdct3.tmp without
// any fill, the alignator is never opened (it is too short to be read), and
// nothing is published.
TEST(Zv2tovrik, BadBlockKeepsTheBlocksBeforeIt) {
    const TestBlock first{0x20000, Pattern(0x100, 1)};
    const TestBlock second{0x20200, Pattern(0x80, 2)};
    const Bytes goodBlocks = BlockFile({first, second});
    const Bytes placed = ImageOf({first, second}, 0x280);
    Bytes badMarker = BlockFile({{0x20400, Pattern(0x10, 3)}});
    badMarker[0] = 0x0A;
    Bytes zeroMarker = badMarker;
    zeroMarker[0] = 0x00;
    struct Case {
        std::string Name;
        Bytes Input;
        Bytes TempImage;
        std::string Message;
    };
    const Case cases[] = {
        {"first header bad", badMarker, {}, BlockErrorText},
        {"bad header after two blocks", Joined(goodBlocks, badMarker), placed, BlockErrorText},
        {"zero marker after two blocks", Joined(goodBlocks, zeroMarker), placed, BlockErrorText},
        {"block just below the base", BlockFile({first, {0x1FFFF, Pattern(0x10, 4)}}), first.Data,
         "Error: Block at address 01FFFF lies below the first block's address 020000.\n\n"},
        {"block far below after two blocks",
         Joined(goodBlocks, BlockFile({{0x000100, Pattern(0x10, 4)}})), placed,
         "Error: Block at address 000100 lies below the first block's address 020000.\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchDir dir;
        WriteBytes(dir / "Phone.zv", c.Input);
        WriteBytes(dir / "Align.zv", {0x0B, 0x03, 0x00});
        WriteBytes(dir / TempImage, Pattern(70000, 8));  // from an earlier run
        const RunResult run = Zv2tovrik(dir, {"Phone.zv", "Align.zv"});
        EXPECT_EQ(run.Output, c.Message);
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_EQ(ReadBytes(dir / TempImage), c.TempImage);
        EXPECT_EQ(Listing(dir.Path()),
                  (std::vector<std::string>{"Align.zv", "Phone.zv", TempImage}));
        EXPECT_EQ(ReadBytes(dir / "Phone.zv"), c.Input);
    }
}

// A file that ends inside a block, or an alignator shorter than a header:
// the read error ends the run and nothing is published. tempdct3.tmp keeps what
// was written before.
TEST(Zv2tovrik, ShortReadsPublishNothing) {
    const TestBlock first{0x10000, Pattern(0x100, 1)};
    const Bytes whole = BlockFile({first});
    const Bytes next = BlockFile({{0x10100, Pattern(0x80, 2)}});
    struct Case {
        std::string Name;
        Bytes Input;
        std::optional<Bytes> Alignator;
        Bytes TempImage;
    };
    std::vector<Case> cases;
    for (std::size_t cut = 1; cut <= 9; ++cut)
        cases.push_back(
            {"next block cut after " + std::to_string(cut) + " bytes",
             Joined(whole, Bytes(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(cut))),
             std::nullopt, first.Data});
    cases.push_back({"data one byte short", Joined(whole, Bytes(next.begin(), next.end() - 1)),
                     std::nullopt, first.Data});
    cases.push_back({"first block cut in its data",
                     Bytes(whole.begin(), whole.begin() + 50),
                     std::nullopt,
                     {}});
    cases.push_back(
        {"first header cut", Bytes(whole.begin(), whole.begin() + 8), std::nullopt, {}});
    const Bytes alignator = Alignator(0x40000);
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{8}}) {
        cases.push_back(
            {"alignator of " + std::to_string(size) + " bytes", whole,
             Bytes(alignator.begin(), alignator.begin() + static_cast<std::ptrdiff_t>(size)),
             ImageOf({first}, 0x10000)});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchDir dir;
        WriteBytes(dir / "Phone.zv", c.Input);
        std::vector<std::string> args{"Phone.zv"};
        if (c.Alignator) {
            WriteBytes(dir / "Align.zv", *c.Alignator);
            args.push_back("Align.zv");
        }
        std::vector<std::string> expectedListing = Listing(dir.Path());
        expectedListing.push_back(TempImage);
        const RunResult run = Zv2tovrik(dir, args);
        EXPECT_EQ(run.Output, ReadErrorText);
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_EQ(Listing(dir.Path()), expectedListing);
        EXPECT_EQ(ReadBytes(dir / TempImage), c.TempImage);
    }
}

// tempdct3.tmp is created empty: never when it is the input or the alignator
// under any name or link.
TEST(Zv2tovrik, TempImageThatIsInputOrAlignatorIsNotCreated) {
    struct Case {
        std::string Name;
        std::vector<std::string> Args;
        std::function<void(const ScratchDir&)> Setup;
    };
    const auto hardLink = [](std::string target) {
        return [target](const ScratchDir& dir) {
            fs::create_hard_link(dir / target, dir / TempImage);
        };
    };
#ifndef _WIN32  // MinGW's library makes no symbolic links
    const auto symlink = [](std::string target) {
        return [target](const ScratchDir& dir) { fs::create_symlink(target, dir / TempImage); };
    };
#endif
    const auto inputIsTemp = [](const ScratchDir& dir) {
        WriteBytes(dir / TempImage, BlockFile(McuBlocks));
    };
    const Case cases[] = {
        {"input named tempdct3.tmp", {TempImage}, inputIsTemp},
        {"input named ./tempdct3.tmp", {"./tempdct3.tmp"}, inputIsTemp},
        {"alignator named tempdct3.tmp",
         {"Phone.zv", TempImage},
         [](const ScratchDir& dir) { WriteBytes(dir / TempImage, Alignator(0x30000)); }},
        {"hard link to the input", {"Phone.zv"}, hardLink("Phone.zv")},
        {"hard link to the alignator", {"Phone.zv", "Align.zv"}, hardLink("Align.zv")},
#ifndef _WIN32
        {"input a link to tempdct3.tmp",
         {"link.zv"},
         [](const ScratchDir& dir) {
             WriteBytes(dir / TempImage, BlockFile(McuBlocks));
             fs::create_symlink(TempImage, dir / "link.zv");
         }},
        {"symbolic link to the input", {"Phone.zv"}, symlink("Phone.zv")},
        {"symbolic link to the input in a folder", {"sub/Phone.zv"}, symlink("sub/Phone.zv")},
        {"symbolic link to the alignator", {"Phone.zv", "Align.zv"}, symlink("Align.zv")},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchDir dir;
        WriteBytes(dir / "Phone.zv", BlockFile(McuBlocks));
        WriteBytes(dir / "Align.zv", Alignator(0x30000));
        fs::create_directory(dir / "sub");
        WriteBytes(dir / "sub/Phone.zv", BlockFile(McuBlocks));
        c.Setup(dir);
        const auto before = Snapshot(dir.Path());
        const RunResult run = Zv2tovrik(dir, c.Args);
        EXPECT_EQ(run.Output, CannotCreateTemp);
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_EQ(Snapshot(dir.Path()), before);
    }
}

// Whatever an earlier run or anyone else left under the name tempdct3.tmp is
// replaced by the new image, never written through: a file that it links to
// keeps its content, and the published image is a file of its own.
TEST(Zv2tovrik, TempImageOfAnEarlierRunIsReplaced) {
    struct Case {
        std::string Name;
        std::string Input;
        std::function<void(const ScratchDir&)> Setup;
    };
    const auto keep = [](const ScratchDir& dir) { WriteBytes(dir / "Keep.bin", Pattern(300, 9)); };
    const Case cases[] = {
        {"a file", "Phone.zv",
         [](const ScratchDir& dir) { WriteBytes(dir / TempImage, Pattern(200000, 8)); }},
        {"a hard link to another file", "Phone.zv",
         [&](const ScratchDir& dir) {
             keep(dir);
             fs::create_hard_link(dir / "Keep.bin", dir / TempImage);
         }},
#ifndef _WIN32  // MinGW's library makes no symbolic links
        {"a link to another file", "Phone.zv",
         [&](const ScratchDir& dir) {
             keep(dir);
             fs::create_symlink("Keep.bin", dir / TempImage);
         }},
        {"a link to another file, input in a folder", "sub/Phone.zv",
         [&](const ScratchDir& dir) {
             keep(dir);
             fs::create_symlink("Keep.bin", dir / TempImage);
         }},
        {"a dangling link", "sub/Phone.zv",
         [](const ScratchDir& dir) { fs::create_symlink("nowhere.bin", dir / TempImage); }},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchDir dir;
        fs::create_directory(dir / "sub");
        WriteBytes(dir / c.Input, BlockFile(McuBlocks));
        c.Setup(dir);
        auto expected = Snapshot(dir.Path());
        expected.erase(TempImage);
        const std::string output = fs::path(c.Input).replace_filename(McuOutput).generic_string();
        expected[output] = McuImage;

        const RunResult run = Zv2tovrik(dir, {c.Input});
        EXPECT_EQ(run.Output, Written(output));
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_EQ(Snapshot(dir.Path()), expected);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / output)));
    }
}

TEST(Zv2tovrik, TempImageThatCannotBeCreated) {
    ScratchDir dir;
    WriteBytes(dir / "Phone.zv", BlockFile(McuBlocks));
    fs::create_directory(dir / TempImage);
    WriteBytes(dir / TempImage / "inside", {1, 2, 3});
    const auto before = Snapshot(dir.Path());
    const RunResult run = Zv2tovrik(dir, {"Phone.zv"});
    EXPECT_EQ(run.Output, CannotCreateTemp);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(Snapshot(dir.Path()), before);
}

// Files unpacked from old archives carry odd dates, outside what MS-DOS
// could store (1980 to 2107); they exist all the same.
TEST(Zv2tovrik, FilesOfAnyDateExist) {
    for (const std::int64_t date : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{7258118400}}) {
        SCOPED_TRACE("modified at " + std::to_string(date));
        ScratchDir dir;
        WriteBytes(dir / "Phone.zv", BlockFile(McuBlocks));
        WriteBytes(dir / "Align.zv", Alignator(0x30000));
        SetModified(dir / "Phone.zv", date);
        SetModified(dir / "Align.zv", date);
        const RunResult run = Zv2tovrik(dir, {"Phone.zv", "Align.zv"});
        EXPECT_EQ(run.Output, Written(McuOutput));
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_EQ(ReadBytes(dir / McuOutput), ImageOf(McuBlocks, 0x20000));
    }
}

// The image is named after its input and lands beside it; tempdct3.tmp is gone.
TEST(Zv2tovrik, ImageLandsBesideItsInput) {
    struct Case {
        std::string Input;
        std::string Output;
    };
#ifdef _WIN32
    // A drive letter without '\' names the current folder of that drive,
    // which is the scratch folder on its own drive.
    const std::string drive = NameOf(fs::temp_directory_path().root_name());
#else
    const std::string drive = "C:";
#endif
    const Case cases[] = {
        {"Phone.zv", "Phone_MCU_00010000.fls"},
        {"./Phone.zv", "./Phone_MCU_00010000.fls"},
        {"sub/Phone.zv", "sub/Phone_MCU_00010000.fls"},
        {"sub/../Phone.zv", "sub/../Phone_MCU_00010000.fls"},
        {"a.b/c.d/Phone.zv", "a.b/c.d/Phone_MCU_00010000.fls"},
        {"Old.fw/Phone", "Old.fw/Phone_MCU_00010000.fls"},
        {"Phone", "Phone_MCU_00010000.fls"},
        {"Phone.old.zv", "Phone.old_MCU_00010000.fls"},
        {"Phone.", "Phone_MCU_00010000.fls"},
        {".zv", "_MCU_00010000.fls"},
        {"sub/.zv", "sub/_MCU_00010000.fls"},
        {"my phone.zv", "my phone_MCU_00010000.fls"},
        {"100%s%n.zv", "100%s%n_MCU_00010000.fls"},
        // '\' and ':' end a folder part on every system, as in C:Phone.zv or
        // Old.fw\Phone: on Linux they are plain bytes of one file name, on
        // Windows the file system's delimiters too.
        {"Old.fw\\Phone", "Old.fw\\Phone_MCU_00010000.fls"},
        {"Data\\Phone.zv", "Data\\Phone_MCU_00010000.fls"},
        {drive + "Phone.zv", drive + "Phone_MCU_00010000.fls"},
#ifndef _WIN32  // on Windows this names a data stream of the folder Old.fw
        {"Old.fw:Phone", "Old.fw:Phone_MCU_00010000.fls"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("input " + c.Input);
        ScratchDir dir;
        for (const char* folder : {"sub", "a.b/c.d", "Old.fw", "Data"})
            fs::create_directories(dir / folder);
        const Bytes input = BlockFile(McuBlocks);
        WriteBytes(dir / c.Input, input);
        auto expected = Snapshot(dir.Path());
        const RunResult run = Zv2tovrik(dir, {c.Input});
        EXPECT_EQ(run.Output, Written(c.Output));
        EXPECT_EQ(run.ExitCode, 0);
        expected[fs::relative(fs::weakly_canonical(dir / c.Output), fs::canonical(dir.Path()))
                     .generic_string()] = McuImage;
        EXPECT_EQ(Snapshot(dir.Path()), expected);
    }
}

// No parameter is cut short: a name of some 3000 bytes, in folders, is used
// whole.
TEST(Zv2tovrik, LongInputName) {
#ifdef _WIN32
    // The "A" functions take no path beyond 260 characters (MAX_PATH): there
    // the name is as long as the whole path allows, some 190 bytes.
    const int depth = 4, width = 40;
#else
    const int depth = 14, width = 200;
#endif
    ScratchDir dir;
    std::string folder;
    for (int level = 0; level < depth; ++level)
        folder += std::string(width, static_cast<char>('a' + level)) + "/";
    fs::create_directories(dir / folder);
    WriteBytes(dir / (folder + "Phone.zv"), BlockFile(McuBlocks));
    const RunResult run = Zv2tovrik(dir, {folder + "Phone.zv"});
    EXPECT_EQ(run.Output, Written(folder + McuOutput));
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(ReadBytes(dir / (folder + McuOutput)), McuImage);
    EXPECT_EQ(Listing(dir / folder), (std::vector<std::string>{"Phone.zv", McuOutput}));
}

TEST(Zv2tovrik, AbsoluteInputName) {
    ScratchDir dir;
    fs::create_directory(dir / "sub");
    WriteBytes(dir / "sub/Phone.zv", BlockFile(McuBlocks));
    const RunResult run = Zv2tovrik(dir, {(dir / "sub/Phone.zv").string()});
    EXPECT_EQ(run.Output, Written((dir / "sub/Phone_MCU_00010000.fls").string()));
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(ReadBytes(dir / "sub/Phone_MCU_00010000.fls"), McuImage);
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"sub"}));
}

// A language pack: data starting with "PPM" at image offset 0, the letter at
// data byte 40.
TEST(Zv2tovrik, LanguagePackNaming) {
    struct Case {
        std::string Name;
        std::vector<TestBlock> Blocks;
        std::string Output;
    };
    Bytes lowerCase = PpmData('E');
    const Bytes ppm = PpmData('E');
    const Bytes noLetter(ppm.begin(), ppm.begin() + 40);
    lowerCase[2] = 'm';
    const Case cases[] = {
        {"letter E", {{0x20000, PpmData('E')}}, "Lang_PPM_E_00020000.fls"},
        {"letter /", {{0x20000, PpmData('/')}}, "Lang_PPM___00020000.fls"},
        {"letter \\", {{0x20000, PpmData('\\')}}, "Lang_PPM___00020000.fls"},
        {"letter :", {{0x20000, PpmData(':')}}, "Lang_PPM___00020000.fls"},
        {"letter 0x00", {{0x20000, PpmData(0x00)}}, "Lang_PPM___00020000.fls"},
        {"letter %", {{0x20000, PpmData('%')}}, "Lang_PPM_%_00020000.fls"},
        {"letter 0xE9", {{0x20000, PpmData(0xE9)}}, "Lang_PPM_\xE9_00020000.fls"},
        {"41 data bytes", {{0x20000, PpmData('E', 41)}}, "Lang_PPM_E_00020000.fls"},
        {"40 data bytes", {{0x20000, noLetter}}, "Lang_MCU_00020000.fls"},
        {"lower case", {{0x20000, lowerCase}}, "Lang_MCU_00020000.fls"},
        {"PPM in a later block",
         {{0x20000, Pattern(0x100, 1)}, {0x20100, PpmData('E')}},
         "Lang_MCU_00020000.fls"},
        {"later PPM block at offset 0",
         {{0x20000, PpmData('E')}, {0x20000, PpmData('F')}},
         "Lang_PPM_F_00020000.fls"},
        {"later other block at offset 0",
         {{0x20000, PpmData('E')}, {0x20000, Pattern(0x100, 2)}},
         "Lang_PPM_E_00020000.fls"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchDir dir;
        WriteBytes(dir / "Lang.zv", BlockFile(c.Blocks));
        const RunResult run = Zv2tovrik(dir, {"Lang.zv"});
        EXPECT_EQ(run.Output, Written(c.Output));
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"Lang.zv", c.Output}));
        EXPECT_EQ(ReadBytes(dir / c.Output), ImageOf(c.Blocks, 0x10000));
    }
}

// The fills start at the highest end of the placed data, whatever order the
// blocks come in, and never overwrite a placed byte.
TEST(Zv2tovrik, FillStartsAtTheHighestEndOfTheData) {
    struct Case {
        std::string Name;
        std::vector<TestBlock> Blocks;
        std::size_t ImageLength;
    };
    const Case cases[] = {
        {"ascending with gaps", McuBlocks, 0x10000},
        {"data ends at 64 KiB",
         {{0x10000, Pattern(0x8000, 1)}, {0x18000, Pattern(0x8000, 2)}},
         0x10000},
        {"data ends one byte past 64 KiB",
         {{0x10000, Pattern(0xFFFF, 1)}, {0x1FFFF, Pattern(2, 2)}},
         0x20000},
        {"out of order",
         {{0x10000, Pattern(0x100, 1)}, {0x10200, Pattern(0x100, 2)}, {0x10100, Pattern(0x80, 3)}},
         0x10000},
        {"last block overlaps and ends lower",
         {{0x10000, Pattern(0x1000, 1)}, {0x10000, Pattern(0x10, 2)}},
         0x10000},
        {"empty last block beyond the data",
         {{0x10000, Pattern(0x100, 1)}, {0x30000, {}}},
         0x10000},
        {"empty first block sets the base", {{0x10000, {}}, {0x10010, Pattern(0x100, 1)}}, 0x10000},
        {"block of 65535 bytes", {{0x10000, Pattern(0xFFFF, 1)}}, 0x10000},
        {"blocks across 64 KiB",
         {{0x10000, Pattern(0xFFFF, 1)}, {0x2FFFF, Pattern(0xFFFF, 2)}},
         0x30000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchDir dir;
        WriteBytes(dir / "Phone.zv", BlockFile(c.Blocks));
        const RunResult run = Zv2tovrik(dir, {"Phone.zv"});
        EXPECT_EQ(run.Output, Written(McuOutput));
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_EQ(ReadBytes(dir / McuOutput), ImageOf(c.Blocks, c.ImageLength));
    }
}

// With an alignator the image is filled on with 0xFF to exactly the address of
// the alignator's first block, never shortened, and not at all without a base.
TEST(Zv2tovrik, AlignmentFillReachesTheAlignator) {
    Bytes unmarked = Alignator(0x30000);
    unmarked[0] = 0x00;
    struct Case {
        std::string Name;
        std::vector<TestBlock> Blocks;
        Bytes AlignatorFile;
        std::string Output;
        std::size_t ImageLength;
    };
    const Case cases[] = {
        {"two pieces of 64 KiB", McuBlocks, Alignator(0x40000), McuOutput, 0x30000},
        {"64 KiB and 5 bytes", McuBlocks, Alignator(0x30005), McuOutput, 0x20005},
        {"5 bytes", McuBlocks, Alignator(0x20005), McuOutput, 0x10005},
        {"only the header", McuBlocks, Bytes(unmarked.begin(), unmarked.begin() + 9), McuOutput,
         0x20000},
        {"alignator without the marker", McuBlocks, unmarked, McuOutput, 0x20000},
        {"alignator at the image end", McuBlocks, Alignator(0x20000), McuOutput, 0x10000},
        {"alignator inside the image", McuBlocks, Alignator(0x18000), McuOutput, 0x10000},
        {"alignator below the base", McuBlocks, Alignator(0x8000), McuOutput, 0x10000},
        {"data ending at 64 KiB",
         {{0x10000, Pattern(0x10000 - 1, 1)}, {0x1FFFF, {0x42}}},
         Alignator(0x20001),
         McuOutput,
         0x10001},
        {"empty input", {}, Alignator(0x30000), "Phone_MCU_FFFFFFFF.fls", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchDir dir;
        WriteBytes(dir / "Phone.zv", BlockFile(c.Blocks));
        WriteBytes(dir / "Align.zv", c.AlignatorFile);
        const RunResult run = Zv2tovrik(dir, {"Phone.zv", "Align.zv"});
        EXPECT_EQ(run.Output, Written(c.Output));
        EXPECT_EQ(run.ExitCode, 0);
        const Bytes expected = c.Blocks.empty() ? Bytes{} : ImageOf(c.Blocks, c.ImageLength);
        EXPECT_EQ(ReadBytes(dir / c.Output), expected);
        EXPECT_EQ(ReadBytes(dir / "Align.zv"), c.AlignatorFile);
        EXPECT_EQ(Listing(dir.Path()),
                  (std::vector<std::string>{"Align.zv", "Phone.zv", c.Output}));
    }
}

TEST(Zv2tovrik, InputWithoutBlocksGivesAnEmptyImage) {
    ScratchDir dir;
    WriteBytes(dir / "Empty.zv", {});
    const RunResult run = Zv2tovrik(dir, {"Empty.zv"});
    EXPECT_EQ(run.Output, Written("Empty_MCU_FFFFFFFF.fls"));
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(ReadBytes(dir / "Empty_MCU_FFFFFFFF.fls"), Bytes{});
    EXPECT_EQ(Listing(dir.Path()),
              (std::vector<std::string>{"Empty.zv", "Empty_MCU_FFFFFFFF.fls"}));
}

// Nothing under the output name is ever replaced: the run fails, names it,
// and keeps the new image in tempdct3.tmp.
TEST(Zv2tovrik, ExistingOutputIsNeverReplaced) {
    struct Case {
        std::string Name;
        std::string Input;
        std::string Output;
        std::function<void(const fs::path&)> Occupy;
    };
    const auto oldFile = [](const fs::path& at) { WriteBytes(at, {'o', 'l', 'd'}); };
    const Case cases[] = {
        {"a file", "Phone.zv", McuOutput, oldFile},
        {"a file beside an input in a folder", "sub/Phone.zv", "sub/" + McuOutput, oldFile},
        {"a folder", "Phone.zv", McuOutput, [](const fs::path& at) { fs::create_directory(at); }},
#ifndef _WIN32  // MinGW's library makes no symbolic links
        {"a dangling link", "Phone.zv", McuOutput,
         [](const fs::path& at) { fs::create_symlink("nowhere.fls", at); }},
        {"a link to another file", "Phone.zv", McuOutput,
         [](const fs::path& at) { fs::create_symlink("Other.fls", at); }},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchDir dir;
        fs::create_directory(dir / "sub");
        WriteBytes(dir / c.Input, BlockFile(McuBlocks));
        WriteBytes(dir / "Other.fls", {'o', 't', 'h', 'e', 'r'});
        c.Occupy(dir / c.Output);
        auto expected = Snapshot(dir.Path());
        const RunResult run = Zv2tovrik(dir, {c.Input});
        EXPECT_EQ(run.Output, KeptBecauseExists(c.Output));
        EXPECT_EQ(run.ExitCode, 1);
        expected[TempImage] = McuImage;
        EXPECT_EQ(Snapshot(dir.Path()), expected);
    }
}

TEST(Zv2tovrik, SecondConversionOfTheSameInputIsRefused) {
    ScratchDir dir;
    WriteBytes(dir / "Phone.zv", BlockFile(McuBlocks));
    ASSERT_EQ(Zv2tovrik(dir, {"Phone.zv"}).ExitCode, 0);
    const RunResult second = Zv2tovrik(dir, {"Phone.zv"});
    EXPECT_EQ(second.Output, KeptBecauseExists(McuOutput));
    EXPECT_EQ(second.ExitCode, 1);
    EXPECT_EQ(ReadBytes(dir / McuOutput), McuImage);
    EXPECT_EQ(ReadBytes(dir / TempImage), McuImage);
}

// The file system refuses the output name (longer than a name may be): the
// image stays in tempdct3.tmp and the run fails.
TEST(Zv2tovrik, RefusedMoveKeepsTheImage) {
    ScratchDir dir;
    const std::string stem(245, 'P');
    const std::string output = stem + "_MCU_00010000.fls";
    WriteBytes(dir / (stem + ".zv"), BlockFile(McuBlocks));
    const RunResult run = Zv2tovrik(dir, {stem + ".zv"});
    EXPECT_EQ(run.Output,
              "Error: Cannot move the image to " + output + "; it is kept in tempdct3.tmp.\n\n");
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(ReadBytes(dir / TempImage), McuImage);
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{stem + ".zv", TempImage}));
}

// Images cut into blocks by tovrik2zv come back byte for byte, filled with
// 0xFF to the next multiple of 64 KiB, under the name with their start address.
// Blocks of every size from 1 byte to 65535, most of them small, in a file
// of several read buffers: blocks cross the buffers' ends, small neighbours
// are written together, and gaps, overlaps and steps back break the runs.
TEST(Zv2tovrik, ManyBlocksOfAnySizeAcrossReadBuffers) {
    std::mt19937 random(20261220);
    auto below = [&](std::uint32_t limit) {
        return std::uniform_int_distribution<std::uint32_t>(0, limit - 1)(random);
    };
    std::vector<TestBlock> blocks;
    std::uint32_t address = 0x100000;
    std::size_t fileSize = 0;
    while (fileSize < (3u << 20) + 12345) {
        const std::uint32_t kind = below(100);
        std::uint32_t length = 1 + below(300);
        if (kind < 5) length = 4095 + below(3);  // around the staging limit
        if (kind >= 5 && kind < 8) length = 20000 + below(45536);
        if (kind == 8) length = 0xFFFF;
        const std::uint32_t step = below(100);
        if (step < 5) address += below(5000);                                          // a gap
        if (step >= 5 && step < 8 && address > 0x100000 + 600) address -= below(600);  // overlap
        blocks.push_back({address, Pattern(length, static_cast<std::uint8_t>(blocks.size()))});
        address += length;
        fileSize += BlockHeaderSize + length;
    }
    ScratchDir dir;
    WriteBytes(dir / "Many.zv", BlockFile(blocks));
    std::size_t end = 0;
    for (const TestBlock& block : blocks)
        end = std::max<std::size_t>(end, block.Address - 0x100000 + block.Data.size());

    const RunResult run = Zv2tovrik(dir, {"Many.zv"});
    EXPECT_EQ(run.Output, Written("Many_MCU_00100000.fls"));
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_TRUE(
        SameBytes(ReadBytes(dir / "Many_MCU_00100000.fls"), ImageOf(blocks, RoundedTo64K(end))));
}

// Many tiny blocks with gaps between them, as a sparse dump has, megabytes
// of them, read through many fills of the input's buffer: each lands at its
// place, the gaps zeros. Run by the sanitize build too, where a write past a
// buffer stops the program.
TEST(Zv2tovrik, TinyBlocksWithGapsLandWhereTheyBelong) {
    const struct {
        std::uint32_t Length;
        std::uint32_t Gap;
        std::size_t Count;
    } layouts[] = {
        {1, 100, 30000},   {1, 1, 30000},     {1, 4094, 800},  {1, 4095, 800}, {1, 4096, 800},
        {4000, 4000, 600}, {4095, 4095, 600}, {17, 15, 30000}, {1, 1, 300000}, {16, 16, 100000},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(std::to_string(layout.Count) + " blocks of " + std::to_string(layout.Length) +
                     " bytes with gaps of " + std::to_string(layout.Gap));
        const std::uint32_t step = layout.Length + layout.Gap;
        std::vector<TestBlock> blocks;
        for (std::size_t i = 0; i < layout.Count; ++i)
            blocks.push_back({static_cast<std::uint32_t>(0x100000 + i * step),
                              Pattern(layout.Length, static_cast<std::uint8_t>(i))});
        ScratchDir dir;
        WriteBytes(dir / "Sparse.zv", BlockFile(blocks));
        const std::size_t end = (layout.Count - 1) * step + layout.Length;

        const RunResult run = Zv2tovrik(dir, {"Sparse.zv"});

        EXPECT_EQ(run.Output, Written("Sparse_MCU_00100000.fls"));
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_TRUE(SameBytes(ReadBytes(dir / "Sparse_MCU_00100000.fls"),
                              ImageOf(blocks, RoundedTo64K(end))));
    }
}

TEST(Zv2tovrik, RoundTripThroughTovrik2zv) {
    struct Case {
        std::string Start;
        Bytes Image;
        std::string Output;
    };
    const Case cases[] = {
        {"270000", Pattern(0x10000, 1), "image_MCU_00270000.fls"},
        {"10000", Pattern(3 * 0x10000, 2), "image_MCU_00010000.fls"},
        {"0", Pattern(8192, 3), "image_MCU_00000000.fls"},
        {"27abCD", Pattern(5 * 8192, 4), "image_MCU_0027ABCD.fls"},
        {"123", Pattern(9 * 8192, 5), "image_MCU_00000123.fls"},
        {"FF0000", Pattern(0x10000, 6), "image_MCU_00FF0000.fls"},
        {"FFE000", Pattern(8192, 7), "image_MCU_00FFE000.fls"},
        {"0", Pattern(0x1000000, 8), "image_MCU_00000000.fls"},
        {"200000", PpmData('E', 3 * 8192), "image_PPM_E_00200000.fls"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("start " + c.Start + ", " + std::to_string(c.Image.size()) + " bytes");
        ScratchDir dir;
        WriteBytes(dir / "image.fls", c.Image);
        const RunResult cut =
            RunProgram(TOVRIK2ZV_PATH, {c.Start, "image.fls", "image.zv"}, dir.Path());
        ASSERT_EQ(cut.ExitCode, 0) << cut.Output;
        const RunResult run = Zv2tovrik(dir, {"image.zv"});
        EXPECT_EQ(run.Output, Written(c.Output));
        EXPECT_EQ(run.ExitCode, 0);
        Bytes expected = c.Image;
        expected.resize(RoundedTo64K(c.Image.size()), 0xFF);
        EXPECT_EQ(ReadBytes(dir / c.Output), expected);
        EXPECT_EQ(Listing(dir.Path()),
                  (std::vector<std::string>{"image.fls", "image.zv", c.Output}));
    }
}

}  // namespace
