// zv2tovrik's temporary image, tempdct3.tmp in the current folder: it
// belongs to one run at a time, which waits (within a bound) for another
// that holds it, and one that cannot be made or filled ends the run with
// its message, the inputs as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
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

// ---------------------------------------------------------------------------
// A tempdct3.tmp that cannot be made or filled.

TEST(Zv2tovrikTempImage, FileSizeLimitWhileItIsWritten) {
    struct Case {
        const char* Name;
        std::size_t Blocks;  // of 10000 bytes each
        bool WithAlignator;  // then the image reaches to 0x30000 after the base
        std::uint64_t Limit;
    };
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
        const std::vector<std::string> left =
            c.WithAlignator ? std::vector<std::string>{"al.zv", "in.zv", "tempdct3.tmp"}
                            : std::vector<std::string>{"in.zv", "tempdct3.tmp"};
        EXPECT_EQ(Listing(dir.Path()), left);
        // What reached the disk is the start of the image, no more than the limit.
        const Bytes kept = ReadBytes(dir / "tempdct3.tmp");
        const Bytes image = Image(blocks.Data, c.WithAlignator ? 0x30000 : 0);
        ASSERT_LE(kept.size(), c.Limit);
        EXPECT_LT(kept.size(), image.size());
        EXPECT_EQ(kept, Prefix(image, kept.size()));
        inputs.Check();
    }
}

