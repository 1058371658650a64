// zv2tovrik's move of the finished tempdct3.tmp to the image's name beside
// the input: never over a file or folder of that name, onto another file
// system by a copy, and on every refusal the image kept whole in
// tempdct3.tmp and nothing left under the output name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/assertions.h"
#include "tests/support/blocks.h"
#include "tests/support/file_faults.h"
#include "tests/support/run_limited.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using namespace file_faults;

// ---------------------------------------------------------------------------
// The output name in a folder that refuses it, too long, or taken.

TEST(Zv2tovrikMove, OutputFolderRefusesWrites) {
    SKIP_UNLESS_PERMISSIONS_APPLY();
    const Contiguous blocks = ContiguousBlocks(0x10000, 2, 100);
    ScratchDir dir;
    OpenToAll(dir.Path());
    fs::create_directory(dir / "ro");
    WriteBytes(dir / "ro" / "in.zv", blocks.File);
    fs::permissions(dir / "ro", ReadOnlyFolder);
    const Untouched inputs({dir / "ro" / "in.zv"});

    const RunResult run = Zv2tovrik(dir.Path(), {"ro/in.zv"}, Unprivileged());

    ExpectFailure(run,
                  "Error: Cannot move the image to ro/in_MCU_00010000.fls; it is kept in "
                  "tempdct3.tmp.\n\n");
    EXPECT_EQ(Listing(dir / "ro"), std::vector<std::string>{"in.zv"});
    EXPECT_EQ(ReadBytes(dir / "tempdct3.tmp"), Image(blocks.Data));
    inputs.Check();
}

