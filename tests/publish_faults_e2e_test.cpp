// Every call the publishers make, made to fail at the call: opening the
// temporary file, the held file, the copy's target and the folders to sync,
// looking at the held file, emptying an earlier one, the moves, the
// removals and the syncs of a whole file system. Each failure is told by its
// message, exit status and reason, and leaves what it must: never a part of
// a file under a final name, an earlier file kept, no "Output written" but
// where the file is published.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/assertions.h"
#include "tests/support/blocks.h"
#include "tests/support/file_faults.h"
#include "tests/support/run_limited.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using namespace file_faults;

// Where a case runs, and what lies there before.
enum class Layout {
    // tovrik2zv over an earlier out.zv; zv2tovrik beside its input.
    Beside,
    // zv2tovrik beside its input, an earlier run's tempdct3.tmp left there.
    HeldFileLeft,
    // zv2tovrik in a folder on tmpfs, its input on the disk: the copy.
    Across,
};

// The file whose calls fail.
enum class Target {
    Temporary,       // tovrik2zv's temporary file
    HeldFile,        // tempdct3.tmp
    OutputFolder,    // the output's folder, by its own name
    InOutputFolder,  // the files in the output's folder (the input first)
    Input,           // image.fls or in.zv
    CurrentFolder,   // the current folder, and the files in it
};

// What a case leaves.
enum class Left {
    Published,         // the new file under its name, and no other file of the run
    PublishedAndHeld,  // the new file under its name, and still in tempdct3.tmp
    EarlierKept,       // the earlier out.zv, and no other file of the run
    ImageHeld,         // no output; the image whole in tempdct3.tmp
    Nothing,           // no output, no tempdct3.tmp
    EarlierHeldKept,   // no output; the earlier tempdct3.tmp as it was
    EmptyHeld,         // no output; tempdct3.tmp made, and empty
};

struct FaultCase {
    std::string Name;
    Program Which;
    Layout Where;
    std::string Calls;  // FAIL_CALL
    Target Path;
    int Skip;
    // Standard output; "@" stands for the output's name as the program
    // prints it.
    std::string Message;
    int ExitCode;
    // Standard error, "@" as above; nullopt when no reason is to be told.
    std::optional<std::string> Errors;
    Left What;
};

void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.Name;
}

const std::string ZvOutputWritten = "Output written to: @\n\n";
const std::string ZvKeptInHeld =
    "Error: Cannot move the image to @; it is kept in tempdct3.tmp.\n\n";
const std::string ZvCannotCreateHeld = "Error: Cannot create file tempdct3.tmp.\n\n";

