// Both programs under faults made on purpose: file-size limits, full devices,
// permissions, names in the way, moves between file systems and cut inputs.
// Every failed run must print one "Error: " line (tovrik2zv's open and create
// messages are its fixed texts), exit with 1, publish no output and leave
// every input file byte for byte as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/blocks.h"
#include "tests/support/file_faults.h"
#include "tests/support/run_limited.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using namespace file_faults;

// Each case puts the limit in a different stage of building the image, so a failed write must be
// noticed in all of them. The limit applies to the run of the program, after the test has written
// its own input files.
TEST(FaultInjection, FileSizeLimitWhileWritingTheTemporaryImage) {
    struct Case {
        const char* Name;
        std::size_t Blocks;  // of 10000 bytes each
        // The third case gives an alignator at 0x40000 while the blocks start at 0x10000, so the
        // image grows to 0x40000 - 0x10000 = 0x30000 bytes.
        bool WithAlignator;  // then the image reaches to 0x30000 after the base
        std::uint64_t Limit;
    };
    // The number of blocks decides what crosses the limit. 20 blocks hold 200000 data bytes, so
    // the data itself passes 100000. 7 blocks hold only 70000, so it takes the fill to pass
    // 100000. With the alignator the image is 196608 bytes long and the limit of 150000 lies well
    // past the data.
    for (const Case& c : {Case{"inside the block data", 20, false, 100000},
                          Case{"inside the tail fill", 7, false, 100000},
                          Case{"inside the alignment fill", 7, true, 150000}}) {
        SCOPED_TRACE(c.Name);
        ScratchDir dir;
        const Contiguous blocks = ContiguousBlocks(0x10000, c.Blocks, 10000);
        WriteBytes(dir / "in.zv", blocks.File);
        std::vector<std::string> args{"in.zv"};
        if (c.WithAlignator) {
            WriteBytes(dir / "al.zv", Alignator(0x40000));
            args.push_back("al.zv");
        }
        const Untouched inputs({dir / "in.zv"});

        const RunResult run = Zv2tovrik(dir.Path(), args, FileSizeLimit(c.Limit));

        ExpectFailure(run, "Error: Stream write error.\n\n");
        // The unfinished tempdct3.tmp stays in the folder, but no file with an output name may
        // appear beside it.
        const std::vector<std::string> left =
            c.WithAlignator ? std::vector<std::string>{"al.zv", "in.zv", "tempdct3.tmp"}
                            : std::vector<std::string>{"in.zv", "tempdct3.tmp"};
        EXPECT_EQ(Listing(dir.Path()), left);
        // What reached the disk is the start of the image, no more than the limit.
        const Bytes kept = ReadBytes(dir / "tempdct3.tmp");
        // The expected image is built in full, as a run without a limit would make it, so that
        // whatever was kept can be compared with its start.
        const Bytes image = Image(blocks.Data, c.WithAlignator ? 0x30000 : 0);
        // This has to hold before the contents are compared. The exact length is left open,
        // because bytes still in a buffer when the write fails need not reach the file.
        ASSERT_LE(kept.size(), c.Limit);
        EXPECT_LT(kept.size(), image.size());
        EXPECT_EQ(kept, Prefix(image, kept.size()));
        inputs.Check();
    }
}

// The image of 65536 bytes cannot fit under a limit of 20000, so the destination can be created
// but not finished. Unlike tempdct3.tmp in the test above, nothing of the partial output may
// remain.
TEST(FaultInjection, FileSizeLimitWhileWritingTheDestination) {
    for (const bool earlierDestination : {false, true}) {
        SCOPED_TRACE(earlierDestination ? "over an earlier destination" : "a new destination");
        ScratchDir dir;
        WriteBytes(dir / "image.fls", Pattern(8 * 8192));
        if (earlierDestination) WriteBytes(dir / "out.zv", Bytes(100, 0x11));
        // An earlier destination counts as an input here: its 100 bytes must survive the failed
        // run just like the image.
        const Untouched inputs = earlierDestination ? Untouched({dir / "image.fls", dir / "out.zv"})
                                                    : Untouched({dir / "image.fls"});

        const RunResult run =
            Tovrik2zv(dir.Path(), {"270000", "image.fls", "out.zv"}, FileSizeLimit(20000));

        ExpectFailure(run, "Error: Cannot write destination file \"out.zv\".\n\n");
        // The incomplete block file is removed, never left as if it were one;
        // an earlier one stays as it was.
        if (earlierDestination) {
            // The exact listing also shows that no helper file under another name is left behind.
            EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"image.fls", "out.zv"}));
            EXPECT_EQ(ReadBytes(dir / "out.zv"), Bytes(100, 0x11));
        } else {
            EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"image.fls"});
        }
        inputs.Check();
    }
}

