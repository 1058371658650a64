/*
 * Runs the tovrik2zv program in scratch folders and compares its whole output, its exit code and
 * the files it leaves behind with what is expected. Each test fills a fresh ScratchDir, makes its
 * runs through the Tovrik2zv helper and then reads the folder back, so no run depends on another.
 * The exit codes checked are 0 for a written block file, 1 for a refused address, source or
 * destination, and 2 for a wrong argument count. Expected block files come from the shared helpers
 * BlockFile and BlocksOf, while the bundled-sample test holds its headers as literal bytes and so
 * also catches a mistake the helpers might share with the program.
 */
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <system_error>

#include "tests/support/assertions.h"
#include "tests/support/blocks.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;

// The tests compare these texts with the complete output by equality, so a changed space, a
// missing blank line at the end or an extra message makes them fail.
const std::string Usage =
    "Usage:   tovrik2zv <start_addr> <src_file> <dst_file>\n\n"
    "Example: tovrik2zv 270000 NHM5_513_u27.fls NHM5_513_u.zv\n\n";
const std::string InvalidAddress = "Error: Invalid starting address.\n\n";
const std::string SizeRefused =
    "Source files of size that is not a multiple of 8192 bytes\n"
    "are not supported in this version.\n\n";
const std::string RangeRefused =
    "Error: Start address + source size exceeds the 24-bit address range.\n\n";

// Runs the program with dir as its folder, which is why the tests can pass bare names such as
// "image.fls" and then look for the results under dir.
RunResult Tovrik2zv(const ScratchDir& dir, const std::vector<std::string>& args) {
    return RunProgram(TOVRIK2ZV_PATH, args, dir.Path());
}

// Ten bytes that no block file could equal, since a block starts with 0B. They show whether an
// existing destination was kept after a refusal or replaced after a success.
const Bytes OldContent = {'o', 'l', 'd', ' ', 'b', 'l', 'o', 'c', 'k', 's'};

// The start address mixes upper and lower case and is not a multiple of 8192, so the blocks must
// count on from it: 27ABCD, then 27ABCD + 2000 = 27CBCD, then 27EBCD.
TEST(Tovrik2zv, CutsAnImageIntoBlocksOf8192) {
    ScratchDir dir;
    const Bytes image = Pattern(3 * 8192);
    WriteBytes(dir / "image.fls", image);
    const RunResult run = Tovrik2zv(dir, {"27abCD", "image.fls", "out.zv"});
    EXPECT_EQ(run.Output, "Output written to \"out.zv\".\n\n");
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(ReadBytes(dir / "out.zv"),
              BlockFile({{0x27ABCD, Bytes(image.begin(), image.begin() + 8192)},
                         {0x27CBCD, Bytes(image.begin() + 8192, image.begin() + 16384)},
                         {0x27EBCD, Bytes(image.begin() + 16384, image.end())}}));
}

// An image of several 1 MiB reads, ending inside the last one.
TEST(Tovrik2zv, CutsAnImageOfSeveralReadBuffers) {
    ScratchDir dir;
    // 1 MiB holds 128 blocks, so 389 blocks are three full reads (384 blocks) and 5 blocks more. A
    // block lost, repeated or given a wrong address where two reads meet would show in the
    // comparison.
    const Bytes image = Pattern(389 * 8192, 7);
    WriteBytes(dir / "image.fls", image);
    const RunResult run = Tovrik2zv(dir, {"10000", "image.fls", "out.zv"});
    EXPECT_EQ(run.Output, "Output written to \"out.zv\".\n\n");
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_TRUE(SameBytes(ReadBytes(dir / "out.zv"), BlocksOf(image, 0x10000)));
}

// Tries 0, 2 and 4 arguments, on both sides of the right count of 3. The named files do not exist,
// yet only the usage text may appear, so the count has to be checked before any file is opened.
TEST(Tovrik2zv, WrongArgumentCountShowsUsage) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"270000", "a.fls"}, {"270000", "a.fls", "b.zv", "c"}}) {
        ScratchDir dir;
        const RunResult run = Tovrik2zv(dir, args);
        EXPECT_EQ(run.Output, Usage);
        EXPECT_EQ(run.ExitCode, 2);
        EXPECT_TRUE(Listing(dir.Path()).empty());
    }
}