std::vector<FaultCase> FaultCases() {
    std::vector<FaultCase> cases = {
        {"Tovrik2zvTemporaryFileCannotBeMade", Program::Tovrik2zv, Layout::Beside, "open",
         Target::Temporary, 0, "Cannot create destination file \"out.zv\".\n\n", 1,
         "tovrik2zv: out.zv: Input/output error\n", Left::EarlierKept},
        {"Tovrik2zvFolderOpensForItsSyncWithAccessDenied", Program::Tovrik2zv, Layout::Beside,
         "open-folder:EACCES", Target::OutputFolder, 0, "Output written to \"out.zv\".\n\n", 0, "",
         Left::Published},
        {"Zv2tovrikHeldFileCannotBeMade", Program::Zv2tovrik, Layout::Beside, "open",
         Target::HeldFile, 0, ZvCannotCreateHeld, 1,
         "zv2tovrik: tempdct3.tmp: Input/output error\n", Left::Nothing},
        // Not permitted (an immutable folder, a FUSE driver that refuses):
        // where to build the image instead is told.
        {"Zv2tovrikHeldFileCannotBeMadeNotPermitted", Program::Zv2tovrik, Layout::Beside,
         "open:EPERM", Target::HeldFile, 0, ZvCannotCreateHeld, 1,
         "zv2tovrik: tempdct3.tmp: Operation not permitted\n"
         "zv2tovrik: tempdct3.tmp: the image is built in the current folder first; cd to a "
         "folder you may write and give the input's path from there (the image still goes "
         "beside the input)\n",
         Left::Nothing},
        {"Zv2tovrikEarlierHeldFileCannotBeEmptied", Program::Zv2tovrik, Layout::HeldFileLeft,
         "ftruncate", Target::HeldFile, 0, ZvCannotCreateHeld, 1,
         "zv2tovrik: tempdct3.tmp: Input/output error\n", Left::EarlierHeldKept},
        {"Zv2tovrikEarlierHeldFileCannotBeLookedAt", Program::Zv2tovrik, Layout::HeldFileLeft,
         "fstat", Target::HeldFile, 0, ZvCannotCreateHeld, 1,
         "zv2tovrik: tempdct3.tmp: Input/output error\n", Left::EarlierHeldKept},
        // The held file's identity is checked before the move.
        {"Zv2tovrikHeldFileCannotBeLookedAtBeforeTheMove", Program::Zv2tovrik, Layout::Beside,
         "fstat", Target::HeldFile, 0, ZvKeptInHeld, 1, std::nullopt, Left::ImageHeld},
        {"Zv2tovrikFolderOpensForItsSyncWithAccessDenied", Program::Zv2tovrik, Layout::Beside,
         "open-folder:EACCES", Target::OutputFolder, 0, ZvOutputWritten, 0, "", Left::Published},
        // After a hard link, tempdct3.tmp that cannot be removed is a second
        // name of the published image; the next run takes none of its data.
        {"Zv2tovrikHeldNameCannotBeRemovedAfterTheLink", Program::Zv2tovrik, Layout::Beside,
         std::string(ZOLVANE_HAVE_RENAMEAT2 ? "renameat2:EINVAL," : "") + "unlink",
         Target::HeldFile, 0, ZvOutputWritten, 0, "", Left::PublishedAndHeld},
        // The copy onto another file system.
        {"Zv2tovrikCopyTargetCannotBeMade", Program::Zv2tovrik, Layout::Across, "open",
         Target::InOutputFolder, 1, ZvKeptInHeld, 1, "zv2tovrik: @: Input/output error\n",
         Left::ImageHeld},
        {"Zv2tovrikHeldFileCannotBeRemovedAfterTheCopy", Program::Zv2tovrik, Layout::Across,
         "unlink", Target::HeldFile, 0, ZvOutputWritten, 0, "", Left::PublishedAndHeld},
    };
    // The folder locks and the held file's lock on a file system without
    // locks (NFS without its lock service): the run that cannot lock fails
    // where it is, and the next run finds nothing of its own in the way.
    const std::string noLocks = "No locks available\n";
    const std::vector<FaultCase> locks = {
        {"Zv2tovrikFolderCannotBeLocked", Program::Zv2tovrik, Layout::Beside, "flock:ENOLCK",
         Target::OutputFolder, 0, ZvCannotCreateHeld, 1, "zv2tovrik: tempdct3.tmp: " + noLocks,
         Left::Nothing},
        // Made, then refused its lock: left empty, as a run that cannot
        // write it leaves it.
        {"Zv2tovrikNewHeldFileCannotBeLocked", Program::Zv2tovrik, Layout::Beside, "flock:ENOLCK",
         Target::HeldFile, 0, ZvCannotCreateHeld, 1, "zv2tovrik: tempdct3.tmp: " + noLocks,
         Left::EmptyHeld},
        {"Zv2tovrikEarlierHeldFileCannotBeLocked", Program::Zv2tovrik, Layout::HeldFileLeft,
         "flock:ENOLCK", Target::HeldFile, 0, ZvCannotCreateHeld, 1,
         "zv2tovrik: tempdct3.tmp: " + noLocks, Left::EarlierHeldKept},
        // The folder's lock, then tempdct3.tmp's, pass; the move's fails.
        {"Zv2tovrikFolderCannotBeLockedForTheMove", Program::Zv2tovrik, Layout::Beside,
         "flock:ENOLCK", Target::OutputFolder, 2, ZvKeptInHeld, 1, "zv2tovrik: @: " + noLocks,
         Left::ImageHeld},
        {"Zv2tovrikCopyFolderCannotBeLocked", Program::Zv2tovrik, Layout::Across, "flock:ENOLCK",
         Target::OutputFolder, 0, ZvKeptInHeld, 1, "zv2tovrik: @: " + noLocks, Left::ImageHeld},
        // The image is published; only the removal of tempdct3.tmp, under
        // the lock of its folder, is not made.
        {"Zv2tovrikHeldFolderCannotBeLockedAfterTheCopy", Program::Zv2tovrik, Layout::Across,
         "flock:ENOLCK", Target::CurrentFolder, 3, ZvOutputWritten, 0, "", Left::PublishedAndHeld},
    };
    cases.insert(cases.end(), locks.begin(), locks.end());
    // A sync that says the file takes none is refused for a regular file.
    for (const auto& [error, reason] :
         {std::pair{"EINVAL", "Invalid argument"}, std::pair{"ENOTSUP", "Operation not supported"},
          std::pair{"EROFS", "Read-only file system"}})
        cases.push_back({std::string("Tovrik2zvTemporaryFileSyncRefused") + error,
                         Program::Tovrik2zv, Layout::Beside, std::string("fsync:") + error,
                         Target::Temporary, 0,
                         "Error: Cannot write destination file \"out.zv\".\n\n", 1,
                         std::string("tovrik2zv: out.zv: ") + reason + "\n", Left::EarlierKept});
    // An input whose size cannot be had is never read.
    cases.push_back({"Tovrik2zvSourceCannotBeLookedAt", Program::Tovrik2zv, Layout::Beside, "fstat",
                     Target::Input, 0, "Cannot open source file \"image.fls\".\n\n", 1,
                     "tovrik2zv: image.fls: Input/output error\n", Left::EarlierKept});
    cases.push_back({"Zv2tovrikInputCannotBeLookedAt", Program::Zv2tovrik, Layout::Beside, "fstat",
                     Target::Input, 0, "Error: Cannot open file in.zv.\n\n", 1,
                     "zv2tovrik: in.zv: Input/output error\n", Left::Nothing});
    if (ZOLVANE_HAVE_RENAMEAT2)
        cases.push_back({"Zv2tovrikRenameFails", Program::Zv2tovrik, Layout::Beside, "renameat2",
                         Target::HeldFile, 0, ZvKeptInHeld, 1, "zv2tovrik: @: Input/output error\n",
                         Left::ImageHeld});
    // A folder that cannot be opened to be synced for any reason but a
    // permission is a failed write: its new name is not known to be on disk.
    // The file stays published.
    for (const auto& [error, reason] :
         {std::pair{"EMFILE", "Too many open files"}, std::pair{"EIO", "Input/output error"},
          std::pair{"ENOENT", "No such file or directory"}}) {
        cases.push_back({std::string("Tovrik2zvFolderCannotBeOpenedForItsSync") + error,
                         Program::Tovrik2zv, Layout::Beside, std::string("open-folder:") + error,
                         Target::OutputFolder, 0,
                         "Error: Cannot write destination file \"out.zv\".\n\n", 1,
                         std::string("tovrik2zv: out.zv: ") + reason + "\n", Left::Published});
        // Moved by a hard link, tempdct3.tmp keeps its name until the new
        // one is on disk.
        cases.push_back({std::string("Zv2tovrikFolderCannotBeOpenedForItsSync") + error,
                         Program::Zv2tovrik, Layout::Beside, std::string("open-folder:") + error,
                         Target::OutputFolder, 0, "Error: Stream write error.\n\n", 1,
                         std::string("zv2tovrik: @: ") + reason + "\n",
                         ZOLVANE_HAVE_RENAMEAT2 ? Left::Published : Left::PublishedAndHeld});
        // tempdct3.tmp stays until the copy's name is on disk.
        cases.push_back({std::string("Zv2tovrikCopyFolderCannotBeOpenedForItsSync") + error,
                         Program::Zv2tovrik, Layout::Across, std::string("open-folder:") + error,
                         Target::OutputFolder, 0, "Error: Stream write error.\n\n", 1,
                         std::string("zv2tovrik: @: ") + reason + "\n", Left::PublishedAndHeld});
    }
    return cases;
}