// /dev/full can be opened for writing, but every write to it fails for lack of space. The failure
// therefore comes after the open, when a clean-up that deletes the destination would hit a device
// or a link instead of a regular file.
TEST(FaultInjection, FullDeviceAsTheDestination) {
    // Recorded before any run, so that the last check can tell whether the device was changed
    // along the way.
    const fs::perms devicePermissions = fs::status("/dev/full").permissions();
    struct Case {
        const char* Name;
        std::string Destination;
        bool Unprivileged;  // then even a fault could not remove the system's /dev/full
    };
    for (const Case& c : {Case{"the system's /dev/full", "/dev/full", true},
                          Case{"a link to /dev/full", "out.zv", true},
                          Case{"a full device of its own", "full", false}}) {
        SCOPED_TRACE(c.Name);
        // Leaves out this case only; the others still run.
        if (c.Unprivileged && !CanRunUnprivileged()) continue;
        ScratchDir dir;
        // Two of the cases run without privileges, and they still have to work inside this folder.
        OpenToAll(dir.Path());
        WriteBytes(dir / "image.fls", Pattern(2 * 8192));
        std::vector<std::string> left{"image.fls"};
        if (c.Destination == "out.zv") {
            // The link is what a careless removal would delete, so it is expected in the final
            // listing as well.
            fs::create_symlink("/dev/full", dir / "out.zv");
            left.push_back("out.zv");
        } else if (c.Destination == "full") {
            // Only root makes device files; this one a fault would really remove.
            if (mknod((dir / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) continue;
            // The listing is compared in sorted order: \"full\" comes before \"image.fls\", while
            // \"out.zv\" above belongs after it.
            left.insert(left.begin(), "full");
        }
        const Untouched inputs({dir / "image.fls"});

        const RunResult run = Tovrik2zv(dir.Path(), {"270000", "image.fls", c.Destination},
                                        Unprivileged(c.Unprivileged));

        ExpectFailure(run, "Error: Cannot write destination file \"" + c.Destination + "\".\n\n");
        // A failed write must not make the program delete a device it was given.
        EXPECT_TRUE(fs::is_character_file(dir.Path() / c.Destination));
        EXPECT_EQ(Listing(dir.Path()), left);
        inputs.Check();
    }
    // Neither the runs nor the clean-up of the scratch folders touched the device.
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
    EXPECT_EQ(fs::status("/dev/full").permissions(), devicePermissions);
}

// The temporary image goes into the current folder, so a folder that takes no new files, or a
// folder already using the name, must stop the run before anything is written.
TEST(FaultInjection, TemporaryImageCannotBeCreated) {
    SKIP_UNLESS_PERMISSIONS_APPLY();
    struct Case {
        const char* Name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*Prepare)(const fs::path& folder);
        std::vector<std::string> Left;
    };
    const std::vector<Case> cases = {
        {"read-only current folder",
         [](const fs::path& folder) { fs::permissions(folder, ReadOnlyFolder); },
         {"in.zv"}},
        {"tempdct3.tmp is a folder",
         [](const fs::path& folder) { fs::create_directory(folder / "tempdct3.tmp"); },
         {"in.zv", "tempdct3.tmp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchDir dir;
        OpenToAll(dir.Path());
        WriteBytes(dir / "in.zv", ContiguousBlocks(0x10000, 2, 100).File);
        // The fault is set up after in.zv is written, since a read-only folder could refuse the
        // test's own file too.
        c.Prepare(dir.Path());
        const Untouched inputs({dir / "in.zv"});

        const RunResult run = Zv2tovrik(dir.Path(), {"in.zv"}, Unprivileged());

        ExpectFailure(run, "Error: Cannot create file tempdct3.tmp.\n\n");
        // For the second case this also shows that the folder named tempdct3.tmp was not removed
        // to make room.
        EXPECT_EQ(Listing(dir.Path()), c.Left);
        inputs.Check();
    }
}

TEST(FaultInjection, UnreadableInputOrAlignator) {
    SKIP_UNLESS_PERMISSIONS_APPLY();
    for (const bool alignatorUnreadable : {false, true}) {
        SCOPED_TRACE(alignatorUnreadable ? "unreadable alignator" : "unreadable input");
        ScratchDir dir;
        OpenToAll(dir.Path());
        const Contiguous blocks = ContiguousBlocks(0x10000, 2, 100);
        WriteBytes(dir / "in.zv", blocks.File);
        WriteBytes(dir / "al.zv", Alignator(0x30000));
        // Taken while both files can still be read; the next line removes all permissions from one
        // of them.
        const Untouched inputs({dir / "in.zv", dir / "al.zv"});
        fs::permissions(alignatorUnreadable ? dir / "al.zv" : dir / "in.zv", fs::perms::none);

        const RunResult run = Zv2tovrik(dir.Path(), {"in.zv", "al.zv"}, Unprivileged());

        // Both are opened before tempdct3.tmp is made: nothing is created.
        ExpectFailure(run, alignatorUnreadable ? "Error: Cannot open file al.zv.\n\n"
                                               : "Error: Cannot open file in.zv.\n\n");
        EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"al.zv", "in.zv"}));
        inputs.Check();
    }
}