TEST(Zv2tovrikMove, OutputNameTooLongForTheFileSystem) {
    const Contiguous blocks = ContiguousBlocks(0x10000, 2, 100);
    ScratchDir dir;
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

TEST(Zv2tovrikMove, OutputNameExistsAsFileOrFolder) {
    const Contiguous blocks = ContiguousBlocks(0x10000, 2, 100);
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "a folder of the output name" : "a file of the output name");
        ScratchDir dir;
        WriteBytes(dir / "in.zv", blocks.File);
        const fs::path output = dir / "in_MCU_00010000.fls";
        fs::path earlier = output;
        if (folder) {
            fs::create_directory(output);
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
}

// ---------------------------------------------------------------------------
// File systems that lack a way of moving: zv2tovrik moves by the next way it
// has, and publishes the image whole under one name, or keeps it in
// tempdct3.tmp when the output name is taken.

// Runs zv2tovrik with calls made to fail on tempdct3.tmp as such a file
// system fails them, to a free and to a taken output name.
void MovesUnder(const std::string& calls) {
    for (const bool taken : {false, true}) {
        SCOPED_TRACE(taken ? "the output name taken" : "a free output name");
        ScratchDir dir;
        ScratchDir logs;
        const Contiguous blocks = ContiguousBlocks(0x10000, 3, 5000);
        WriteBytes(dir / "in.zv", blocks.File);
        if (taken) WriteBytes(dir / "in_MCU_00010000.fls", OldContent);
        const Untouched inputs = taken ? Untouched({dir / "in.zv", dir / "in_MCU_00010000.fls"})
                                       : Untouched({dir / "in.zv"});

        const RunResult run =
            Zv2tovrik(dir.Path(), {"in.zv"}, WithFault({calls, "/tempdct3.tmp"}, logs / "log"));

        EXPECT_TRUE(FaultWasHit(logs / "log")) << "no call failed: nothing tested";
        ExpectNotKilled(run);
        if (taken) {
            ExpectFailure(run,
                          "Error: in_MCU_00010000.fls already exists; the image is kept in "
                          "tempdct3.tmp.\n\n");
            EXPECT_EQ(ReadBytes(dir / "tempdct3.tmp"), Image(blocks.Data));
        } else {
            EXPECT_EQ(run.Output, "Output written to: in_MCU_00010000.fls\n\n");
            EXPECT_EQ(run.ExitCode, 0);
            EXPECT_EQ(Listing(dir.Path()),
                      (std::vector<std::string>{"in.zv", "in_MCU_00010000.fls"}));
            EXPECT_EQ(ReadBytes(dir / "in_MCU_00010000.fls"), Image(blocks.Data));
            struct stat info {};
            ASSERT_EQ(stat((dir / "in_MCU_00010000.fls").c_str(), &info), 0);
            EXPECT_EQ(info.st_nlink, 1u);
        }
        inputs.Check();
    }
}

// No no-replace renames (renameat2 says EINVAL): a hard link.
TEST(Zv2tovrikMove, WithoutNoReplaceRenamesTheImageIsLinked) {
    SKIP_UNLESS_FAULTS_APPLY();
    if (!ZOLVANE_HAVE_RENAMEAT2)
        GTEST_SKIP() << "this build moves by hard link alone and never calls renameat2";
    MovesUnder("renameat2:EINVAL");
}

// No hard links either (EPERM, as FAT and some network file systems answer,
// ENOTSUP): a rename under the folder lock once the name is found free; or
// EXDEV across a mount of the one file system: a copy.
TEST(Zv2tovrikMove, WithoutHardLinksTheImageIsRenamedOrCopied) {
    SKIP_UNLESS_FAULTS_APPLY();
    for (const char* refusal : {"EPERM", "ENOTSUP", "EXDEV"}) {
        SCOPED_TRACE(refusal);
        MovesUnder(std::string(ZOLVANE_HAVE_RENAMEAT2 ? "renameat2:EINVAL," : "") +
                   "link:" + refusal);
    }
}

// A hard link that fails for another reason (a device error), or the rename
// that gives the name where there are no hard links, is a move that failed:
// the image stays in tempdct3.tmp, the reason is told.
TEST(Zv2tovrikMove, AMoveThatFailsKeepsTheImage) {
    SKIP_UNLESS_FAULTS_APPLY();
    const std::string noReplace = ZOLVANE_HAVE_RENAMEAT2 ? "renameat2:EINVAL," : "";
    for (const std::string& calls : {noReplace + "link:EIO", noReplace + "link:EPERM,rename:EIO"}) {
        SCOPED_TRACE(calls);
        ScratchDir dir;
        ScratchDir logs;
        const Contiguous blocks = ContiguousBlocks(0x10000, 3, 5000);
        WriteBytes(dir / "in.zv", blocks.File);
        ChildLimits limits = WithFault({calls, "/tempdct3.tmp"}, logs / "log");
        limits.ErrorFile = logs / "stderr";

        const RunResult run = Zv2tovrik(dir.Path(), {"in.zv"}, limits);

        EXPECT_TRUE(FaultWasHit(logs / "log")) << "no call failed: nothing tested";
        ExpectFailure(run,
                      "Error: Cannot move the image to in_MCU_00010000.fls; it is kept in "
                      "tempdct3.tmp.\n\n");
        EXPECT_EQ(Text(ReadBytes(logs / "stderr")),
                  "zv2tovrik: in_MCU_00010000.fls: Input/output error\n");
        EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"in.zv", "tempdct3.tmp"}));
        EXPECT_TRUE(SameBytes(ReadBytes(dir / "tempdct3.tmp"), Image(blocks.Data)));
    }
}

