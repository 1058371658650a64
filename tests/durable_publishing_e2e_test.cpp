// Published means on disk: both converters sync the finished file before its
// name is given out and the folder after, and a sync that fails is a write
// failure. The syncs are made to fail for real, at the call, with the fault
// library; power cuts are made on LazyFS, which drops what was not synced.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/assertions.h"
#include "tests/support/blocks.h"
#include "tests/support/file_faults.h"
#include "tests/support/lazy_fs.h"
#include "tests/support/loop_device.h"
#include "tests/support/run_limited.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using namespace file_faults;

const Bytes OldContent = {'o', 'l', 'd', '\n'};

// A failed sync, of the file or of its folder, told by the program.
struct SyncCase {
    const char* Name;
    Program Which;
    // The fault, its path a part of the name of the file or the folder
    // synced; the folder's path is the canonical scratch folder's, which
    // ".folder" in Path stands for.
    Fault Injected;
    std::string Message;
    // The reason on standard error.
    std::string Reason;
    // The new file lies under its name after the run (the folder sync
    // failed after the rename); otherwise the earlier one stays.
    bool Published;
};

std::string Expand(std::string text, const fs::path& folder) {
    const std::string marker = ".folder";
    const std::size_t at = text.find(marker);
    if (at != std::string::npos) text.replace(at, marker.size(), folder.string());
    return text;
}

TEST(DurablePublishing, FailedSyncIsAWriteFailure) {
    SKIP_UNLESS_FAULTS_APPLY();
    const Bytes image = Pattern(3 * 8192, 9);
    const Contiguous blocks = ContiguousBlocks(0x10000, 3, 8192);
    const std::string cannotWrite = "Error: Cannot write destination file \"out.zv\".\n\n";
    const std::string streamWrite = "Error: Stream write error.\n\n";
    const SyncCase cases[] = {
        {"tovrik2zv: the temporary file's sync",
         Program::Tovrik2zv,
         {"fsync,fdatasync", "/.tovrik2zv-", "EIO"},
         cannotWrite,
         "tovrik2zv: out.zv: Input/output error\n",
         false},
        // The first sync in the folder is the file's, the second the folder's.
        {"tovrik2zv: the folder's sync after the rename",
         Program::Tovrik2zv,
         {"fsync,fdatasync", ".folder", "EIO", 1},
         cannotWrite,
         "tovrik2zv: out.zv: Input/output error\n",
         true},
        {"zv2tovrik: the image's sync before the move",
         Program::Zv2tovrik,
         {"fsync,fdatasync", "/tempdct3.tmp", "EIO"},
         streamWrite,
         "zv2tovrik: tempdct3.tmp: Input/output error\n",
         false},
        {"zv2tovrik: the folder's sync after the move",
         Program::Zv2tovrik,
         {"fsync,fdatasync", ".folder", "EIO", 1},
         streamWrite,
         "zv2tovrik: in_MCU_00010000.fls: Input/output error\n",
         true},
    };
    for (const SyncCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchDir dir;
        ScratchDir logs;
        const fs::path folder = fs::canonical(dir.Path());
        WriteBytes(dir / "image.fls", image);
        WriteBytes(dir / "in.zv", blocks.File);
        WriteBytes(dir / "out.zv", OldContent);
        const std::vector<std::string> before = Listing(dir.Path());
        const std::vector<std::string> args =
            c.Which == Program::Tovrik2zv ? std::vector<std::string>{"10000", "image.fls", "out.zv"}
                                          : std::vector<std::string>{"in.zv"};
        Fault fault = c.Injected;
        fault.Path = Expand(fault.Path, folder);
        ChildLimits limits = WithFault(fault, logs / "log");
        limits.ErrorFile = logs / "stderr";

        const RunResult run = RunProgramLimited(PathOfProgram(c.Which), args, dir.Path(), limits);

        EXPECT_TRUE(FaultWasHit(logs / "log")) << "the sync was never made: the case tests nothing";
        ExpectNotKilled(run);
        ExpectFailure(run, c.Message);
        const Bytes errors = ReadBytes(logs / "stderr");
        EXPECT_EQ(std::string(errors.begin(), errors.end()), c.Reason);
        // No temporary file of tovrik2zv is left; tempdct3.tmp may keep the
        // image, as after any stream error.
        std::vector<std::string> after = Listing(dir.Path());
        std::erase(after, "tempdct3.tmp");
        if (c.Which == Program::Tovrik2zv) {
            EXPECT_EQ(after, before);
            EXPECT_EQ(ReadBytes(dir / "out.zv"),
                      c.Published ? BlocksOf(image, 0x10000) : OldContent);
        } else if (c.Published) {
            EXPECT_EQ(ReadBytes(dir / "in_MCU_00010000.fls"), Image(blocks.Data));
        } else {
            EXPECT_EQ(after, before) << "nothing is published";
        }
    }
}