// --help or --version with more arguments is no info option.
TEST(Tovrik2zv, InfoOptionWithMoreArgumentsIsAWrongCount) {
    // Each list holds two words, with the option first or last, so its position must not matter
    // either.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version", "x"}, std::vector<std::string>{"--help", "x"},
          std::vector<std::string>{"x", "--version"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        ScratchDir dir;
        const RunResult run = Tovrik2zv(dir, args);
        EXPECT_EQ(run.Output, Usage);
        EXPECT_EQ(run.ExitCode, 2);
        EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{});
    }
}

TEST(Tovrik2zv, AcceptedStartAddresses) {
    struct Case {
        std::string Text;
        std::uint32_t Address;
        std::size_t Size;
    };
    // Covers both letter cases, leading zeros beyond six digits and short addresses. The upper
    // bound is exclusive: FFE000 + 2000 = 1000000 is still accepted, because the last byte written
    // lies at FFFFFF.
    const Case cases[] = {
        {"270000", 0x270000, 8192},
        {"27abCD", 0x27ABCD, 2 * 8192},
        {"00270000", 0x270000, 2 * 8192},
        {"0000000000270000", 0x270000, 8192},
        {"", 0, 8192},
        {"123", 0x123, 3 * 8192},        // not a multiple of 8192
        {"FFE000", 0xFFE000, 8192},      // ends exactly at 0x1000000
        {"f00000", 0xF00000, 0x100000},  // 128 blocks up to 0x1000000
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("start address \"" + c.Text + "\"");
        ScratchDir dir;
        const Bytes image = Pattern(c.Size, 3);
        WriteBytes(dir / "image.fls", image);
        const RunResult run = Tovrik2zv(dir, {c.Text, "image.fls", "out.zv"});
        EXPECT_EQ(run.Output, "Output written to \"out.zv\".\n\n");
        EXPECT_EQ(run.ExitCode, 0);
        const Bytes blocks = ReadBytes(dir / "out.zv");
        // Each block is a 9-byte header and 8192 data bytes, 8201 in all, so a source of 16384
        // bytes gives 2 * 8201 = 16402. The division is exact because each size in the table is a
        // multiple of 8192.
        EXPECT_EQ(blocks.size(), c.Size / 8192 * 8201);
        EXPECT_EQ(blocks, BlocksOf(image, c.Address));
        EXPECT_EQ(ReadBytes(dir / "image.fls"), image);
    }
}

TEST(Tovrik2zv, EmptySourceGivesEmptyDestination) {
    // Zero is a multiple of 8192, so an empty source is accepted and gives no block, not even a
    // header. The run with an existing destination proves that its old bytes are really removed.
    for (const bool destinationExists : {false, true}) {
        SCOPED_TRACE(destinationExists ? "destination exists" : "no destination");
        ScratchDir dir;
        WriteBytes(dir / "image.fls", {});
        if (destinationExists) WriteBytes(dir / "out.zv", OldContent);
        const RunResult run = Tovrik2zv(dir, {"270000", "image.fls", "out.zv"});
        EXPECT_EQ(run.Output, "Output written to \"out.zv\".\n\n");
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_EQ(ReadBytes(dir / "out.zv"), Bytes{});
    }
}