// What a case runs on, and what it must find.
struct Setting {
    fs::path Here;   // the current folder
    fs::path There;  // the output's folder
    std::vector<std::string> Args;
    std::string Output;  // the output's name as printed
    fs::path OutputFile;
    Bytes Expected;  // what the run makes
};

std::string Replaced(std::string text, const std::string& output) {
    for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, output);
    return text;
}

class PublishFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(PublishFaults, ToldAndLeftAsTheyMust) {
    const FaultCase& c = GetParam();
    SKIP_UNLESS_FAULTS_APPLY();
    ScratchDir disk;
    ScratchDir logs;
    std::optional<ScratchDir> memory;
    if (c.Where == Layout::Across) {
        if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
        memory.emplace("/dev/shm");
        if (!OnTwoFileSystems(disk.Path(), memory->Path()))
            GTEST_SKIP() << "/dev/shm and the temporary folder are one file system";
    }
    Setting s;
    if (c.Which == Program::Tovrik2zv) {
        const Bytes image = Pattern(3 * 8192, 6);
        WriteBytes(disk / "image.fls", image);
        WriteBytes(disk / "out.zv", OldContent);
        s = {disk.Path(), disk.Path(),     {"270000", "image.fls", "out.zv"},
             "out.zv",    disk / "out.zv", BlocksOf(image, 0x270000)};
    } else {
        const Contiguous blocks = ContiguousBlocks(0x10000, 3, 5000);
        WriteBytes(disk / "in.zv", blocks.File);
        if (c.Where == Layout::Across) {
            s = {memory->Path(),
                 disk.Path(),
                 {(disk / "in.zv").string()},
                 (disk / "in_MCU_00010000.fls").string(),
                 disk / "in_MCU_00010000.fls",
                 Image(blocks.Data)};
        } else {
            s = {disk.Path(),
                 disk.Path(),
                 {"in.zv"},
                 "in_MCU_00010000.fls",
                 disk / "in_MCU_00010000.fls",
                 Image(blocks.Data)};
        }
        if (c.Where == Layout::HeldFileLeft) WriteBytes(disk / "tempdct3.tmp", OldContent);
    }
    const std::string paths[] = {"/.tovrik2zv-",
                                 "/tempdct3.tmp",
                                 fs::canonical(s.There).string(),
                                 fs::canonical(s.There).string() + "/",
                                 c.Which == Program::Tovrik2zv ? "/image.fls" : "/in.zv",
                                 fs::canonical(s.Here).string()};
    ChildLimits limits =
        WithFault({c.Calls, paths[static_cast<int>(c.Path)], "EIO", c.Skip}, logs / "faults");
    limits.ErrorFile = logs / "stderr";

