// The programs against what the system can do to them: a second run at the
// same time, the file-size signal, destinations of every kind, inputs that
// would never end, another file system that fills up, a full standard output,
// and single calls made to fail by a library loaded with LD_PRELOAD. Every
// failed run prints its one message, exits with 1 (zvinfo: 2), publishes
// nothing and leaves its inputs byte for byte as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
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

const std::string CannotCreateTemp = "Error: Cannot create file tempdct3.tmp.\n\n";
const std::string StreamReadError = "Error: Stream read error.\n\n";
const std::string StreamWriteError = "Error: Stream write error.\n\n";
const Bytes OldContent = {'o', 'l', 'd', ' ', 'b', 'l', 'o', 'c', 'k', 's'};

std::vector<std::string> Without(std::vector<std::string> names, const std::string& name) {
    std::erase(names, name);
    return names;
}

// ---------------------------------------------------------------------------
// tempdct3.tmp belongs to one run at a time.

// Holds tempdct3.tmp in dir as a run of zv2tovrik does; the lock goes with
// the descriptor.
int HoldTempImage(const fs::path& dir, const Bytes& content) {
    WriteBytes(dir / "tempdct3.tmp", content);
    const int fd = open((dir / "tempdct3.tmp").c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0 && flock(fd, LOCK_EX) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Lets the lock on fd go once log shows that the run has paused to wait (a
// read of the clock is logged only then); gives up after a while.
std::thread ReleaseWhenWaitedFor(int fd, const fs::path& log) {
    return std::thread([fd, log] {
        for (int i = 0; i < 2000 && !FaultWasHit(log); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        flock(fd, LOCK_UN);
    });
}

// A tempdct3.tmp that another live run holds is waited for; once that run
// lets go, this one takes the name over and publishes its own image.
TEST(Reliability, TempImageHeldByAnotherRunIsWaitedFor) {
    SKIP_UNLESS_FAULTS_APPLY();
    ScratchDir dir;
    ScratchDir logs;
    const Contiguous blocks = ContiguousBlocks(0x10000, 2, 100);
    WriteBytes(dir / "in.zv", blocks.File);
    const int fd = HoldTempImage(dir.Path(), Pattern(5000, 7));
    ASSERT_GE(fd, 0);
    const Untouched inputs({dir / "in.zv"});
    ChildLimits limits = Guarded();
    limits.Environment = {std::string("LD_PRELOAD=") + FAIL_CALL_LIBRARY, "FAIL_CLOCK_STEP=0",
                          "FAIL_LOG=" + (logs / "log").string()};

    std::thread release = ReleaseWhenWaitedFor(fd, logs / "log");
    const RunResult run = Zv2tovrik(dir.Path(), {"in.zv"}, limits);
    release.join();

    EXPECT_TRUE(FaultWasHit(logs / "log")) << "the run never waited";
    ExpectNotKilled(run);
    EXPECT_EQ(run.Output, "Output written to: in_MCU_00010000.fls\n\n");
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"in.zv", "in_MCU_00010000.fls"}));
    EXPECT_EQ(ReadBytes(dir / "in_MCU_00010000.fls"), Image(blocks.Data));
    inputs.Check();
    close(fd);
}

// The wait has a bound (60 seconds): here the run's clock jumps past it at
// the second look. The held file is left as it is.
TEST(Reliability, TempImageHeldBeyondTheBoundIsLeftAlone) {
    SKIP_UNLESS_FAULTS_APPLY();
    ScratchDir dir;
    ScratchDir logs;
    WriteBytes(dir / "in.zv", ContiguousBlocks(0x10000, 2, 100).File);
    const Bytes held = Pattern(5000, 7);
    const int fd = HoldTempImage(dir.Path(), held);
    ASSERT_GE(fd, 0);
    struct stat heldInfo {};
    ASSERT_EQ(fstat(fd, &heldInfo), 0);
    const Untouched inputs({dir / "in.zv"});
    for (const char* step : {"61", "30"}) {
        SCOPED_TRACE(std::string("the clock moves on by ") + step + " s at each look");
        ChildLimits limits = Guarded();
        limits.Environment = {std::string("LD_PRELOAD=") + FAIL_CALL_LIBRARY,
                              std::string("FAIL_CLOCK_STEP=") + step,
                              "FAIL_LOG=" + (logs / "log").string()};
        fs::remove(logs / "log");

        const RunResult run = Zv2tovrik(dir.Path(), {"in.zv"}, limits);

        EXPECT_TRUE(FaultWasHit(logs / "log")) << "the run never looked at the clock";
        ExpectNotKilled(run);
        ExpectFailure(run, CannotCreateTemp);
        EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"in.zv", "tempdct3.tmp"}));
        // The held file is still the one under the name, with its bytes.
        struct stat nameInfo {};
        ASSERT_EQ(stat((dir / "tempdct3.tmp").c_str(), &nameInfo), 0);
        EXPECT_EQ(nameInfo.st_ino, heldInfo.st_ino);
        EXPECT_EQ(ReadBytes(dir / "tempdct3.tmp"), held);
    }
    inputs.Check();
    close(fd);
}