// Every refusal that comes before the destination is created: nothing is
// created, an existing destination keeps its content, the source is untouched.
TEST(Tovrik2zv, RefusalsLeaveEveryFileAlone) {
    enum class Source { Missing, Folder, File };
    // Size counts only when Kind is File; the other kinds write no source bytes.
    struct Case {
        std::string Address;
        Source Kind;
        std::size_t Size;
        std::string Message;
    };
    const std::string cannotOpen = "Cannot open source file \"image.fls\".\n\n";
    // Rows with a bad address and a missing source fix the order of the checks: the address
    // message must win. For the range, FFE001 + 2000 = 1000001 is one byte too far, and F00000 +
    // 102000 = 1002000 is one block too far. The literal with \xB2 is split in two because a hex
    // escape takes every hex digit after it and would swallow the zeros.
    const Case cases[] = {
        // The address is read before any file is opened.
        {"0x270000", Source::Missing, 0, InvalidAddress},
        {"-1", Source::Missing, 0, InvalidAddress},
        {"+270000", Source::Missing, 0, InvalidAddress},
        {"27G0", Source::Missing, 0, InvalidAddress},
        {"27 00", Source::Missing, 0, InvalidAddress},
        {"270000h", Source::Missing, 0, InvalidAddress},
        {"27\xB2"
         "00",
         Source::Missing, 0, InvalidAddress},
        {"1000000", Source::Missing, 0, InvalidAddress},
        {"1270000", Source::Missing, 0, InvalidAddress},
        {"123456789", Source::Missing, 0, InvalidAddress},
        {"FFFFFFFFF", Source::Missing, 0, InvalidAddress},
        // Values that wrap to small numbers in 32 bits.
        {"100000000", Source::Missing, 0, InvalidAddress},
        {"1000000000270000", Source::Missing, 0, InvalidAddress},
        {"1270000", Source::File, 8192, InvalidAddress},
        {"270000", Source::Missing, 0, cannotOpen},
        {"270000", Source::Folder, 0, cannotOpen},
        {"270000", Source::File, 1, SizeRefused},
        {"270000", Source::File, 8191, SizeRefused},
        {"270000", Source::File, 8193, SizeRefused},
        {"270000", Source::File, 3 * 8192 + 5, SizeRefused},
        {"FFE000", Source::File, 16384, RangeRefused},
        {"FFE001", Source::File, 8192, RangeRefused},
        {"FFFFFF", Source::File, 8192, RangeRefused},
        {"F00000", Source::File, 0x100000 + 8192, RangeRefused},
    };
    for (const Case& c : cases) {
        for (const bool destinationExists : {false, true}) {
            SCOPED_TRACE("start address \"" + c.Address + "\", source size " +
                         std::to_string(c.Size) +
                         (destinationExists ? ", destination exists" : ""));
            ScratchDir dir;
            const Bytes image = Pattern(c.Size, 9);
            if (c.Kind == Source::File) WriteBytes(dir / "image.fls", image);
            if (c.Kind == Source::Folder) fs::create_directory(dir / "image.fls");
            if (destinationExists) WriteBytes(dir / "out.zv", OldContent);
            // Taken after the setup and before the run, so that any name added or removed by the
            // program shows, a leftover temporary file included. A listing holds names only, which
            // is why the contents are compared separately below.
            const std::vector<std::string> before = Listing(dir.Path());

            const RunResult run = Tovrik2zv(dir, {c.Address, "image.fls", "out.zv"});
            EXPECT_EQ(run.Output, c.Message);
            EXPECT_EQ(run.ExitCode, 1);
            EXPECT_EQ(Listing(dir.Path()), before);
            if (destinationExists) {
                EXPECT_EQ(ReadBytes(dir / "out.zv"), OldContent);
            }
            // Only a File source has bytes to read back; the Missing and Folder kinds are covered
            // by the listing.
            if (c.Kind == Source::File) {
                EXPECT_EQ(ReadBytes(dir / "image.fls"), image);
            }
        }
    }
}

TEST(Tovrik2zv, DestinationThatCannotBeCreated) {
    // Three different causes lead to the same message: the parent folder is missing, the name
    // belongs to a folder, or the parent is a regular file.
    for (const std::string destination : {"nodir/out.zv", "folder", "image.fls/out.zv"}) {
        SCOPED_TRACE("destination " + destination);
        ScratchDir dir;
        const Bytes image = Pattern(2 * 8192);
        WriteBytes(dir / "image.fls", image);
        fs::create_directory(dir / "folder");
        const RunResult run = Tovrik2zv(dir, {"270000", "image.fls", destination});
        EXPECT_EQ(run.Output, "Cannot create destination file \"" + destination + "\".\n\n");
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"folder", "image.fls"}));
        // The listing above shows only that the folder is still there, so a file left inside it
        // has to be looked for here.
        EXPECT_TRUE(fs::is_empty(dir / "folder"));
        EXPECT_EQ(ReadBytes(dir / "image.fls"), image);
    }
}