// The sizes are an empty file, a single byte and one byte short of nine.
TEST(FaultInjection, AlignatorShorterThanNineBytes) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{8}}) {
        SCOPED_TRACE(size);
        ScratchDir dir;
        const Contiguous blocks = ContiguousBlocks(0x10000, 2, 100);
        WriteBytes(dir / "in.zv", blocks.File);
        WriteBytes(dir / "al.zv", Prefix(Alignator(0x30000), size));
        const Untouched inputs({dir / "in.zv", dir / "al.zv"});

        ExpectFailure(Zv2tovrik(dir.Path(), {"in.zv", "al.zv"}), "Error: Stream read error.\n\n");
        EXPECT_EQ(Listing(dir.Path()),
                  (std::vector<std::string>{"al.zv", "in.zv", "tempdct3.tmp"}));
        // The whole image, tail fill included, is already in tempdct3.tmp when the alignator turns
        // out to be too short. The alignator is thus opened before the temporary file is made, as
        // the test above shows, but its bytes are needed only after the blocks are written.
        EXPECT_EQ(ReadBytes(dir / "tempdct3.tmp"), Image(blocks.Data));
        inputs.Check();
    }
}

// The output is placed beside the input, in ro, while tempdct3.tmp is made in the current folder,
// which stays writable. The image is therefore complete and only the last step, the move, fails.
TEST(FaultInjection, OutputFolderRefusesWrites) {
    SKIP_UNLESS_PERMISSIONS_APPLY();
    const Contiguous blocks = ContiguousBlocks(0x10000, 2, 100);
    ScratchDir dir;
    OpenToAll(dir.Path());
    fs::create_directory(dir / "ro");
    WriteBytes(dir / "ro" / "in.zv", blocks.File);
    // Only after in.zv is in place, because the folder takes no new files from here on.
    fs::permissions(dir / "ro", ReadOnlyFolder);
    const Untouched inputs({dir / "ro" / "in.zv"});

    const RunResult run = Zv2tovrik(dir.Path(), {"ro/in.zv"}, Unprivileged());

    ExpectFailure(run,
                  "Error: Cannot move the image to ro/in_MCU_00010000.fls; it is kept in "
                  "tempdct3.tmp.\n\n");
    EXPECT_EQ(Listing(dir / "ro"), std::vector<std::string>{"in.zv"});
    // The message promises that the image is kept, so it must be there in full.
    EXPECT_EQ(ReadBytes(dir / "tempdct3.tmp"), Image(blocks.Data));
    inputs.Check();
}