// The folder lock that guards the name is waited for within the same bound,
// and then the run creates nothing.
TEST(Reliability, FolderLockHeldBeyondTheBoundCreatesNothing) {
    SKIP_UNLESS_FAULTS_APPLY();
    ScratchDir dir;
    ScratchDir logs;
    WriteBytes(dir / "in.zv", ContiguousBlocks(0x10000, 2, 100).File);
    const int folder = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(flock(folder, LOCK_EX), 0);
    ChildLimits limits = Guarded();
    limits.Environment = {std::string("LD_PRELOAD=") + FAIL_CALL_LIBRARY, "FAIL_CLOCK_STEP=61",
                          "FAIL_LOG=" + (logs / "log").string()};

    const RunResult run = Zv2tovrik(dir.Path(), {"in.zv"}, limits);

    EXPECT_TRUE(FaultWasHit(logs / "log")) << "the run never looked at the clock";
    ExpectNotKilled(run);
    ExpectFailure(run, CannotCreateTemp);
    EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"in.zv"});

    // Let go while the run waits, the folder lock is taken and the run goes on.
    limits.Environment = {std::string("LD_PRELOAD=") + FAIL_CALL_LIBRARY, "FAIL_CLOCK_STEP=0",
                          "FAIL_LOG=" + (logs / "log2").string()};
    std::thread release = ReleaseWhenWaitedFor(folder, logs / "log2");
    const RunResult later = Zv2tovrik(dir.Path(), {"in.zv"}, limits);
    release.join();
    EXPECT_TRUE(FaultWasHit(logs / "log2")) << "the run never waited";
    EXPECT_EQ(later.Output, "Output written to: in_MCU_00010000.fls\n\n");
    EXPECT_EQ(later.ExitCode, 0);
    close(folder);
}

// Two conversions started at the same moment in one folder: the later one
// waits for the first, and each publishes exactly its own image.
TEST(Reliability, TwoRunsAtOnceNeverShareTheTempImage) {
    struct Input {
        std::string Name;
        std::string Output;
        Contiguous Blocks;
    };
    const Input inputs[] = {
        {"a.zv", "a_MCU_00010000.fls", ContiguousBlocks(0x10000, 60, 8192, 1)},
        {"b.zv", "b_MCU_00300000.fls", ContiguousBlocks(0x300000, 45, 5000, 9)},
    };
    ScratchDir dir;
    std::vector<ProgramRun> runs;
    for (const Input& input : inputs) {
        WriteBytes(dir / input.Name, input.Blocks.File);
        runs.push_back({ZV2TOVRIK_PATH, {input.Name}, dir.Path(), Guarded()});
    }
    const Untouched untouched({dir / "a.zv", dir / "b.zv"});

    for (int round = 0; round < 30 && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::vector<RunResult> results = RunProgramsTogether(runs);
        for (std::size_t i = 0; i < results.size(); ++i) {
            SCOPED_TRACE(inputs[i].Name);
            const RunResult& run = results[i];
            const fs::path output = dir / inputs[i].Output;
            ExpectNotKilled(run);
            EXPECT_EQ(run.Output, "Output written to: " + inputs[i].Output + "\n\n");
            EXPECT_EQ(run.ExitCode, 0);
            EXPECT_TRUE(fs::is_regular_file(output));
            if (fs::is_regular_file(output)) {
                EXPECT_EQ(ReadBytes(output), Image(inputs[i].Blocks.Data));
            }
        }
        // Left over, tempdct3.tmp is held by no one.
        const int fd = open((dir / "tempdct3.tmp").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
            close(fd);
        }
        for (const Input& input : inputs) fs::remove(dir / input.Output);
    }
    untouched.Check();
}

