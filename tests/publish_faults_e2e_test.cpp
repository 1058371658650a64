// Publishing under the system calls' rarer answers, made for real at the
// call: writes that store only part of what they were given, a hard link the
// file system refuses, owners and modes that cannot be given, a rename that
// fails at the very end, a name an earlier run left behind, and the longest
// link chains and socket names the system takes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/blocks.h"
#include "tests/support/file_faults.h"
#include "tests/support/run_limited.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using namespace file_faults;

const Bytes OldContent = {'o', 'l', 'd', ' ', 'b', 'l', 'o', 'c', 'k', 's'};
// 2 MiB of image: tovrik2zv writes it in two gathered writes of 128 blocks.
const Bytes SourceImage = Pattern(256 * 8192, 6);

std::string Written(const std::string& name) {
    return "Output written to \"" + name + "\".\n\n";
}

// The lines a log file holds.
std::size_t LinesIn(const fs::path& log) {
    if (!fs::exists(log)) return 0;
    const Bytes bytes = ReadBytes(log);
    return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
}

// What a run printed on standard error, through a file.
std::string ErrorsOf(const fs::path& file) {
    const Bytes bytes = ReadBytes(file);
    return {bytes.begin(), bytes.end()};
}

// ---------------------------------------------------------------------------
// A write may store less than it was given; the rest follows from where it
// stopped, inside a block's header or data, and the file is whole.