TEST(FaultInjection, OutputNameTooLongForTheFileSystem) {
    const Contiguous blocks = ContiguousBlocks(0x10000, 2, 100);
    ScratchDir dir;
    // The input name of 250 characters fits the usual limit of 255 bytes for a file name. The
    // output name adds the 17 characters of \"_MCU_00010000.fls\" and reaches 267, so the move
    // fails although the input opens normally.
    const std::string input(250, 'a');
    WriteBytes(dir / input, blocks.File);
    const Untouched inputs({dir / input});

    const RunResult run = Zv2tovrik(dir.Path(), {input});

    ExpectFailure(run, "Error: Cannot move the image to " + input +
                           "_MCU_00010000.fls; it is kept in tempdct3.tmp.\n\n");
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{input, "tempdct3.tmp"}));
    EXPECT_EQ(ReadBytes(dir / "tempdct3.tmp"), Image(blocks.Data));
    inputs.Check();
}

// The destination's folder is either absent or closed to new files, so creation itself fails. The
// program must not make the missing folder either, which is why \"sub\" is listed only in the
// read-only case.
TEST(FaultInjection, DestinationFolderMissingOrReadOnly) {
    for (const bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only folder" : "missing folder");
        if (readOnly) {
            // The missing folder comes first in the loop and needs no permissions, so it has been
            // tested before a skip can happen here.
            SKIP_UNLESS_PERMISSIONS_APPLY();
        }
        ScratchDir dir;
        WriteBytes(dir / "image.fls", Pattern(8192));
        if (readOnly) {
            fs::create_directory(dir / "sub");
            fs::permissions(dir / "sub", ReadOnlyFolder);
        }
        const Untouched inputs({dir / "image.fls"});

        const RunResult run =
            Tovrik2zv(dir.Path(), {"270000", "image.fls", "sub/out.zv"}, Unprivileged(readOnly));

        ExpectFailure(run, "Cannot create destination file \"sub/out.zv\".\n\n");
        const std::vector<std::string> left = readOnly
                                                  ? std::vector<std::string>{"image.fls", "sub"}
                                                  : std::vector<std::string>{"image.fls"};
        EXPECT_EQ(Listing(dir.Path()), left);
        if (readOnly) {
            EXPECT_TRUE(Listing(dir / "sub").empty());
        }
        inputs.Check();
    }
}

// A plain rename on POSIX systems silently replaces an existing file, so a taken output name has
// to be refused explicitly.
TEST(FaultInjection, OutputNameExistsAsFileOrFolder) {
    const Contiguous blocks = ContiguousBlocks(0x10000, 2, 100);
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "a folder of the output name" : "a file of the output name");
        ScratchDir dir;
        WriteBytes(dir / "in.zv", blocks.File);
        const fs::path output = dir / "in_MCU_00010000.fls";
        fs::path earlier = output;
        if (folder) {
            fs::create_directory(output);
            // For a folder, the file to watch lies inside it, which shows that the folder was
            // neither emptied nor replaced.
            earlier = output / "keep";
        }
        WriteBytes(earlier, Bytes(7, 0x33));
        const Untouched inputs({dir / "in.zv", earlier});

        ExpectFailure(Zv2tovrik(dir.Path(), {"in.zv"}),
                      "Error: in_MCU_00010000.fls already exists; the image is kept in "
                      "tempdct3.tmp.\n\n");
        EXPECT_EQ(fs::is_directory(output), folder);
        EXPECT_EQ(ReadBytes(dir / "tempdct3.tmp"), Image(blocks.Data));
        inputs.Check();
    }
    {
        SCOPED_TRACE("a folder of tovrik2zv's destination name");
        ScratchDir dir;
        WriteBytes(dir / "image.fls", Pattern(8192));
        fs::create_directory(dir / "out.zv");
        WriteBytes(dir / "out.zv" / "keep", Bytes(7, 0x33));
        const Untouched inputs({dir / "image.fls", dir / "out.zv" / "keep"});

        ExpectFailure(Tovrik2zv(dir.Path(), {"270000", "image.fls", "out.zv"}),
                      "Cannot create destination file \"out.zv\".\n\n");
        EXPECT_EQ(Listing(dir / "out.zv"), std::vector<std::string>{"keep"});
        inputs.Check();
    }
}