// ---------------------------------------------------------------------------
// A file-size limit is a write error like a full disk: the programs ignore
// SIGXFSZ themselves.

TEST(Reliability, FileSizeLimitWithTheSignalAtItsDefault) {
    ChildLimits limits = Guarded(FileSizeLimit(20000));
    limits.DefaultFileSizeSignal = true;
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "tovrik2zv over an earlier destination" : "tovrik2zv");
        ScratchDir dir;
        WriteBytes(dir / "image.fls", Pattern(8 * 8192));
        if (earlier) WriteBytes(dir / "out.zv", OldContent);
        const std::vector<std::string> before = Listing(dir.Path());
        const Untouched inputs = earlier ? Untouched({dir / "image.fls", dir / "out.zv"})
                                         : Untouched({dir / "image.fls"});

        const RunResult run = Tovrik2zv(dir.Path(), {"270000", "image.fls", "out.zv"}, limits);

        ExpectFailure(run, "Error: Cannot write destination file \"out.zv\".\n\n");
        EXPECT_EQ(Listing(dir.Path()), before);
        inputs.Check();
    }
    {
        SCOPED_TRACE("zv2tovrik");
        ScratchDir dir;
        WriteBytes(dir / "in.zv", ContiguousBlocks(0x10000, 20, 10000).File);
        const Untouched inputs({dir / "in.zv"});

        const RunResult run = Zv2tovrik(dir.Path(), {"in.zv"}, limits);

        ExpectFailure(run, StreamWriteError);
        EXPECT_EQ(Without(Listing(dir.Path()), "tempdct3.tmp"), std::vector<std::string>{"in.zv"});
        inputs.Check();
    }
}

// ---------------------------------------------------------------------------
// tovrik2zv publishes its block file whole, in place of what the
// destination's name led to.

TEST(Reliability, Tovrik2zvReplacesTheDestinationWhole) {
    const mode_t mask = umask(0);
    umask(mask);
    const auto created = static_cast<fs::perms>(0666 & ~mask);
    struct Case {
        const char* Name;
        std::string Destination;  // what tovrik2zv is given
        std::string Target;       // the file that must hold the blocks
        std::string Link;         // the target of Destination when it is a link
        std::optional<fs::perms> EarlierMode;
    };
    const Case cases[] = {
        {"a new destination", "out.zv", "out.zv", "", std::nullopt},
        {"an earlier file", "out.zv", "out.zv", "", fs::perms{0644}},
        {"an earlier file of mode 0640", "out.zv", "out.zv", "", fs::perms{0640}},
        {"an earlier file of mode 0604", "out.zv", "out.zv", "", fs::perms{0604}},
        {"a link to an earlier file", "out.zv", "target.zv", "target.zv", fs::perms{0640}},
        {"a link into a folder", "out.zv", "sub/target.zv", "sub/target.zv", fs::perms{0604}},
        {"a link in a folder to a file beside it", "sub/out.zv", "sub/target.zv", "target.zv",
         fs::perms{0644}},
        {"a link that leads nowhere yet", "out.zv", "target.zv", "target.zv", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchDir dir;
        fs::create_directory(dir / "sub");
        const Bytes image = Pattern(5 * 8192, 6);
        WriteBytes(dir / "image.fls", image);
        if (c.EarlierMode) {
            WriteBytes(dir / c.Target, OldContent);
            fs::permissions(dir / c.Target, *c.EarlierMode);
        }
        if (!c.Link.empty()) fs::create_symlink(c.Link, dir / c.Destination);
        const std::vector<std::string> before = Listing(dir.Path());
        const std::vector<std::string> beforeSub = Listing(dir / "sub");

        const RunResult run = Tovrik2zv(dir.Path(), {"270000", "image.fls", c.Destination});

        EXPECT_EQ(run.Output, "Output written to \"" + c.Destination + "\".\n\n");
        EXPECT_EQ(run.ExitCode, 0);
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(dir / c.Target)));
        EXPECT_EQ(ReadBytes(dir / c.Target), BlocksOf(image, 0x270000));
        EXPECT_EQ(fs::status(dir / c.Target).permissions(), c.EarlierMode.value_or(created));
        if (!c.Link.empty()) {
            EXPECT_TRUE(fs::is_symlink(dir / c.Destination));
            EXPECT_EQ(fs::read_symlink(dir / c.Destination), c.Link);
        }
        // No temporary file is left beside the destination or its target.
        const std::string destinationName = fs::path(c.Destination).filename().string();
        std::vector<std::string> expected = before;
        if (!c.EarlierMode) {
            expected.push_back(c.Target);
            std::sort(expected.begin(), expected.end());
        }
        EXPECT_EQ(Listing(dir.Path()), expected);
        EXPECT_EQ(Listing(dir / "sub"), beforeSub);
        EXPECT_EQ(ReadBytes(dir / "image.fls"), image);
    }
}