// The copy onto another file system into a folder the caller may not write:
// nothing is made there, the image stays, the reason is told.
TEST(Zv2tovrikMove, CopyIntoAFolderThatRefusesIt) {
    SKIP_UNLESS_PERMISSIONS_APPLY();
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    ScratchDir disk;
    ScratchDir memory("/dev/shm");
    if (!OnTwoFileSystems(disk.Path(), memory.Path()))
        GTEST_SKIP() << "/dev/shm and the temporary folder are one file system";
    ScratchDir logs;
    OpenToAll(disk.Path());
    OpenToAll(logs.Path());
    const Contiguous blocks = ContiguousBlocks(0x10000, 3, 5000);
    WriteBytes(memory / "in.zv", blocks.File);
    fs::permissions(memory.Path(), ReadOnlyFolder);
    const std::string input = (memory / "in.zv").string();
    const std::string output = (memory / "in_MCU_00010000.fls").string();
    ChildLimits limits = Unprivileged();
    limits.ErrorFile = logs / "stderr";

    const RunResult run = Zv2tovrik(disk.Path(), {input}, limits);

    fs::permissions(memory.Path(), fs::perms::owner_all);
    ExpectFailure(
        run, "Error: Cannot move the image to " + output + "; it is kept in tempdct3.tmp.\n\n");
    EXPECT_EQ(Text(ReadBytes(logs / "stderr")), "zv2tovrik: " + output + ": Permission denied\n");
    EXPECT_EQ(Listing(memory.Path()), std::vector<std::string>{"in.zv"});
    EXPECT_TRUE(SameBytes(ReadBytes(disk / "tempdct3.tmp"), Image(blocks.Data)));
}

// ---------------------------------------------------------------------------
// The move itself: renameat2 without replacing, or a hard link.

// The call that moves tempdct3.tmp to its name without replacing anything:
// renameat2 where the build has it, a hard link in the portable build.
#if ZOLVANE_HAVE_RENAMEAT2
constexpr const char* NoReplaceMove = "renameat2";
#else
constexpr const char* NoReplaceMove = "link";
#endif

// Another program renames its own file over tempdct3.tmp at the moment of the
// move, by each way of moving (renameat2, a hard link, a rename once the name
// is found free, as on FAT): the run publishes nothing rather than that
// file's bytes, which stay under tempdct3.tmp.
TEST(Zv2tovrikMove, TempImageNameTakenJustBeforeTheMove) {
    SKIP_UNLESS_FAULTS_APPLY();
    const std::string noRenameat2 = ZOLVANE_HAVE_RENAMEAT2 ? "renameat2:EINVAL," : "";
    const struct {
        const char* Way;
        std::string Calls;  // FAIL_CALL: the ways before it refused
        const char* At;     // the call at which the name is taken
    } ways[] = {
        {"the move without replacing", NoReplaceMove, NoReplaceMove},
        {"a hard link", noRenameat2 + "link", "link"},
        {"a rename once the name is free", noRenameat2 + "link:EPERM,rename", "rename"},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.Way);
        ScratchDir dir;
        ScratchDir logs;
        WriteBytes(dir / "in.zv", ContiguousBlocks(0x10000, 2, 100).File);
        const Bytes foreign = Pattern(3000, 8);
        WriteBytes(dir / "foreign.bin", foreign);
        const Untouched inputs({dir / "in.zv"});
        ChildLimits limits = WithFault({way.Calls, "/tempdct3.tmp", "EIO"}, logs / "log");
        limits.Environment.push_back("FAIL_REPLACE_WITH=" + (dir / "foreign.bin").string());
        limits.Environment.push_back(std::string("FAIL_REPLACE_AT=") + way.At);

        const RunResult run = Zv2tovrik(dir.Path(), {"in.zv"}, limits);

        EXPECT_FALSE(fs::exists(dir / "foreign.bin")) << "the name was never taken: nothing tested";
        ExpectNotKilled(run);
        ExpectFailure(run,
                      "Error: Cannot move the image to in_MCU_00010000.fls; it is kept in "
                      "tempdct3.tmp.\n\n");
        EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"in.zv", "tempdct3.tmp"}));
        EXPECT_EQ(ReadBytes(dir / "tempdct3.tmp"), foreign);
        inputs.Check();
    }
}