// A block device is written directly, in place, and synced like a file: a
// sync it refuses is a write failure, also one refused as if the device took
// none (EINVAL). (A FIFO, a pipe, a socket or a character device takes no
// sync, and is written as before: see the tests of those destinations.)
TEST(DurablePublishing, BlockDeviceIsSynced) {
    SKIP_UNLESS_FAULTS_APPLY();
    ScratchDir dir;
    ScratchDir logs;
    const Bytes image = Pattern(2 * 8192, 6);
    WriteBytes(dir / "image.fls", image);
    WriteBytes(dir / "disk.img", Bytes(1 << 20, 0));
    const LoopDevice device(dir / "disk.img", dir.Path());
    if (device.Name().empty()) GTEST_SKIP() << device.Why();
    const std::vector<std::string> args = {"10000", "image.fls", device.Name()};

    const RunResult synced = Tovrik2zv(dir.Path(), args, Guarded());

    EXPECT_EQ(synced.Output, "Output written to \"" + device.Name() + "\".\n\n");
    EXPECT_EQ(synced.ExitCode, 0);
    const Bytes blocks = BlocksOf(image, 0x10000);
    Bytes start = ReadBytes(device.Name());
    start.resize(blocks.size());
    EXPECT_EQ(start, blocks);
    for (const char* error : {"EIO", "EINVAL"}) {
        SCOPED_TRACE(error);
        const fs::path log = logs / (std::string("log-") + error);
        const RunResult refused =
            Tovrik2zv(dir.Path(), args, WithFault({"fsync,fdatasync", device.Name(), error}, log));
        EXPECT_TRUE(FaultWasHit(log)) << "the device was never synced";
        ExpectFailure(refused,
                      "Error: Cannot write destination file \"" + device.Name() + "\".\n\n");
    }
}

// ---------------------------------------------------------------------------
// Power cuts on LazyFS.

#define MOUNT_OR_SKIP(lazy)                     \
    do {                                        \
        const std::string why = (lazy).Mount(); \
        if (!why.empty()) GTEST_SKIP() << why;  \
        ExpectUnsyncedDataDropped(lazy);        \
    } while (false)

// LazyFS really drops what is not synced: a file written plainly is empty
// beneath it after the cut. Without that, the tests below show nothing.
void ExpectUnsyncedDataDropped(LazyFs& lazy) {
    WriteBytes(lazy.Mounted() / "unsynced.bin", Pattern(10000));
    ASSERT_TRUE(lazy.PowerCut()) << "LazyFS did not cut";
    EXPECT_EQ(fs::file_size(lazy.Under() / "unsynced.bin"), 0u) << "LazyFS kept unsynced data";
    fs::remove(lazy.Mounted() / "unsynced.bin");
}

const Bytes CutImage = Pattern(5 * 8192, 4);
const Contiguous Mcu = ContiguousBlocks(0x10000, 6, 9000);
const std::string McuImageName = "in_MCU_00010000.fls";

// A run that succeeds on LazyFS, then a power cut: what it published is
// whole beneath LazyFS.
struct PowerCutCase {
    const char* Name;
    Program Which;
    // Files made beneath LazyFS before it is mounted: on disk from the start.
    std::function<void(const fs::path& under)> Prepare;
    std::vector<std::string> Args;
    // The published file, beneath LazyFS, and its bytes.
    std::string Published;
    Bytes Expected;
};