// Creating the destination would empty the source: refused whatever the
// spelling or link that leads to the same file.
TEST(Tovrik2zv, DestinationThatIsTheSourceIsRefused) {
    // Setup makes the link that a row needs; rows that differ only in spelling use none.
    struct Case {
        std::string Source;
        std::string Destination;
        std::function<void(const ScratchDir&)> Setup;
    };
    const auto none = [](const ScratchDir&) {};
    // A relative symbolic link is resolved from the folder that holds it, not from the working
    // folder, so the link inside sub needs "../image.fls" where the others use "image.fls".
    const Case cases[] = {
        {"image.fls", "./image.fls", none},
        {"image.fls", "sub/../image.fls", none},
        {"./sub/../image.fls", "image.fls", none},
        {"image.fls", "hard.zv",
         [](const ScratchDir& dir) { fs::create_hard_link(dir / "image.fls", dir / "hard.zv"); }},
#ifndef _WIN32  // MinGW's library makes no symbolic links
        {"image.fls", "link.zv",
         [](const ScratchDir& dir) { fs::create_symlink("image.fls", dir / "link.zv"); }},
        {"link.fls", "image.fls",
         [](const ScratchDir& dir) { fs::create_symlink("image.fls", dir / "link.fls"); }},
        {"image.fls", "sub/link.zv",
         [](const ScratchDir& dir) { fs::create_symlink("../image.fls", dir / "sub/link.zv"); }},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("source " + c.Source + ", destination " + c.Destination);
        ScratchDir dir;
        const Bytes image = Pattern(2 * 8192, 4);
        WriteBytes(dir / "image.fls", image);
        fs::create_directory(dir / "sub");
        // Must come after the image and sub exist, since a hard link needs its target and
        // sub/link.zv needs its folder, and before the listings, so that the link counts as part
        // of the state to be kept.
        c.Setup(dir);
        const std::vector<std::string> before = Listing(dir.Path());
        const std::vector<std::string> beforeSub = Listing(dir / "sub");

        const RunResult run = Tovrik2zv(dir, {"270000", c.Source, c.Destination});
        // The message has to repeat the destination as it was typed, not the resolved name of the
        // file it leads to.
        EXPECT_EQ(run.Output, "Error: Destination file \"" + c.Destination +
                                  "\" is the source file itself.\n\n");
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_EQ(ReadBytes(dir / "image.fls"), image);
        EXPECT_EQ(Listing(dir.Path()), before);
        EXPECT_EQ(Listing(dir / "sub"), beforeSub);
    }
}