// Moved by a rename once the name is found free (no renames that never
// replace and no hard links, as on FAT) into a folder other than the current
// one, whose lock cannot be had (ENOLCK): nothing is published, the image
// stays whole in tempdct3.tmp, and the reason is told.
TEST(Zv2tovrikMove, RenameIntoAFolderThatCannotBeLocked) {
    SKIP_UNLESS_FAULTS_APPLY();
    ScratchDir dir;
    ScratchDir logs;
    fs::create_directory(dir / "sub");
    const Contiguous blocks = ContiguousBlocks(0x10000, 2, 100);
    WriteBytes(dir / "sub" / "in.zv", blocks.File);
    const std::string noRenameat2 = ZOLVANE_HAVE_RENAMEAT2 ? "renameat2:EINVAL," : "";
    // The locks of the current folder and of tempdct3.tmp as it is made, and
    // of the current folder for the move, pass; the target folder's fails.
    ChildLimits limits = WithFault(
        {noRenameat2 + "link:EPERM,flock:ENOLCK", fs::canonical(dir.Path()).string(), "EIO", 3},
        logs / "faults");
    limits.ErrorFile = logs / "stderr";

    const RunResult run = Zv2tovrik(dir.Path(), {"sub/in.zv"}, limits);

    EXPECT_TRUE(FaultWasHit(logs / "faults")) << "no call failed: nothing tested";
    ExpectNotKilled(run);
    ExpectFailure(run,
                  "Error: Cannot move the image to sub/in_MCU_00010000.fls; it is kept in "
                  "tempdct3.tmp.\n\n");
    EXPECT_EQ(Text(ReadBytes(logs / "stderr")),
              "zv2tovrik: sub/in_MCU_00010000.fls: No locks available\n");
    EXPECT_EQ(Listing(dir / "sub"), std::vector<std::string>{"in.zv"});
    EXPECT_TRUE(SameBytes(ReadBytes(dir / "tempdct3.tmp"), Image(blocks.Data)));
}

// A folder lock interrupted by a signal (EINTR) is tried again: the run
// publishes its image as if nothing had happened.
TEST(Zv2tovrikMove, InterruptedFolderLockIsTriedAgain) {
    SKIP_UNLESS_FAULTS_APPLY();
    ScratchDir dir;
    ScratchDir logs;
    const Contiguous blocks = ContiguousBlocks(0x10000, 2, 100);
    WriteBytes(dir / "in.zv", blocks.File);
    ChildLimits limits =
        WithFault({"flock", fs::canonical(dir.Path()).string(), "EINTR"}, logs / "faults");
    limits.Environment.push_back("FAIL_TIMES=1");

    const RunResult run = Zv2tovrik(dir.Path(), {"in.zv"}, limits);

    EXPECT_EQ(LinesIn(logs / "faults"), 1u) << "no lock was interrupted: nothing tested";
    ExpectNotKilled(run);
    ExpectFailure(run, "Output written to: in_MCU_00010000.fls\n\n", 0);
    EXPECT_TRUE(SameBytes(ReadBytes(dir / "in_MCU_00010000.fls"), Image(blocks.Data)));
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"in.zv", "in_MCU_00010000.fls"}));
}

// ---------------------------------------------------------------------------
// Onto another file system than the current folder's: the image is copied
// beside the input and tempdct3.tmp removed; with the output name taken the
// run is refused there too, and what went wrong in the copy leaves the whole
// image in tempdct3.tmp and no partial copy.