TEST(DurablePublishing, PowerCutAfterSuccessKeepsThePublishedFile) {
    const auto source = [](const fs::path& under) {
        WriteBytes(under / "image.fls", CutImage);
        WriteBytes(under / "in.zv", Mcu.File);
    };
    const PowerCutCase cases[] = {
        {"tovrik2zv to a new destination",
         Program::Tovrik2zv,
         source,
         {"10000", "image.fls", "new.zv"},
         "new.zv",
         BlocksOf(CutImage, 0x10000)},
        {"tovrik2zv over an earlier destination",
         Program::Tovrik2zv,
         [&](const fs::path& under) {
             source(under);
             WriteBytes(under / "out.zv", OldContent);
         },
         {"10000", "image.fls", "out.zv"},
         "out.zv",
         BlocksOf(CutImage, 0x10000)},
        {"tovrik2zv through a symbolic link",
         Program::Tovrik2zv,
         [&](const fs::path& under) {
             source(under);
             WriteBytes(under / "target.zv", OldContent);
             fs::create_symlink("target.zv", under / "link.zv");
         },
         {"10000", "image.fls", "link.zv"},
         "target.zv",
         BlocksOf(CutImage, 0x10000)},
        {"zv2tovrik beside its input",
         Program::Zv2tovrik,
         source,
         {"in.zv"},
         McuImageName,
         Image(Mcu.Data)},
        {"zv2tovrik with an alignator",
         Program::Zv2tovrik,
         [&](const fs::path& under) {
             source(under);
             WriteBytes(under / "al.zv", Alignator(0x50000));
         },
         {"in.zv", "al.zv"},
         McuImageName,
         Image(Mcu.Data, 0x40000)},
    };
    for (const PowerCutCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchDir dir;
        LazyFs lazy(dir.Path());
        c.Prepare(lazy.Under());
        MOUNT_OR_SKIP(lazy);

        const RunResult run =
            RunProgramLimited(PathOfProgram(c.Which), c.Args, lazy.Mounted(), Guarded());

        EXPECT_EQ(run.ExitCode, 0) << run.Output;
        ASSERT_TRUE(lazy.PowerCut()) << "LazyFS did not cut";
        EXPECT_EQ(ReadBytes(lazy.Under() / c.Published), c.Expected);
        EXPECT_FALSE(fs::exists(lazy.Under() / "tempdct3.tmp"));
        if (fs::is_symlink(lazy.Under() / "link.zv"))
            EXPECT_EQ(fs::read_symlink(lazy.Under() / "link.zv"), "target.zv");
    }
}

// The current folder on tmpfs: the image is copied onto LazyFS beside its
// input, and the copy and its name survive the cut.
TEST(DurablePublishing, PowerCutAfterACopyOntoAnotherFileSystemKeepsTheImage) {
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm for the current folder";
    ScratchDir memory("/dev/shm");
    ScratchDir dir;
    LazyFs lazy(dir.Path());
    WriteBytes(lazy.Under() / "in.zv", Mcu.File);
    MOUNT_OR_SKIP(lazy);
    if (!OnTwoFileSystems(memory.Path(), lazy.Mounted()))
        GTEST_SKIP() << "/dev/shm and LazyFS are one file system";

    const RunResult run =
        Zv2tovrik(memory.Path(), {(lazy.Mounted() / "in.zv").string()}, Guarded());

    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    ASSERT_TRUE(lazy.PowerCut()) << "LazyFS did not cut";
    EXPECT_EQ(ReadBytes(lazy.Under() / McuImageName), Image(Mcu.Data));
    EXPECT_EQ(Listing(memory.Path()), std::vector<std::string>{});
}

// LazyFS stops right before one operation of the run, dropping what was not
// synced: the earlier destination is whole and nothing says "Output written".
struct CrashCase {
    const char* Name;
    Program Which;
    std::string Command;
};