    const RunResult run = RunProgramLimited(PathOfProgram(c.Which), s.Args, s.Here, limits);

    EXPECT_TRUE(FaultWasHit(logs / "faults")) << "no call failed: nothing tested";
    ExpectNotKilled(run);
    ExpectFailure(run, Replaced(c.Message, s.Output), c.ExitCode);
    if (c.Errors) EXPECT_EQ(Text(ReadBytes(logs / "stderr")), Replaced(*c.Errors, s.Output));
    const fs::path held = s.Here / "tempdct3.tmp";
    std::vector<std::string> inputs = c.Which == Program::Tovrik2zv
                                          ? std::vector<std::string>{"image.fls", "out.zv"}
                                          : std::vector<std::string>{"in.zv"};
    switch (c.What) {
    case Left::Published:
    case Left::PublishedAndHeld:
        EXPECT_TRUE(SameBytes(ReadBytes(s.OutputFile), s.Expected));
        if (c.Which == Program::Zv2tovrik) inputs.push_back("in_MCU_00010000.fls");
        if (c.What == Left::PublishedAndHeld) EXPECT_TRUE(SameBytes(ReadBytes(held), s.Expected));
        break;
    case Left::EarlierKept:
        EXPECT_EQ(ReadBytes(s.OutputFile), OldContent);
        break;
    case Left::ImageHeld:
        EXPECT_FALSE(fs::exists(s.OutputFile));
        EXPECT_TRUE(SameBytes(ReadBytes(held), s.Expected));
        break;
    case Left::Nothing:
        EXPECT_FALSE(fs::exists(s.OutputFile));
        EXPECT_FALSE(fs::exists(held));
        break;
    case Left::EarlierHeldKept:
        EXPECT_FALSE(fs::exists(s.OutputFile));
        EXPECT_EQ(ReadBytes(held), OldContent);
        break;
    case Left::EmptyHeld:
        EXPECT_FALSE(fs::exists(s.OutputFile));
        EXPECT_EQ(ReadBytes(held), Bytes{});
        break;
    }
    // Only the names a case keeps on purpose, in the output's folder and
    // the current one.
    const bool heldStays = c.What == Left::ImageHeld || c.What == Left::EarlierHeldKept ||
                           c.What == Left::PublishedAndHeld || c.What == Left::EmptyHeld;
    if (heldStays && s.Here == s.There) inputs.push_back("tempdct3.tmp");
    std::sort(inputs.begin(), inputs.end());
    EXPECT_EQ(Listing(s.There), inputs);
    if (s.Here != s.There)
        EXPECT_EQ(Listing(s.Here), heldStays ? std::vector<std::string>{"tempdct3.tmp"}
                                             : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Calls, PublishFaults, testing::ValuesIn(FaultCases()),
                         [](const testing::TestParamInfo<FaultCase>& info) {
                             return info.param.Name;
                         });

// tempdct3.tmp left as a second name of the published image (its removal
// after the hard link failed): the next run in the folder makes its own
// tempdct3.tmp and the published image keeps every byte.
TEST(PublishFaultsNextRun, HeldNameLeftOnThePublishedImageIsNotWrittenThrough) {
    SKIP_UNLESS_FAULTS_APPLY();
    ScratchDir dir;
    ScratchDir logs;
    const Contiguous first = ContiguousBlocks(0x10000, 3, 5000);
    const Contiguous second = ContiguousBlocks(0x20000, 2, 4000, 9);
    WriteBytes(dir / "first.zv", first.File);
    WriteBytes(dir / "second.zv", second.File);
    const RunResult linked = Zv2tovrik(
        dir.Path(), {"first.zv"},
        WithFault({std::string(ZOLVANE_HAVE_RENAMEAT2 ? "renameat2:EINVAL," : "") + "unlink",
                   "/tempdct3.tmp"},
                  logs / "faults"));
    ASSERT_EQ(linked.ExitCode, 0) << linked.Output;
    struct stat info {};
    ASSERT_EQ(stat((dir / "tempdct3.tmp").c_str(), &info), 0);
    ASSERT_EQ(info.st_nlink, 2u) << "tempdct3.tmp is no second name of the image";

    const RunResult next = Zv2tovrik(dir.Path(), {"second.zv"});

    ExpectFailure(next, "Output written to: second_MCU_00020000.fls\n\n", 0);
    EXPECT_TRUE(SameBytes(ReadBytes(dir / "first_MCU_00010000.fls"), Image(first.Data)));
    EXPECT_TRUE(SameBytes(ReadBytes(dir / "second_MCU_00020000.fls"), Image(second.Data)));
    EXPECT_EQ(Listing(dir.Path()),
              (std::vector<std::string>{"first.zv", "first_MCU_00010000.fls", "second.zv",
                                        "second_MCU_00020000.fls"}));
}

// fstat of tempdct3.tmp made to fail at each of its calls in turn, during the
// copy onto another file system: each run either publishes the whole image,
// or fails with the image kept whole in tempdct3.tmp and nothing under the
// output name. A size that cannot be had is never taken for an empty image.
TEST(PublishFaultsEachCall, LookingAtTheHeldFileFailsDuringTheCopy) {
    SKIP_UNLESS_FAULTS_APPLY();
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    const Contiguous blocks = ContiguousBlocks(0x10000, 3, 5000);
    int failures = 0;
    for (int skip = 0;; ++skip) {
        SCOPED_TRACE("the fstat after " + std::to_string(skip) + " that pass");
        ASSERT_LT(skip, 20) << "the run never ends without a failing fstat";
        ScratchDir disk;
        ScratchDir memory("/dev/shm");
        ScratchDir logs;
        if (!OnTwoFileSystems(disk.Path(), memory.Path()))
            GTEST_SKIP() << "/dev/shm and the temporary folder are one file system";
        WriteBytes(disk / "in.zv", blocks.File);
        const fs::path output = disk / "in_MCU_00010000.fls";

        ChildLimits limits = WithFault({"fstat", "/tempdct3.tmp", "EIO", skip}, logs / "faults");
        limits.ErrorFile = logs / "stderr";

        const RunResult run = Zv2tovrik(memory.Path(), {(disk / "in.zv").string()}, limits);

        if (!FaultWasHit(logs / "faults")) {
            ExpectFailure(run, "Output written to: " + output.string() + "\n\n", 0);
            EXPECT_TRUE(SameBytes(ReadBytes(output), Image(blocks.Data)));
            break;
        }
        if (run.ExitCode == 0) {
            EXPECT_EQ(run.Output, "Output written to: " + output.string() + "\n\n");
            EXPECT_TRUE(SameBytes(ReadBytes(output), Image(blocks.Data)));
            continue;
        }
        ++failures;
        ExpectFailure(run, "Error: Cannot move the image to " + output.string() +
                               "; it is kept in tempdct3.tmp.\n\n");
        EXPECT_FALSE(fs::exists(output));
        EXPECT_TRUE(SameBytes(ReadBytes(memory / "tempdct3.tmp"), Image(blocks.Data)));
    }
    EXPECT_GE(failures, 2) << "neither the check before the move nor the copy's size failed";
}

// The copy onto another file system failing at its first write, and the
// removal of what it made failing too: whatever is left in the output's
// folder, it is no part of an image under the output's name.
TEST(PublishFaultsCopy, FailedCopyThatCannotBeRemovedLeavesNoPartOfTheImage) {
    SKIP_UNLESS_FAULTS_APPLY();
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    ScratchDir disk;
    ScratchDir memory("/dev/shm");
    ScratchDir logs;
    if (!OnTwoFileSystems(disk.Path(), memory.Path()))
        GTEST_SKIP() << "/dev/shm and the temporary folder are one file system";
    const Contiguous blocks = ContiguousBlocks(0x10000, 30, 5000);
    WriteBytes(disk / "in.zv", blocks.File);
    const fs::path output = disk / "in_MCU_00010000.fls";
    ChildLimits limits = WithFault(
        {"write-any,unlink", fs::canonical(disk.Path()).string() + "/", "ENOSPC"}, logs / "faults");
    limits.ErrorFile = logs / "stderr";

    const RunResult run = Zv2tovrik(memory.Path(), {(disk / "in.zv").string()}, limits);

    EXPECT_TRUE(FaultWasHit(logs / "faults")) << "no call failed: nothing tested";
    ExpectFailure(run, "Error: Cannot move the image to " + output.string() +
                           "; it is kept in tempdct3.tmp.\n\n");
    EXPECT_FALSE(fs::exists(output));
    EXPECT_TRUE(SameBytes(ReadBytes(memory / "tempdct3.tmp"), Image(blocks.Data)));
}

// syncfs of the file's own descriptor, which makes the new name durable in a
// folder the caller may write but not read (mode 0333), failing: a failed
// write like any other sync's. A build that syncs every file system there
// with sync() calls no syncfs, and the case skips.
TEST(PublishFaultsSyncfs, FailingSyncOfTheFileSystemIsAWriteFailure) {
    SKIP_UNLESS_FAULTS_APPLY();
    SKIP_UNLESS_PERMISSIONS_APPLY();
    const struct {
        Program Which;
        std::vector<std::string> Args;
        std::string Message;
        std::string Temporary;
    } cases[] = {
        {Program::Tovrik2zv,
         {"270000", "image.fls", "out.zv"},
         "Error: Cannot write destination file \"out.zv\".\n\n",
         "/.tovrik2zv-"},
        {Program::Zv2tovrik, {"in.zv"}, "Error: Stream write error.\n\n", "/tempdct3.tmp"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        ScratchDir logs;
        OpenToAll(logs.Path());
        WriteBytes(dir / "image.fls", Pattern(2 * 8192, 5));
        WriteBytes(dir / "in.zv", ContiguousBlocks(0x10000, 2, 100).File);
        fs::permissions(dir.Path(), fs::perms{0333});
        ChildLimits limits = WithFault({"syncfs", dir.Path().string()}, logs / "faults");
        limits.Unprivileged = true;

        const RunResult run = RunProgramLimited(PathOfProgram(c.Which), c.Args, dir.Path(), limits);

        fs::permissions(dir.Path(), fs::perms::owner_all);
        if (!FaultWasHit(logs / "faults"))
            GTEST_SKIP() << "no syncfs was made: this build makes the name durable in a folder it "
                            "cannot read some other way (sync())";
        ExpectFailure(run, c.Message);
    }
}

}  // namespace