TEST(Zv2tovrikMove, OntoAnotherFileSystem) {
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
            const fs::path work = (fromMemory ? memory : disk) / "work";
            const fs::path inputs = (fromMemory ? disk : memory) / "inputs";
            fs::remove_all(work);
            fs::remove_all(inputs);
            fs::create_directory(work);
            fs::create_directory(inputs);
            WriteBytes(inputs / "in.zv", blocks.File);
            const fs::path output = inputs / "in_MCU_00200000.fls";
            if (outputExists) WriteBytes(output, Bytes(5, 0x44));
            const Untouched untouched = outputExists ? Untouched({inputs / "in.zv", output})
                                                     : Untouched({inputs / "in.zv"});

            const RunResult run = Zv2tovrik(work, {(inputs / "in.zv").string()});

            const Bytes image = Image(blocks.Data);
            if (outputExists) {
                ExpectFailure(run, "Error: " + output.string() +
                                       " already exists; the image is kept in tempdct3.tmp.\n\n");
                EXPECT_EQ(ReadBytes(work / "tempdct3.tmp"), image);
            } else {
                EXPECT_EQ(run.Output, "Output written to: " + output.string() + "\n\n");
                EXPECT_EQ(run.ExitCode, 0);
                EXPECT_EQ(ReadBytes(output), image);
                EXPECT_TRUE(Listing(work).empty());  // tempdct3.tmp is gone
            }
            const std::vector<std::string> left{"in.zv", "in_MCU_00200000.fls"};
            EXPECT_EQ(Listing(inputs), left);
            untouched.Check();
        }
    }
}

// An output name taken on the other file system is refused before anything
// is copied: no write of a copy is ever made (each would fail).
TEST(Zv2tovrikMove, OutputNameTakenOnAnotherFileSystemIsRefusedBeforeTheCopy) {
    SKIP_UNLESS_FAULTS_APPLY();
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    ScratchDir disk;
    ScratchDir memory("/dev/shm");
    if (!OnTwoFileSystems(disk.Path(), memory.Path()))
        GTEST_SKIP() << "/dev/shm and the temporary folder are one file system";
    ScratchDir logs;
    const Contiguous blocks = ContiguousBlocks(0x10000, 3, 5000);
    WriteBytes(memory / "in.zv", blocks.File);
    WriteBytes(memory / "in_MCU_00010000.fls", OldContent);
    const Untouched untouched({memory / "in.zv", memory / "in_MCU_00010000.fls"});
    const std::string output = (memory / "in_MCU_00010000.fls").string();

    const RunResult run = Zv2tovrik(disk.Path(), {(memory / "in.zv").string()},
                                    WithFault({"write-any", "/.zv2tovrik-", "EIO"}, logs / "log"));

    EXPECT_FALSE(FaultWasHit(logs / "log")) << "the image was copied before the refusal";
    ExpectFailure(run,
                  "Error: " + output + " already exists; the image is kept in tempdct3.tmp.\n\n");
    EXPECT_EQ(Listing(memory.Path()), (std::vector<std::string>{"in.zv", "in_MCU_00010000.fls"}));
    EXPECT_EQ(ReadBytes(disk / "tempdct3.tmp"), Image(blocks.Data));
    untouched.Check();
}