TEST(DurablePublishing, CrashBeforeTheMoveKeepsTheEarlierFile) {
    const CrashCase cases[] = {
        {"tovrik2zv: before the rename", Program::Tovrik2zv,
         "lazyfs::crash::timing=before::op=rename::from_rgx=tovrik2zv"},
        {"tovrik2zv: before the file's sync", Program::Tovrik2zv,
         "lazyfs::crash::timing=before::op=fsync::from_rgx=tovrik2zv"},
        // LazyFS takes no renameat2 that never replaces: zv2tovrik links.
        {"zv2tovrik: before the link", Program::Zv2tovrik,
         "lazyfs::crash::timing=before::op=link::from_rgx=tempdct3"},
        {"zv2tovrik: before the image's sync", Program::Zv2tovrik,
         "lazyfs::crash::timing=before::op=fsync::from_rgx=tempdct3"},
    };
    for (const CrashCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchDir dir;
        LazyFs lazy(dir.Path());
        WriteBytes(lazy.Under() / "image.fls", CutImage);
        WriteBytes(lazy.Under() / "in.zv", Mcu.File);
        WriteBytes(lazy.Under() / "out.zv", OldContent);
        MOUNT_OR_SKIP(lazy);
        lazy.Command(c.Command);

        const std::vector<std::string> args =
            c.Which == Program::Tovrik2zv ? std::vector<std::string>{"10000", "image.fls", "out.zv"}
                                          : std::vector<std::string>{"in.zv"};
        const RunResult run =
            RunProgramLimited(PathOfProgram(c.Which), args, lazy.Mounted(), Guarded());

        EXPECT_NE(run.ExitCode, 0) << "LazyFS did not stop: " << run.Output;
        EXPECT_EQ(run.Output.find("Output written"), std::string::npos) << run.Output;
        EXPECT_EQ(ReadBytes(lazy.Under() / "out.zv"), OldContent);
        EXPECT_FALSE(fs::exists(lazy.Under() / McuImageName));
    }
}

// LazyFS stops right before or after one step of the copy onto another file
// system (the current folder on tmpfs, the input on LazyFS): nothing says
// "Output written", the output name holds the whole image or is absent, and
// the image is kept in tempdct3.tmp wherever it is not published.
TEST(DurablePublishing, CrashAtEachStepOfACopyLeavesNoPartImage) {
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm for the current folder";
    // LazyFS takes no renameat2 that never replaces: the copy is linked.
    const char* const steps[] = {
        "lazyfs::crash::timing=before::op=write::from_rgx=zv2tovrik-",
        "lazyfs::crash::timing=after::op=write::from_rgx=zv2tovrik-",
        "lazyfs::crash::timing=before::op=fsync::from_rgx=zv2tovrik-",
        "lazyfs::crash::timing=after::op=fsync::from_rgx=zv2tovrik-",
        "lazyfs::crash::timing=before::op=link::from_rgx=zv2tovrik-",
        "lazyfs::crash::timing=after::op=link::from_rgx=zv2tovrik-",
    };
    for (const char* step : steps) {
        SCOPED_TRACE(step);
        ScratchDir memory("/dev/shm");
        ScratchDir dir;
        LazyFs lazy(dir.Path());
        WriteBytes(lazy.Under() / "in.zv", Mcu.File);
        MOUNT_OR_SKIP(lazy);
        if (!OnTwoFileSystems(memory.Path(), lazy.Mounted()))
            GTEST_SKIP() << "/dev/shm and LazyFS are one file system";
        lazy.Command(step);

        const RunResult run =
            Zv2tovrik(memory.Path(), {(lazy.Mounted() / "in.zv").string()}, Guarded());

        EXPECT_NE(run.ExitCode, 0) << "LazyFS did not stop: " << run.Output;
        EXPECT_EQ(run.Output.find("Output written"), std::string::npos) << run.Output;
        const bool published = fs::exists(lazy.Under() / McuImageName);
        if (published) EXPECT_EQ(ReadBytes(lazy.Under() / McuImageName), Image(Mcu.Data));
        if (!published) EXPECT_EQ(ReadBytes(memory / "tempdct3.tmp"), Image(Mcu.Data));
    }
}

// The calls of one run as strace writes them, one a line; the names of those
// from the first fsync on (the image's sync before its move), each with the
// count of calls of its name up to it, as strace's injection counts them.
struct TracedCall {
    std::string Name;
    int Occurrence;
};