TEST(PartialWrites, EveryWriteStoringHalfStillGivesTheWholeFile) {
    SKIP_UNLESS_FAULTS_APPLY();
    const Contiguous blocks = ContiguousBlocks(0x10000, 150, 10001);
    const struct {
        const char* Name;
        Program Which;
        std::vector<std::string> Args;
        std::string Path;  // the file whose writes come up short
        std::string Output;
        std::string Result;  // the file then holding...
        Bytes Expected;      // ...these bytes
    } cases[] = {
        {"tovrik2zv's temporary file",
         Program::Tovrik2zv,
         {"270000", "image.fls", "out.zv"},
         "/.tovrik2zv-",
         Written("out.zv"),
         "out.zv",
         BlocksOf(SourceImage, 0x270000)},
        {"zv2tovrik's temporary image",
         Program::Zv2tovrik,
         {"in.zv"},
         "/tempdct3.tmp",
         "Output written to: in_MCU_00010000.fls\n\n",
         "in_MCU_00010000.fls",
         Image(blocks.Data)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchDir dir;
        ScratchDir logs;
        WriteBytes(dir / "image.fls", SourceImage);
        WriteBytes(dir / "in.zv", blocks.File);

        const RunResult run =
            RunProgramLimited(PathOfProgram(c.Which), c.Args, dir.Path(),
                              WithFault({"write-any", c.Path, "SHORT"}, logs / "log"));

        // Each gathered write comes back short at least once more than it
        // would have been made.
        EXPECT_GT(LinesIn(logs / "log"), 2u) << "the writes were never cut: nothing tested";
        ExpectNotKilled(run);
        EXPECT_EQ(run.Output, c.Output);
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_TRUE(ReadBytes(dir / c.Result) == c.Expected) << "the file is not whole";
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
TEST(MoveWithoutNoReplaceRenames, TheImageIsLinkedAndTheTemporaryNameRemoved) {
    SKIP_UNLESS_FAULTS_APPLY();
    if (!ZOLVANE_HAVE_RENAMEAT2)
        GTEST_SKIP() << "this build moves by hard link alone and never calls renameat2";
    MovesUnder("renameat2:EINVAL");
}

// No hard links either (EPERM, as FAT and some network file systems answer):
// a copy within the one file system.
TEST(MoveWithoutHardLinks, TheImageIsCopiedAndTheTemporaryNameRemoved) {
    SKIP_UNLESS_FAULTS_APPLY();
    MovesUnder(ZOLVANE_HAVE_RENAMEAT2 ? "renameat2:EINVAL,link:EPERM" : "link:EPERM");
}

// ---------------------------------------------------------------------------
// The new block file takes over the earlier one's owner and mode. A system
// that lets no owner be given (EPERM, EINVAL) leaves the caller's; any other
// failure refuses the destination before a block is written, with its
// reason, and leaves the earlier file and the folder as they were.

TEST(TakeOverOwnerAndMode, RefusedOwnersAreTheCallersOtherFailuresRefuse) {
    SKIP_UNLESS_FAULTS_APPLY();
    const struct {
        const char* Name;
        std::string Calls;
        bool Published;
        std::string Errors;
    } cases[] = {
        {"no owner may be given", "fchown:EPERM", true, ""},
        {"the file system takes no owner", "fchown:EINVAL", true, ""},
        {"giving the owner fails", "fchown:EIO", false, "tovrik2zv: out.zv: Input/output error\n"},
        {"giving the mode fails", "fchmod:EIO", false, "tovrik2zv: out.zv: Input/output error\n"},
        {"giving the mode is refused", "fchmod:EPERM", false,
         "tovrik2zv: out.zv: Operation not permitted\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchDir dir;
        ScratchDir logs;
        WriteBytes(dir / "image.fls", SourceImage);
        WriteBytes(dir / "out.zv", OldContent);
        fs::permissions(dir / "out.zv", fs::perms{0640});
        const std::vector<std::string> before = Listing(dir.Path());
        ChildLimits limits = WithFault({c.Calls, "/.tovrik2zv-"}, logs / "log");
        limits.ErrorFile = logs / "stderr";

        const RunResult run = Tovrik2zv(dir.Path(), {"270000", "image.fls", "out.zv"}, limits);

        EXPECT_TRUE(FaultWasHit(logs / "log")) << "the call never failed: nothing tested";
        ExpectNotKilled(run);
        EXPECT_EQ(ErrorsOf(logs / "stderr"), c.Errors);
        EXPECT_EQ(Listing(dir.Path()), before);
        if (c.Published) {
            EXPECT_EQ(run.Output, Written("out.zv"));
            EXPECT_EQ(run.ExitCode, 0);
            EXPECT_TRUE(ReadBytes(dir / "out.zv") == BlocksOf(SourceImage, 0x270000));
            EXPECT_EQ(fs::status(dir / "out.zv").permissions(), fs::perms{0640});
        } else {
            ExpectFailure(run, "Cannot create destination file \"out.zv\".\n\n");
            EXPECT_EQ(ReadBytes(dir / "out.zv"), OldContent);
        }
    }
}

// ---------------------------------------------------------------------------
// The last step fails: the finished file cannot take the destination's
// place. The temporary file goes, the earlier file stays, the reason is told.

TEST(FinishedFileCannotTakeItsPlace, TheEarlierFileStaysAndNothingIsLeft) {
    SKIP_UNLESS_FAULTS_APPLY();
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "over an earlier file" : "a new name");
        ScratchDir dir;
        ScratchDir logs;
        WriteBytes(dir / "image.fls", SourceImage);
        if (earlier) WriteBytes(dir / "out.zv", OldContent);
        const std::vector<std::string> before = Listing(dir.Path());
        ChildLimits limits = WithFault({"rename", "/.tovrik2zv-"}, logs / "log");
        limits.ErrorFile = logs / "stderr";

        const RunResult run = Tovrik2zv(dir.Path(), {"270000", "image.fls", "out.zv"}, limits);

        EXPECT_TRUE(FaultWasHit(logs / "log")) << "rename never failed: nothing tested";
        ExpectNotKilled(run);
        ExpectFailure(run, "Error: Cannot write destination file \"out.zv\".\n\n");
        EXPECT_EQ(ErrorsOf(logs / "stderr"), "tovrik2zv: out.zv: Input/output error\n");
        EXPECT_EQ(Listing(dir.Path()), before);
        if (earlier) EXPECT_EQ(ReadBytes(dir / "out.zv"), OldContent);
    }
}

// ---------------------------------------------------------------------------
// An earlier run with the same process id left its temporary file: the name
// is not taken over, the next one is tried, and the stale file stays.

TEST(StaleTemporaryFile, ANameLeftBehindIsPassedOver) {
    SKIP_UNLESS_FAULTS_APPLY();
    ScratchDir dir;
    ScratchDir logs;
    WriteBytes(dir / "image.fls", SourceImage);
    ChildLimits limits = WithFault({"", "/never-matched"}, logs / "log");
    limits.Environment.push_back("FAIL_PLANT=.tovrik2zv-%p-0.tmp");

    const RunResult run = Tovrik2zv(dir.Path(), {"270000", "image.fls", "out.zv"}, limits);

    ExpectNotKilled(run);
    EXPECT_EQ(run.Output, Written("out.zv"));
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_TRUE(ReadBytes(dir / "out.zv") == BlocksOf(SourceImage, 0x270000));
    // The run's own temporary name is gone; the stale one, empty, stays.
    const std::vector<std::string> left = Listing(dir.Path());
    ASSERT_EQ(left.size(), 3u) << "the stale file was not made or not left alone";
    EXPECT_TRUE(left[0].starts_with(".tovrik2zv-") && left[0].ends_with("-0.tmp")) << left[0];
    EXPECT_EQ(fs::file_size(dir / left[0]), 0u);
    EXPECT_EQ((std::vector<std::string>{left[1], left[2]}),
              (std::vector<std::string>{"image.fls", "out.zv"}));
}

// ---------------------------------------------------------------------------
// A socket as the destination: its name must fit sockaddr_un's path with its
// terminating zero. The longest that fits is written to; one byte longer is
// refused, never cut or run past the end of the address.

TEST(SocketDestination, TheLongestNameThatFitsIsWrittenOneMoreIsRefused) {
    constexpr std::size_t PathRoom = sizeof(sockaddr_un{}.sun_path);
    for (const std::size_t length : {PathRoom - 1, PathRoom}) {
        SCOPED_TRACE(length);
        ScratchDir dir;
        WriteBytes(dir / "image.fls", Pattern(2 * 8192, 1));
        // Named relative to the folder the run starts in, as the run names it.
        const std::string name = std::string(length - 5, 's') + ".sock";
        SocketReceiver receiver(dir.Path(), name);
        if (!receiver.Error().empty())
            GTEST_SKIP() << "a socket of " << length
                         << " bytes of name cannot be made here: " << receiver.Error();

        const RunResult run = Tovrik2zv(dir.Path(), {"270000", "image.fls", name}, Guarded());

        const Bytes& received = receiver.Received();
        ExpectNotKilled(run);
        if (length < PathRoom) {
            EXPECT_EQ(run.Output, Written(name));
            EXPECT_EQ(run.ExitCode, 0);
            EXPECT_EQ(received, BlocksOf(Pattern(2 * 8192, 1), 0x270000));
        } else {
            ExpectFailure(run, "Cannot create destination file \"" + name + "\".\n\n");
            EXPECT_TRUE(received.empty());
        }
    }
}

}  // namespace