// A file system that has no room for the copy.
TEST(Zv2tovrikMove, CopyOntoAFullFileSystemKeepsTheImage) {
    ScratchDir work;
    ScratchDir parent;
    const fs::path small = parent / "small";
    fs::create_directory(small);
    const SmallFileSystem device(small, "size=128k");
    if (!device.Mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs (needs root in its own mount space): "
                     << device.Error();
    struct stat workInfo {};
    struct stat smallInfo {};
    struct statvfs smallSpace {};
    ASSERT_EQ(stat(work.Path().c_str(), &workInfo), 0);
    ASSERT_EQ(stat(small.c_str(), &smallInfo), 0);
    ASSERT_EQ(statvfs(small.c_str(), &smallSpace), 0);
    if (workInfo.st_dev == smallInfo.st_dev)
        GTEST_SKIP() << "the small file system is the one of the current folder";
    if (smallSpace.f_blocks * smallSpace.f_frsize > 256 * 1024)
        GTEST_SKIP() << "the mounted file system is not the small one asked for";

    // A small block file whose image (0x110000 bytes) is far larger than the room.
    const TestBlock low{0x10000, Pattern(100, 1)};
    const TestBlock high{0x110000, Pattern(100, 2)};
    WriteBytes(small / "in.zv", BlockFile({low, high}));
    Bytes image(0x110000, 0xFF);
    std::fill(image.begin(), image.begin() + 0x100064, 0x00);
    std::copy(low.Data.begin(), low.Data.end(), image.begin());
    std::copy(high.Data.begin(), high.Data.end(), image.begin() + 0x100000);
    const Untouched inputs({small / "in.zv"});
    const std::string output = (small / "in_MCU_00010000.fls").string();

    const RunResult run = Zv2tovrik(work.Path(), {(small / "in.zv").string()}, Guarded());

    ExpectNotKilled(run);
    ExpectFailure(
        run, "Error: Cannot move the image to " + output + "; it is kept in tempdct3.tmp.\n\n");
    EXPECT_EQ(Listing(small), std::vector<std::string>{"in.zv"});  // the partial copy is gone
    EXPECT_EQ(ReadBytes(work / "tempdct3.tmp"), image);
    inputs.Check();
}

// The copy onto another file system fails: the partial copy is removed, the
// image stays in tempdct3.tmp and the system's reason follows the message,
// or no reason where no call failed (the image shrank while it was copied:
// a read ended before its size). A file another program renamed over
// tempdct3.tmp meanwhile is not the run's to remove.
TEST(Zv2tovrikMove, SystemCallFaultsWhileCopyingOntoAnotherFileSystem) {
    SKIP_UNLESS_FAULTS_APPLY();
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    ScratchDir disk;
    ScratchDir memory("/dev/shm");
    if (!OnTwoFileSystems(disk.Path(), memory.Path()))
        GTEST_SKIP() << "/dev/shm and the temporary folder are one file system";

    // More than one 1 MiB piece of copy.
    const Contiguous blocks = ContiguousBlocks(0x200000, 200, 10000);
    const Bytes image = Image(blocks.Data);
    const Bytes foreign = Pattern(3000, 8);
    const fs::path inputs = memory / "inputs";
    const fs::path work = disk / "work";
    const std::string output = (inputs / "in_MCU_00200000.fls").string();
    const std::string ioError = "zv2tovrik: " + output + ": Input/output error\n";
    const struct {
        const char* Name;
        Fault Injected;
        std::string Also;    // a further variable for the fault library
        std::string Errors;  // on standard error
        Bytes Kept;          // in tempdct3.tmp
        bool Published;
    } rows[] = {
        {"first write of the copy, disk full",
         {"write-any", "/.zv2tovrik-", "ENOSPC"},
         "",
         "zv2tovrik: " + output + ": No space left on device\n",
         image,
         false},
        {"a later write of the copy",
         {"write-any", "/.zv2tovrik-", "EIO", 1},
         "",
         ioError,
         image,
         false},
        {"fsync of the copy",
         {"fsync,fdatasync", "/.zv2tovrik-", "EIO"},
         "",
         ioError,
         image,
         false},
        {"close of the copy", {"close-any", "/.zv2tovrik-", "EIO"}, "", ioError, image, false},
        {"read of tempdct3.tmp for the copy",
         {"read-any", "/tempdct3.tmp", "EIO"},
         "",
         ioError,
         image,
         false},
        {"tempdct3.tmp cut to 100 bytes while copied",
         {"read-any", "/tempdct3.tmp"},
         "FAIL_SHRINK=100",
         "",
         Prefix(image, 100),
         false},
        {"another file renamed over tempdct3.tmp while copied",
         {"read-any", "/tempdct3.tmp"},
         "FAIL_REPLACE_WITH=" + (disk / "foreign.bin").string(),
         "",
         foreign,
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        fs::remove_all(work);
        fs::remove_all(inputs);
        fs::create_directory(work);
        fs::create_directory(inputs);
        WriteBytes(inputs / "in.zv", blocks.File);
        WriteBytes(disk / "foreign.bin", foreign);
        ScratchDir logs;
        const Untouched untouched({inputs / "in.zv"});
        ChildLimits limits = WithFault(row.Injected, logs / "log");
        if (!row.Also.empty()) limits.Environment.push_back(row.Also);
        limits.ErrorFile = logs / "stderr";

        const RunResult run = Zv2tovrik(work, {(inputs / "in.zv").string()}, limits);

        EXPECT_TRUE(FaultWasHit(logs / "log")) << "the fault was never hit: the row tests nothing";
        ExpectNotKilled(run);
        EXPECT_EQ(Text(ReadBytes(logs / "stderr")), row.Errors);
        if (row.Published) {
            EXPECT_EQ(run.Output, "Output written to: " + output + "\n\n");
            EXPECT_EQ(run.ExitCode, 0);
            EXPECT_EQ(Listing(inputs), (std::vector<std::string>{"in.zv", "in_MCU_00200000.fls"}));
            EXPECT_TRUE(SameBytes(ReadBytes(output), image)) << "not the run's own image";
        } else {
            ExpectFailure(run, "Error: Cannot move the image to " + output +
                                   "; it is kept in tempdct3.tmp.\n\n");
            EXPECT_EQ(Listing(inputs), std::vector<std::string>{"in.zv"});
        }
        EXPECT_EQ(Listing(work), std::vector<std::string>{"tempdct3.tmp"});
        if (fs::exists(work / "tempdct3.tmp")) {
            EXPECT_TRUE(SameBytes(ReadBytes(work / "tempdct3.tmp"), row.Kept));
        }
        untouched.Check();
    }
}

// An interrupting signal while the image is copied onto another file system:
// the copy lies under a hidden temporary name beside the output name, never
// under the output name, and the signal removes it; the whole image stays in
// tempdct3.tmp and the run ends by the signal.
TEST(Zv2tovrikMove, SignalWhileCopyingLeavesNothingBesideTheInput) {
    SKIP_UNLESS_FAULTS_APPLY();
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    ScratchDir disk;
    ScratchDir memory("/dev/shm");
    if (!OnTwoFileSystems(disk.Path(), memory.Path()))
        GTEST_SKIP() << "/dev/shm and the temporary folder are one file system";
    // More than one 1 MiB piece of copy: the run is held in its second write.
    const Contiguous blocks = ContiguousBlocks(0x200000, 200, 10000);
    WriteBytes(memory / "in.zv", blocks.File);
    ScratchDir logs;
    const Untouched untouched({memory / "in.zv"});
    bool held = false;
    std::vector<std::string> whileHeld;

    const RunResult run = RunProgramWhile(
        ZV2TOVRIK_PATH, {(memory / "in.zv").string()}, disk.Path(),
        WithFault({"write-any", "/.zv2tovrik-", "STALL", 1}, logs / "log"), [&](int processId) {
            for (int wait = 0; wait < 1000 && !held; ++wait) {
                held = FaultWasHit(logs / "log");
                if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            whileHeld = Listing(memory.Path());
            kill(processId, SIGINT);
        });

    ASSERT_TRUE(held) << "the run never reached its second write of the copy";
    ASSERT_EQ(whileHeld.size(), 2u);
    EXPECT_EQ(whileHeld[0].rfind(".zv2tovrik-", 0), 0u) << whileHeld[0];
    EXPECT_EQ(whileHeld[1], "in.zv");
    EXPECT_TRUE(EndedBySignal(run, SIGINT)) << run.ExitCode;
    EXPECT_EQ(run.Output, "");
    EXPECT_EQ(Listing(memory.Path()), std::vector<std::string>{"in.zv"});
    EXPECT_TRUE(SameBytes(ReadBytes(disk / "tempdct3.tmp"), Image(blocks.Data)));
    untouched.Check();
}

}  // namespace