std::vector<TracedCall> CallsOfTheMove(const fs::path& log) {
    const Bytes text = ReadBytes(log);
    std::istringstream lines(std::string(text.begin(), text.end()));
    std::map<std::string, int> seen;
    std::vector<TracedCall> calls;
    bool moving = false;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t open = line.find('(');
        if (open == std::string::npos || line.starts_with("+++") || line.starts_with("---"))
            continue;
        const std::string name = line.substr(0, open);
        const int occurrence = ++seen[name];
        moving = moving || name == "fsync";
        if (moving && name != "exit_group") calls.push_back({name, occurrence});
    }
    return calls;
}

// The way a user finds that a move breaks, then a power cut: zv2tovrik killed
// at each system call of its move in turn, from the image's sync on (strace
// injects SIGKILL at that call), LazyFS then dropping what was not synced.
// The output name never holds part of an image: it holds the whole image or
// is absent, and then tempdct3.tmp holds it once it was synced.
void KillAtEachCallOfTheMove(bool copied) {
    SKIP_UNLESS_FAULTS_APPLY();
    if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "no strace here (apt-get install strace)";
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm for the current folder";
    const Bytes image = Image(Mcu.Data);
    ScratchDir memory("/dev/shm");
    ScratchDir dir;
    ScratchDir logs;
    LazyFs lazy(dir.Path());
    WriteBytes(lazy.Under() / "in.zv", Mcu.File);
    MOUNT_OR_SKIP(lazy);
    if (!OnTwoFileSystems(memory.Path(), lazy.Mounted()))
        GTEST_SKIP() << "/dev/shm and LazyFS are one file system";
    const fs::path work = copied ? memory.Path() : lazy.Mounted();
    const std::vector<std::string> args = {(lazy.Mounted() / "in.zv").string()};
    const ChildLimits limits = WithFault({"", "/never-matched"}, logs / "faults");
    const auto traced = [&](const std::vector<std::string>& options) {
        std::vector<std::string> words = {"-qq", "-o", (logs / "strace").string()};
        words.insert(words.end(), options.begin(), options.end());
        words.push_back(ZV2TOVRIK_PATH);
        words.insert(words.end(), args.begin(), args.end());
        return RunProgramLimited("/usr/bin/strace", words, work, limits);
    };
    const auto clear = [&] {
        for (const fs::path& left : Listing(lazy.Mounted()))
            if (left != "in.zv") fs::remove(lazy.Mounted() / left);
        for (const fs::path& left : Listing(memory.Path())) fs::remove(memory / left);
    };
    const RunResult whole = traced({});
    ASSERT_EQ(whole.ExitCode, 0) << whole.Output;
    const std::vector<TracedCall> calls = CallsOfTheMove(logs / "strace");
    ASSERT_GT(calls.size(), 5u) << "no move traced";
    clear();

    for (std::size_t at = 0; at < calls.size(); ++at) {
        const TracedCall& call = calls[at];
        SCOPED_TRACE("killed at " + call.Name + " " + std::to_string(call.Occurrence));
        const RunResult killed = traced(
            {"-e", "inject=" + call.Name + ":signal=KILL:when=" + std::to_string(call.Occurrence)});
        ASSERT_TRUE(lazy.PowerCut()) << "LazyFS did not cut";

        EXPECT_TRUE(EndedBySignal(killed, SIGKILL)) << killed.ExitCode << killed.Output;
        const bool published = fs::exists(lazy.Under() / McuImageName);
        if (published) {
            EXPECT_TRUE(SameBytes(ReadBytes(lazy.Under() / McuImageName), image))
                << "part of an image under its name";
        } else if (at > 0) {  // the image's own sync was made
            EXPECT_TRUE(SameBytes(ReadBytes(work / "tempdct3.tmp"), image))
                << "the image is under neither name";
        }
        clear();
    }
}

TEST(DurablePublishing, KillAtEachCallOfACopyThenAPowerCutLeavesNoPartImage) {
    KillAtEachCallOfTheMove(true);
}

TEST(DurablePublishing, KillAtEachCallOfAMoveBesideTheInputThenAPowerCutLeavesNoPartImage) {
    KillAtEachCallOfTheMove(false);
}

}  // namespace