// A destination that is no regular file is written directly and stays.
TEST(Reliability, Tovrik2zvWritesIntoANullDevice) {
    struct Case {
        const char* Name;
        std::string Destination;
        bool Unprivileged;  // then even a fault could not replace the system's /dev/null
    };
    if (!CanRunUnprivileged())
        GTEST_SKIP() << "running as root without the right to change the user id: a fault "
                        "could replace the system's /dev/null";
    std::string notRun;
    for (const Case& c : {Case{"the system's /dev/null", "/dev/null", true},
                          Case{"a link to /dev/null", "out.zv", true},
                          Case{"a null device of its own", "null", false}}) {
        SCOPED_TRACE(c.Name);
        ScratchDir dir;
        OpenToAll(dir.Path());
        WriteBytes(dir / "image.fls", Pattern(2 * 8192));
        if (c.Destination == "out.zv") {
            fs::create_symlink("/dev/null", dir / "out.zv");
        } else if (c.Destination == "null" &&
                   mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
            notRun += std::string(c.Name) + ": only root makes device files; ";
            continue;
        }
        const std::vector<std::string> before = Listing(dir.Path());
        const Untouched inputs({dir / "image.fls"});

        const RunResult run = Tovrik2zv(dir.Path(), {"270000", "image.fls", c.Destination},
                                        Guarded(Unprivileged(c.Unprivileged)));

        EXPECT_EQ(run.Output, "Output written to \"" + c.Destination + "\".\n\n");
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_TRUE(fs::is_character_file(dir.Path() / c.Destination));
        EXPECT_EQ(Listing(dir.Path()), before);
        inputs.Check();
    }
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    for (const auto& entry : fs::directory_iterator("/dev"))
        EXPECT_NE(entry.path().filename().string().rfind("null.", 0), 0u) << entry.path();
    if (!notRun.empty()) GTEST_SKIP() << notRun;
}

// ---------------------------------------------------------------------------
// An input whose size cannot be known beforehand (a FIFO, a socket, a
// character device) is refused at once, never waited on or read forever.

TEST(Reliability, InputsThatCannotBeMeasuredAreRefusedAtOnce) {
    struct Case {
        Program Tool;
        std::vector<std::string> Args;
        std::string Message;
    };
    std::vector<Case> cases;
    for (const std::string name : {"fifo", "sock", "/dev/zero"}) {
        const std::string cannotOpen = "Error: Cannot open file " + name + ".\n\n";
        cases.push_back({Program::Zv2tovrik, {name}, cannotOpen});
        cases.push_back({Program::Zv2tovrik, {"in.zv", name}, cannotOpen});
        cases.push_back({Program::Zvinfo, {name}, cannotOpen});
        cases.push_back({Program::Tovrik2zv,
                         {"270000", name, "out.zv"},
                         "Cannot open source file \"" + name + "\".\n\n"});
    }
    // Unprivileged where possible: a run that went wrong could not write
    // beside /dev/zero.
    const bool unprivileged = CanRunUnprivileged();
    for (const Case& c : cases) {
        const fs::path program = PathOfProgram(c.Tool);
        SCOPED_TRACE(program.filename().string() + " " + testing::PrintToString(c.Args));
        ScratchDir dir;
        OpenToAll(dir.Path());
        WriteBytes(dir / "in.zv", ContiguousBlocks(0x10000, 2, 100).File);
        ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0666), 0) << std::strerror(errno);
        const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(sock, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string sockName = (dir / "sock").string();
        ASSERT_LT(sockName.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, sockName.c_str(), sockName.size() + 1);
        ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
            << std::strerror(errno);
        ASSERT_EQ(listen(sock, 1), 0);
        const std::vector<std::string> before = Listing(dir.Path());
        const Untouched inputs({dir / "in.zv"});

        const RunResult run = RunProgramLimited(program, c.Args, dir.Path(),
                                                Guarded(Unprivileged(unprivileged), ShortPatience));

        ExpectNotKilled(run);
        ExpectFailure(run, c.Message, FailureStatus(c.Tool));
        EXPECT_EQ(Listing(dir.Path()), before);  // no tempdct3.tmp, no destination
        inputs.Check();
        close(sock);
    }
}