// Names arrive as given, blanks and printf directives included, and the
// success line repeats argument 3 exactly.
TEST(Tovrik2zv, NamesPassUnchanged) {
    struct Case {
        std::string Source;
        std::string Destination;
    };
    // A name used as a format string would have its %s and %n acted on instead of printed, so that
    // row would fail or crash.
    const Case cases[] = {
        {"my image.fls", "my blocks.zv"},
        {"image.fls", "./out.zv"},
        {"sub dir/image.fls", "sub dir/out put.zv"},
        {"image.fls", "sub dir/../out.zv"},
        {"100%s%n.fls", "100%s%n.zv"},
#ifndef _WIN32  // no Windows file name holds a double quote
        {"\"quoted\".fls", "\"quoted\".zv"},
#endif
        {"image", "out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("source " + c.Source + ", destination " + c.Destination);
        ScratchDir dir;
        // Made for every row, and before the source is written, because some sources and
        // destinations lie in it or pass through it.
        fs::create_directory(dir / "sub dir");
        const Bytes image = Pattern(2 * 8192, 1);
        WriteBytes(dir / c.Source, image);
        const RunResult run = Tovrik2zv(dir, {"270000", c.Source, c.Destination});
        EXPECT_EQ(run.Output, "Output written to \"" + c.Destination + "\".\n\n");
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_EQ(ReadBytes(dir / c.Destination), BlocksOf(image, 0x270000));
        EXPECT_EQ(ReadBytes(dir / c.Source), image);
    }
}

TEST(Tovrik2zv, AbsoluteNamesPassUnchanged) {
    ScratchDir dir;
    const Bytes image = Pattern(8192, 2);
    WriteBytes(dir / "image.fls", image);
    // Kept as one string because the same spelling must serve as the argument and reappear in the
    // success line.
    const std::string destination = (dir / "out.zv").string();
    const RunResult run = Tovrik2zv(dir, {"10000", (dir / "image.fls").string(), destination});
    EXPECT_EQ(run.Output, "Output written to \"" + destination + "\".\n\n");
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(ReadBytes(destination), BlocksOf(image, 0x10000));
}

// The bundled sample cut from 0x270000: each header written out by hand.
// The first two, as bytes: 0B marker, address 270000, data checksum F0,
// length 002000, header checksum FF - (27+00+00+F0+00+20+00) mod 256 = C8;
// 0B, 272000, 2E, 002000, FF - (27+20+00+2E+00+20+00) mod 256 = 6A.
TEST(Tovrik2zv, CutsTheBundledSampleIntoKnownHeaders) {
    // One row per block, with addresses 2000 apart. Where the header sum passes FF only its low
    // byte counts: in the fourth row 27+60+96+20 = 13D, which leaves 3D, and FF - 3D = C2.
    const std::array<std::array<std::uint8_t, 9>, 8> headers = {{
        {0x0B, 0x27, 0x00, 0x00, 0xF0, 0x00, 0x20, 0x00, 0xC8},
        {0x0B, 0x27, 0x20, 0x00, 0x2E, 0x00, 0x20, 0x00, 0x6A},
        {0x0B, 0x27, 0x40, 0x00, 0x62, 0x00, 0x20, 0x00, 0x16},
        {0x0B, 0x27, 0x60, 0x00, 0x96, 0x00, 0x20, 0x00, 0xC2},
        {0x0B, 0x27, 0x80, 0x00, 0xC5, 0x00, 0x20, 0x00, 0x73},
        {0x0B, 0x27, 0xA0, 0x00, 0xF9, 0x00, 0x20, 0x00, 0x1F},
        {0x0B, 0x27, 0xC0, 0x00, 0x32, 0x00, 0x20, 0x00, 0xC6},
        {0x0B, 0x27, 0xE0, 0x00, 0x6B, 0x00, 0x20, 0x00, 0x6D},
    }};
    const fs::path sample = fs::path(SOURCE_DIR) / "samples" / "pattern.fls";
    const Bytes image = ReadBytes(sample);
    // Stops the test on a sample of another size, since the loop and the slices below index the
    // image up to its eighth block.
    ASSERT_EQ(image.size(), 8u * 8192u);
    // Data checksum of block 5 summed here: (0 - sum of its 8192 bytes) mod 256.
    unsigned sum = 0;
    for (std::size_t i = 5 * 8192; i < 6 * 8192; ++i) sum += image[i];
    // When the sum is a multiple of 256 the subtraction gives 0x100, and the cast brings it back
    // to 0. Here the expected F9 means a remainder of 07.
    EXPECT_EQ(static_cast<std::uint8_t>(0x100 - sum % 0x100), headers[5][4]);

    ScratchDir dir;
    WriteBytes(dir / "pattern.fls", image);
    const RunResult run = Tovrik2zv(dir, {"270000", "pattern.fls", "out.zv"});
    EXPECT_EQ(run.Output, "Output written to \"out.zv\".\n\n");
    EXPECT_EQ(run.ExitCode, 0);
    const Bytes blocks = ReadBytes(dir / "out.zv");
    // Has to be an ASSERT: the loop below forms iterators up to 8 * 8201 and would run past the
    // end of a shorter file.
    ASSERT_EQ(blocks.size(), 8u * 8201u);
    for (std::size_t n = 0; n < headers.size(); ++n) {
        SCOPED_TRACE("block " + std::to_string(n));
        // Block n starts at n * 8201 in the output but at n * 8192 in the image, because each
        // block before it added 9 header bytes.
        const auto at = blocks.begin() + static_cast<std::ptrdiff_t>(n * 8201);
        EXPECT_EQ(Bytes(at, at + 9), Bytes(headers[n].begin(), headers[n].end()));
        EXPECT_EQ(Bytes(at + 9, at + 8201),
                  Bytes(image.begin() + static_cast<std::ptrdiff_t>(n * 8192),
                        image.begin() + static_cast<std::ptrdiff_t>((n + 1) * 8192)));
    }
}

// Sizes are 64 bits wide: a source of 4 GiB + 8192 bytes is no source of
// 8192 bytes cut to 32 bits. The file is sparse, so it takes no disk space.
TEST(Tovrik2zv, SourceBeyond4GiBExceedsTheAddressRange) {
    ScratchDir dir;
    WriteBytes(dir / "big.fls", {});
    std::error_code error;
    // The overload with an error code does not throw, so a file system that refuses such a size
    // skips the test instead of failing it.
    fs::resize_file(dir / "big.fls", (std::uintmax_t{1} << 32) + 8192, error);
    if (error) GTEST_SKIP() << "no sparse file of 4 GiB + 8192 bytes here: " << error.message();

    // From address 0, a size cut to 32 bits would be 8192 and pass both the multiple and the range
    // check, giving one block and a success line. Only the full size leads to the range message.
    const RunResult run = Tovrik2zv(dir, {"0", "big.fls", "out.zv"});
    EXPECT_EQ(run.Output, RangeRefused);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"big.fls"});
    // Compares the size alone, as reading the content back would take more than 4 GiB of memory.
    EXPECT_EQ(fs::file_size(dir / "big.fls"), (std::uintmax_t{1} << 32) + 8192);
}

}  // namespace