// A rename cannot cross file systems, so the image has to be copied to its place and the temporary
// file removed afterwards. Both directions are tried, each with the output name free and taken.
TEST(FaultInjection, MoveOntoAnotherFileSystem) {
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    ScratchDir disk;
    ScratchDir memory("/dev/shm");
    if (!OnTwoFileSystems(disk.Path(), memory.Path()))
        GTEST_SKIP() << "/dev/shm and the temporary folder are one file system";

    // Large enough to take more than one round of the copy.
    const Contiguous blocks = ContiguousBlocks(0x200000, 20, 10000);
    for (const bool outputExists : {false, true}) {
        for (const bool fromMemory : {false, true}) {
            SCOPED_TRACE(std::string(fromMemory ? "from /dev/shm" : "onto /dev/shm") +
                         (outputExists ? ", output name taken" : ""));
            // The program runs in work, where tempdct3.tmp is made, while the input and hence the
            // output lie in inputs on the other file system.
            const fs::path work = (fromMemory ? memory : disk) / "work";
            const fs::path inputs = (fromMemory ? disk : memory) / "inputs";
            // The two scratch folders serve all four rounds, so the files of the round before must
            // go first. Otherwise a leftover output would turn a free name into a taken one.
            fs::remove_all(work);
            fs::remove_all(inputs);
            fs::create_directory(work);
            fs::create_directory(inputs);
            WriteBytes(inputs / "in.zv", blocks.File);
            const fs::path output = inputs / "in_MCU_00200000.fls";
            if (outputExists) WriteBytes(output, Bytes(5, 0x44));
            const Untouched untouched = outputExists ? Untouched({inputs / "in.zv", output})
                                                     : Untouched({inputs / "in.zv"});

            // The input is given by its full path, so the output name in the messages is a full
            // path too.
            const RunResult run = Zv2tovrik(work, {(inputs / "in.zv").string()});

            const Bytes image = Image(blocks.Data);
            if (outputExists) {
                ExpectFailure(run, "Error: " + output.string() +
                                       " already exists; the image is kept in tempdct3.tmp.\n\n");
                EXPECT_EQ(ReadBytes(work / "tempdct3.tmp"), image);
            } else {
                EXPECT_EQ(run.Output, "Output written to: " + output.string() + "\n\n");
                EXPECT_EQ(run.ExitCode, 0);
                // The copy must match the whole image, so a copy that stops after its first round
                // fails here.
                EXPECT_EQ(ReadBytes(output), image);
                EXPECT_TRUE(Listing(work).empty());  // tempdct3.tmp is gone
            }
            // The listing is the same in both outcomes: the output is either the new image or the
            // earlier file, and no partial copy may lie beside it.
            const std::vector<std::string> left{"in.zv", "in_MCU_00200000.fls"};
            EXPECT_EQ(Listing(inputs), left);
            untouched.Check();
        }
    }
}

// Tries every cut that leaves at least one byte and removes at least one, so each position in both
// headers and both data parts is covered.
TEST(FaultInjection, InputEndsInsideAHeaderOrItsData) {
    const Bytes first = Pattern(40, 1);
    const Bytes second = Pattern(30, 2);
    // Each block is a header of 9 bytes followed by its data, and 0x10000 + 40 = 0x10028 makes the
    // second block continue the first. The file has 9 + 40 + 9 + 30 = 88 bytes, so the cuts run
    // from 1 to 87.
    const Bytes file = BlockFile({{0x10000, first}, {0x10028, second}});
    // A cut after 9 + 40 = 49 bytes leaves exactly the first block. That is a complete file in
    // itself, so this one cut must succeed.
    const std::size_t boundary = 9 + first.size();
    for (std::size_t cut = 1; cut < file.size(); ++cut) {
        SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
        ScratchDir dir;
        WriteBytes(dir / "in.zv", Prefix(file, cut));
        const Untouched inputs({dir / "in.zv"});

        const RunResult run = Zv2tovrik(dir.Path(), {"in.zv"});

        if (cut == boundary) {
            EXPECT_EQ(run.Output, "Output written to: in_MCU_00010000.fls\n\n");
            EXPECT_EQ(run.ExitCode, 0);
            EXPECT_EQ(ReadBytes(dir / "in_MCU_00010000.fls"), Image(first));
        } else {
            ExpectFailure(run, "Error: Stream read error.\n\n");
            EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"in.zv", "tempdct3.tmp"}));
            // The blocks before the cut one are kept, without fill.
            EXPECT_EQ(ReadBytes(dir / "tempdct3.tmp"), cut > boundary ? first : Bytes{});
        }
        inputs.Check();
    }
}

}  // namespace