// ---------------------------------------------------------------------------
// The image copied onto another file system that has no room for it.

TEST(Reliability, CopyOntoAFullFileSystemKeepsTheImage) {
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

// ---------------------------------------------------------------------------
// A report that cannot be written is a failure.

TEST(Reliability, ZvinfoReportOnAFullDevice) {
    ScratchDir dir;
    WriteBytes(dir / "in.zv", ContiguousBlocks(0x10000, 2, 100).File);
    for (const auto& [device, exitCode] : {std::pair{"/dev/null", 0}, std::pair{"/dev/full", 2}}) {
        SCOPED_TRACE(device);
        ChildLimits limits = Guarded();
        limits.OutputFile = device;
        const RunResult run = RunProgramLimited(ZVINFO_PATH, {"in.zv"}, dir.Path(), limits);
        ExpectNotKilled(run);
        EXPECT_EQ(run.ExitCode, exitCode);
        EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"in.zv"});
    }
}

// ---------------------------------------------------------------------------
// Single calls made to fail on one file, as a failing disk makes them fail.

TEST(Reliability, SystemCallFaults) {
    SKIP_UNLESS_FAULTS_APPLY();
    struct Row {
        const char* Name;
        Program Tool;
        std::vector<std::string> Args;
        Fault Injected;
        std::string Message;
    };
    const std::string cannotReadSource = "Error: Cannot read source file \"image.fls\".\n\n";
    const std::string cannotWriteDestination =
        "Error: Cannot write destination file \"out.zv\".\n\n";
    const std::vector<std::string> convert = {"in.zv"};
    const std::vector<std::string> align = {"in.zv", "al.zv"};
    const std::vector<std::string> cut = {"270000", "image.fls", "out.zv"};
    const Row rows[] = {
        {"zv2tovrik: first read of the input",
         Program::Zv2tovrik,
         convert,
         {"read-any", "/in.zv", "EIO"},
         StreamReadError},
        {"zv2tovrik: a later read of the input",
         Program::Zv2tovrik,
         convert,
         {"read-any", "/in.zv", "EIO", 1},
         StreamReadError},
        {"zv2tovrik: close of the input",
         Program::Zv2tovrik,
         convert,
         {"close-any", "/in.zv", "EIO"},
         StreamReadError},
        {"zv2tovrik: read of the alignator",
         Program::Zv2tovrik,
         align,
         {"read-any", "/al.zv", "EIO"},
         StreamReadError},
        {"zv2tovrik: close of the alignator",
         Program::Zv2tovrik,
         align,
         {"close-any", "/al.zv", "EIO"},
         StreamReadError},
        {"zv2tovrik: first write of tempdct3.tmp, disk full",
         Program::Zv2tovrik,
         convert,
         {"write-any", "/tempdct3.tmp", "ENOSPC"},
         StreamWriteError},
        {"zv2tovrik: a later write of tempdct3.tmp",
         Program::Zv2tovrik,
         convert,
         {"write-any", "/tempdct3.tmp", "EIO", 1},
         StreamWriteError},
        {"zv2tovrik: close of tempdct3.tmp",
         Program::Zv2tovrik,
         convert,
         {"close-any", "/tempdct3.tmp", "EIO"},
         StreamWriteError},
        {"tovrik2zv: first read of the source",
         Program::Tovrik2zv,
         cut,
         {"read-any", "/image.fls", "EIO"},
         cannotReadSource},
        {"tovrik2zv: a later read of the source",
         Program::Tovrik2zv,
         cut,
         {"read-any", "/image.fls", "EIO", 1},
         cannotReadSource},
        {"tovrik2zv: close of the source",
         Program::Tovrik2zv,
         cut,
         {"close-any", "/image.fls", "EIO"},
         cannotReadSource},
        {"tovrik2zv: first write of the temporary file, disk full",
         Program::Tovrik2zv,
         cut,
         {"write-any", "/.tovrik2zv-", "ENOSPC"},
         cannotWriteDestination},
        {"tovrik2zv: a later write of the temporary file",
         Program::Tovrik2zv,
         cut,
         {"write-any", "/.tovrik2zv-", "EIO", 2},
         cannotWriteDestination},
        {"tovrik2zv: close of the temporary file",
         Program::Tovrik2zv,
         cut,
         {"close-any", "/.tovrik2zv-", "EIO"},
         cannotWriteDestination},
        {"zvinfo: first read of the input",
         Program::Zvinfo,
         convert,
         {"read-any", "/in.zv", "EIO"},
         StreamReadError},
        {"zvinfo: a later read of the input",
         Program::Zvinfo,
         convert,
         {"read-any", "/in.zv", "EIO", 1},
         StreamReadError},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        ScratchDir dir;
        ScratchDir logs;
        // Inputs of several 1 MiB buffers each, so that later reads and
        // writes exist.
        WriteBytes(dir / "in.zv", ContiguousBlocks(0x10000, 300, 8000).File);
        WriteBytes(dir / "al.zv", Alignator(0x300000));
        WriteBytes(dir / "image.fls", Pattern(300 * 8192, 5));
        WriteBytes(dir / "out.zv", OldContent);
        const std::vector<std::string> before = Listing(dir.Path());
        const Untouched inputs({dir / "in.zv", dir / "al.zv", dir / "image.fls", dir / "out.zv"});

        const RunResult run = RunProgramLimited(PathOfProgram(row.Tool), row.Args, dir.Path(),
                                                WithFault(row.Injected, logs / "log"));

        EXPECT_TRUE(FaultWasHit(logs / "log")) << "the fault was never hit: the row tests nothing";
        ExpectNotKilled(run);
        ExpectFailure(run, row.Message, FailureStatus(row.Tool));
        // Nothing is published: no image, no temporary file beside out.zv;
        // zv2tovrik may keep what it wrote in tempdct3.tmp.
        std::vector<std::string> after = Listing(dir.Path());
        if (row.Tool == Program::Zv2tovrik) after = Without(after, "tempdct3.tmp");
        EXPECT_EQ(after, before);
        inputs.Check();
    }
}