TEST(Zv2tovrikTempImage, CannotBeCreated) {
    SKIP_UNLESS_PERMISSIONS_APPLY();
    struct Case {
        const char* Name;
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
        // What an earlier run left, which the run must replace rather than
        // write through, in a folder where no name may be removed.
        {"a link as tempdct3.tmp in a read-only folder",
         [](const fs::path& folder) {
             fs::create_symlink("in.zv", folder / "tempdct3.tmp");
             fs::permissions(folder, ReadOnlyFolder);
         },
         {"in.zv", "tempdct3.tmp"}},
        {"tempdct3.tmp with a second name in a read-only folder",
         [](const fs::path& folder) {
             WriteBytes(folder / "other", Pattern(100, 3));
             fs::permissions(folder / "other", fs::perms{0666});
             fs::create_hard_link(folder / "other", folder / "tempdct3.tmp");
             fs::permissions(folder, ReadOnlyFolder);
         },
         {"in.zv", "other", "tempdct3.tmp"}},
        {"a socket as tempdct3.tmp in a read-only folder",
         [](const fs::path& folder) {
             { SocketReceiver gone(folder, "tempdct3.tmp"); }
             fs::permissions(folder, ReadOnlyFolder);
         },
         {"in.zv", "tempdct3.tmp"}},
        {"a FIFO as tempdct3.tmp in a read-only folder",
         [](const fs::path& folder) {
             mkfifo((folder / "tempdct3.tmp").c_str(), 0666);
             fs::permissions(folder, ReadOnlyFolder);
         },
         {"in.zv", "tempdct3.tmp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchDir dir;
        OpenToAll(dir.Path());
        WriteBytes(dir / "in.zv", ContiguousBlocks(0x10000, 2, 100).File);
        c.Prepare(dir.Path());
        const Untouched inputs({dir / "in.zv"});

        const RunResult run = Zv2tovrik(dir.Path(), {"in.zv"}, Unprivileged());

        ExpectFailure(run, "Error: Cannot create file tempdct3.tmp.\n\n");
        EXPECT_EQ(Listing(dir.Path()), c.Left);
        inputs.Check();
    }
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
TEST(Zv2tovrikTempImage, HeldByAnotherRunIsWaitedFor) {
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
TEST(Zv2tovrikTempImage, HeldBeyondTheBoundIsLeftAlone) {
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
        limits.ErrorFile = logs / "stderr";
        fs::remove(logs / "log");

        const RunResult run = Zv2tovrik(dir.Path(), {"in.zv"}, limits);

        EXPECT_TRUE(FaultWasHit(logs / "log")) << "the run never looked at the clock";
        ExpectNotKilled(run);
        ExpectFailure(run, CannotCreateTemp);
        EXPECT_EQ(Text(ReadBytes(logs / "stderr")),
                  "zv2tovrik: tempdct3.tmp: " + std::string(std::strerror(EWOULDBLOCK)) + "\n");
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
TEST(Zv2tovrikTempImage, FolderLockHeldBeyondTheBoundCreatesNothing) {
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
    limits.ErrorFile = logs / "stderr";

    const RunResult run = Zv2tovrik(dir.Path(), {"in.zv"}, limits);

    EXPECT_TRUE(FaultWasHit(logs / "log")) << "the run never looked at the clock";
    ExpectNotKilled(run);
    ExpectFailure(run, CannotCreateTemp);
    EXPECT_EQ(Text(ReadBytes(logs / "stderr")),
              "zv2tovrik: tempdct3.tmp: " + std::string(std::strerror(EWOULDBLOCK)) + "\n");
    limits.ErrorFile.reset();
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

// A folder the caller may write and search but not read (mode 0333): no
// lock can be taken on it, and the run goes on without one.
TEST(Zv2tovrikTempImage, FolderThatCannotBeReadStillConverts) {
    SKIP_UNLESS_PERMISSIONS_APPLY();
    ScratchDir dir;
    const Contiguous blocks = ContiguousBlocks(0x10000, 3, 5000);
    WriteBytes(dir / "in.zv", blocks.File);
    fs::permissions(dir.Path(), fs::perms{0333});

    const RunResult run = Zv2tovrik(dir.Path(), {"in.zv"}, Guarded(Unprivileged()));

    fs::permissions(dir.Path(), fs::perms::owner_all);
    ExpectNotKilled(run);
    EXPECT_EQ(run.Output, "Output written to: in_MCU_00010000.fls\n\n");
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"in.zv", "in_MCU_00010000.fls"}));
    EXPECT_EQ(ReadBytes(dir / "in_MCU_00010000.fls"), Image(blocks.Data));
}

// Both waits, for a tempdct3.tmp another run holds and for the folder lock,
// end after 60 seconds of the monotonic clock, not sooner and not later. The
// clock jumps at each look: by 59 s the run looks again, by 30 s it gives up
// on the look at 60 s, as it does by 59 s on the look at 118 s.
TEST(Zv2tovrikTempImage, WaitsEndAfterSixtySecondsOfTheClock) {
    SKIP_UNLESS_FAULTS_APPLY();
    for (const bool folderLock : {false, true}) {
        SCOPED_TRACE(folderLock ? "the folder lock" : "tempdct3.tmp held");
        ScratchDir dir;
        ScratchDir logs;
        WriteBytes(dir / "in.zv", ContiguousBlocks(0x10000, 2, 100).File);
        const int fd = folderLock ? open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                  : HoldTempImage(dir.Path(), Pattern(100, 7));
        ASSERT_GE(fd, 0);
        if (folderLock) ASSERT_EQ(flock(fd, LOCK_EX), 0);
        std::map<int, std::size_t> looks;
        for (const int step : {61, 59, 30}) {
            const fs::path log = logs / ("log" + std::to_string(step));
            ChildLimits limits = Guarded();
            limits.Environment = {std::string("LD_PRELOAD=") + FAIL_CALL_LIBRARY,
                                  "FAIL_CLOCK_STEP=" + std::to_string(step),
                                  "FAIL_LOG=" + log.string()};

            const RunResult run = Zv2tovrik(dir.Path(), {"in.zv"}, limits);

            ExpectNotKilled(run);
            ExpectFailure(run, CannotCreateTemp);
            looks[step] = LinesIn(log);
        }
        EXPECT_GT(looks[59], looks[61]) << "the run gave up before 60 s had passed";
        EXPECT_EQ(looks[30], looks[59]) << "the run went on waiting after 60 s had passed";
        close(fd);
    }
}

// A wait sleeps between its looks: a second of waiting for another run costs
// the waiting run almost no processor time.
TEST(Zv2tovrikTempImage, WaitsSleepBetweenLooks) {
    SKIP_UNLESS_FAULTS_APPLY();
    for (const bool folderLock : {false, true}) {
        SCOPED_TRACE(folderLock ? "the folder lock" : "tempdct3.tmp held");
        ScratchDir dir;
        ScratchDir logs;
        WriteBytes(dir / "in.zv", ContiguousBlocks(0x10000, 2, 100).File);
        const int fd = folderLock ? open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                  : HoldTempImage(dir.Path(), Pattern(100, 7));
        ASSERT_GE(fd, 0);
        if (folderLock) ASSERT_EQ(flock(fd, LOCK_EX), 0);
        ChildLimits limits = Guarded();
        limits.Environment = {std::string("LD_PRELOAD=") + FAIL_CALL_LIBRARY, "FAIL_CLOCK_STEP=0",
                              "FAIL_LOG=" + (logs / "log").string()};
        std::thread release([&] {
            for (int i = 0; i < 2000 && !FaultWasHit(logs / "log"); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::seconds(1));
            flock(fd, LOCK_UN);
        });

        const RunResult run = Zv2tovrik(dir.Path(), {"in.zv"}, limits);

        release.join();
        ExpectNotKilled(run);
        EXPECT_EQ(run.Output, "Output written to: in_MCU_00010000.fls\n\n");
        EXPECT_LT(run.CpuSeconds, 0.3) << "the run spun while it waited";
        close(fd);
    }
}

// Two conversions started at the same moment in one folder: the later one
// waits for the first, and each publishes exactly its own image.
TEST(Zv2tovrikTempImage, TwoRunsAtOnceNeverShareIt) {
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
// Many conversions in one folder at once, as a batch script starts them:
// each waits its turn for tempdct3.tmp, and every one converts.

TEST(Zv2tovrikTempImage, ParallelConversionsInOneFolderAllSucceed) {
    const fs::path shell = "/bin/sh";
    if (!fs::exists(shell)) GTEST_SKIP() << "no /bin/sh";
    ScratchDir dir;
    std::vector<Bytes> images;
    constexpr int Files = 100;
    for (int i = 0; i < Files; ++i) {
        const auto base = static_cast<std::uint32_t>(0x10000 * (i + 1));
        const Contiguous blocks = ContiguousBlocks(base, 3, 3000 + 97 * static_cast<std::size_t>(i),
                                                   static_cast<std::uint8_t>(i));
        char name[32];
        std::snprintf(name, sizeof name, "f%03d.zv", i);
        WriteBytes(dir / name, blocks.File);
        images.push_back(Image(blocks.Data));
    }
    const std::string command =
        "ls *.zv | xargs -P 4 -n 1 '" + std::string(ZV2TOVRIK_PATH) + "' > /dev/null";

    const RunResult run = RunProgramLimited(shell, {"-c", command}, dir.Path(), Guarded({}, 120));

    ExpectNotKilled(run);
    EXPECT_EQ(run.ExitCode, 0) << "xargs says a conversion failed";
    for (int i = 0; i < Files; ++i) {
        char name[40];
        std::snprintf(name, sizeof name, "f%03d_MCU_%08X.fls", i, 0x10000 * (i + 1));
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::is_regular_file(dir / name));
        EXPECT_EQ(ReadBytes(dir / name), images[static_cast<std::size_t>(i)]);
    }
    EXPECT_FALSE(fs::exists(dir / "tempdct3.tmp"));
}

// A stale tempdct3.tmp that is no regular file (a FIFO) is removed by one of
// two runs while the other waits to create its own: both convert.
TEST(Zv2tovrikTempImage, StaleFifoWithTwoRunsAtOnce) {
    struct Input {
        std::string Name;
        std::string Output;
        Contiguous Blocks;
    };
    const Input inputs[] = {
        {"a.zv", "a_MCU_00010000.fls", ContiguousBlocks(0x10000, 20, 8192, 1)},
        {"b.zv", "b_MCU_00300000.fls", ContiguousBlocks(0x300000, 15, 5000, 9)},
    };
    ScratchDir dir;
    std::vector<ProgramRun> runs;
    for (const Input& input : inputs) {
        WriteBytes(dir / input.Name, input.Blocks.File);
        runs.push_back({ZV2TOVRIK_PATH, {input.Name}, dir.Path(), Guarded()});
    }
    for (int round = 0; round < 10 && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(mkfifo((dir / "tempdct3.tmp").c_str(), 0666), 0) << std::strerror(errno);

        const std::vector<RunResult> results = RunProgramsTogether(runs);

        for (std::size_t i = 0; i < results.size(); ++i) {
            SCOPED_TRACE(inputs[i].Name);
            ExpectNotKilled(results[i]);
            EXPECT_EQ(results[i].Output, "Output written to: " + inputs[i].Output + "\n\n");
            EXPECT_EQ(results[i].ExitCode, 0);
            if (fs::is_regular_file(dir / inputs[i].Output)) {
                EXPECT_EQ(ReadBytes(dir / inputs[i].Output), Image(inputs[i].Blocks.Data));
            }
            fs::remove(dir / inputs[i].Output);
        }
        EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"a.zv", "b.zv"}));
    }
}
// A stale tempdct3.tmp that no run can open as a file, a FIFO or a socket
// an earlier program left, is replaced by a new file.
TEST(Zv2tovrikTempImage, StaleFifoOrSocketIsReplaced) {
    const auto fifo = [](const fs::path& name) { return mkfifo(name.c_str(), 0666) == 0; };
    const auto socketFile = [](const fs::path& name) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (name.string().size() >= sizeof address.sun_path) return false;
        std::strcpy(address.sun_path, name.c_str());
        const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool bound =
            listener >= 0 &&
            bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (listener >= 0) close(listener);
        return bound;
    };
    const struct {
        const char* Name;
        std::function<bool(const fs::path&)> Make;
        bool (*Is)(const fs::path&);
    } cases[] = {
        {"a FIFO", fifo, [](const fs::path& name) { return fs::is_fifo(name); }},
        {"a socket", socketFile, [](const fs::path& name) { return fs::is_socket(name); }},
    };
    const Contiguous blocks = ContiguousBlocks(0x10000, 4, 5000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchDir dir;
        WriteBytes(dir / "in.zv", blocks.File);
        ASSERT_TRUE(c.Make(dir / "tempdct3.tmp")) << std::strerror(errno);
        ASSERT_TRUE(c.Is(dir / "tempdct3.tmp"));

        const RunResult run = Zv2tovrik(dir.Path(), {"in.zv"}, Guarded({}, ShortPatience));

        ExpectNotKilled(run);
        EXPECT_EQ(run.Output, "Output written to: in_MCU_00010000.fls\n\n");
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_EQ(ReadBytes(dir / "in_MCU_00010000.fls"), Image(blocks.Data));
        EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"in.zv", "in_MCU_00010000.fls"}));
    }
}

}  // namespace