// The copy onto another file system fails: the partial copy is removed and
// tempdct3.tmp keeps the whole image.
TEST(Reliability, SystemCallFaultsWhileCopyingOntoAnotherFileSystem) {
    SKIP_UNLESS_FAULTS_APPLY();
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    ScratchDir disk;
    ScratchDir memory("/dev/shm");
    if (!OnTwoFileSystems(disk.Path(), memory.Path()))
        GTEST_SKIP() << "/dev/shm and the temporary folder are one file system";

    // More than one 1 MiB piece of copy.
    const Contiguous blocks = ContiguousBlocks(0x200000, 200, 10000);
    const fs::path inputs = memory / "inputs";
    const std::string output = (inputs / "in_MCU_00200000.fls").string();
    const struct {
        const char* Name;
        Fault Injected;
    } rows[] = {
        {"first write of the copy, disk full", {"write-any", "/in_MCU_00200000.fls", "ENOSPC"}},
        {"a later write of the copy", {"write-any", "/in_MCU_00200000.fls", "EIO", 1}},
        {"fsync of the copy", {"fsync,fdatasync", "/in_MCU_00200000.fls", "EIO"}},
        {"close of the copy", {"close-any", "/in_MCU_00200000.fls", "EIO"}},
        {"read of tempdct3.tmp for the copy", {"read-any", "/tempdct3.tmp", "EIO"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        const fs::path work = disk / "work";
        fs::remove_all(work);
        fs::remove_all(inputs);
        fs::create_directory(work);
        fs::create_directory(inputs);
        WriteBytes(inputs / "in.zv", blocks.File);
        ScratchDir logs;
        const Untouched untouched({inputs / "in.zv"});

        const RunResult run =
            Zv2tovrik(work, {(inputs / "in.zv").string()}, WithFault(row.Injected, logs / "log"));

        EXPECT_TRUE(FaultWasHit(logs / "log")) << "the fault was never hit: the row tests nothing";
        ExpectNotKilled(run);
        ExpectFailure(
            run, "Error: Cannot move the image to " + output + "; it is kept in tempdct3.tmp.\n\n");
        EXPECT_EQ(Listing(inputs), std::vector<std::string>{"in.zv"});
        EXPECT_EQ(Listing(work), std::vector<std::string>{"tempdct3.tmp"});
        if (fs::exists(work / "tempdct3.tmp")) {
            EXPECT_EQ(ReadBytes(work / "tempdct3.tmp"), Image(blocks.Data));
        }
        untouched.Check();
    }
}

}  // namespace
