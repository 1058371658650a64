// The programs against inputs that do not behave like plain files: files
// whose size is not what they yield, that cannot be read or measured, that
// shrink while read or end inside a block. Each case makes the real
// situation: a procfs file, permissions, a FIFO, a socket, a device, a file
// cut short while it is read. Every refused run prints its one message and
// publishes nothing.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/assertions.h"
#include "tests/support/blocks.h"
#include "tests/support/file_faults.h"
#include "tests/support/loop_device.h"
#include "tests/support/run_limited.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using namespace file_faults;

// ---------------------------------------------------------------------------
// A file whose size says 0 but that yields bytes (procfs) has no size to read
// to: refused with the open message. A file that is really empty is taken.

TEST(Inputs, FileOfSizeZeroThatYieldsBytesIsRefused) {
    const fs::path status = "/proc/self/status";
    struct stat info {};
    if (stat(status.c_str(), &info) != 0 || info.st_size != 0)
        GTEST_SKIP() << "no procfs file of size 0 here";
    const std::string name = status.string();
    const struct {
        Program Tool;
        std::vector<std::string> Args;
        std::string Message;
    } cases[] = {
        {Program::Tovrik2zv,
         {"270000", name, "out.zv"},
         "Cannot open source file \"" + name + "\".\n\n"},
        {Program::Zv2tovrik, {name}, "Error: Cannot open file " + name + ".\n\n"},
        {Program::Zv2tovrik, {"in.zv", name}, "Error: Cannot open file " + name + ".\n\n"},
        {Program::Zvinfo, {name}, "Error: Cannot open file " + name + ".\n\n"},
        {Program::Zvinfo, {"in.zv", name}, "Error: Cannot open file " + name + ".\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(PathOfProgram(c.Tool).filename().string() + " " +
                     testing::PrintToString(c.Args));
        ScratchDir dir;
        ScratchDir logs;
        WriteBytes(dir / "in.zv", ContiguousBlocks(0x10000, 2, 100).File);
        const std::vector<std::string> before = Listing(dir.Path());
        ChildLimits limits = Guarded({}, ShortPatience);
        limits.ErrorFile = logs / "errors";

        const RunResult run = RunProgramLimited(PathOfProgram(c.Tool), c.Args, dir.Path(), limits);

        ExpectNotKilled(run);
        // Standard error says why.
        EXPECT_EQ(Text(ReadBytes(logs / "errors")),
                  PathOfProgram(c.Tool).filename().string() + ": " + name +
                      ": its size says 0 bytes, yet it yields bytes: there is no size to read to; "
                      "copy it into a regular file first\n");
        if (c.Tool == Program::Zvinfo && c.Args.size() == 2) {
            // The first file's report comes before the message.
            EXPECT_TRUE(run.Output.ends_with(c.Message)) << run.Output;
        } else {
            EXPECT_EQ(run.Output, c.Message);
        }
        EXPECT_EQ(run.ExitCode, FailureStatus(c.Tool));
        EXPECT_EQ(Listing(dir.Path()), before);  // no destination, no tempdct3.tmp
    }
}

// The formats allow an empty file, and the converters still convert one,
// but say on standard error that it is empty; zvinfo reports a file of no
// block as a problem, so that a check before the conversion stops there.
TEST(Inputs, EmptyFileIsConvertedWithAWarningAndIsAProblemToZvinfo) {
    ScratchDir dir;
    ScratchDir logs;
    WriteBytes(dir / "empty.fls", {});
    WriteBytes(dir / "empty.zv", {});
    auto errorsTo = [&](const char* name) {
        ChildLimits limits = Guarded();
        limits.ErrorFile = logs / name;
        return limits;
    };
    auto errors = [&](const char* name) {
        const Bytes bytes = ReadBytes(logs / name);
        return std::string(bytes.begin(), bytes.end());
    };
    const RunResult cut = RunProgramLimited(TOVRIK2ZV_PATH, {"270000", "empty.fls", "out.zv"},
                                            dir.Path(), errorsTo("cut"));
    EXPECT_EQ(cut.Output, "Output written to \"out.zv\".\n\n");
    EXPECT_EQ(cut.ExitCode, 0);
    EXPECT_EQ(ReadBytes(dir / "out.zv"), Bytes{});
    EXPECT_EQ(errors("cut"),
              "tovrik2zv: empty.fls: warning: the file is empty; the block file holds no block\n");

    const RunResult checked =
        RunProgramLimited(ZVINFO_PATH, {"empty.zv"}, dir.Path(), errorsTo("checked"));
    EXPECT_TRUE(Contains(checked.Output, "\nBlocks:               0\n"));
    EXPECT_TRUE(
        checked.Output.ends_with("Result:               1 problem: the file holds no "
                                 "block\n\n"))
        << checked.Output;
    EXPECT_EQ(checked.ExitCode, 1);
    EXPECT_EQ(errors("checked"), "");

    const RunResult assembled =
        RunProgramLimited(ZV2TOVRIK_PATH, {"empty.zv"}, dir.Path(), errorsTo("assembled"));
    EXPECT_EQ(assembled.Output, "Output written to: empty_MCU_FFFFFFFF.fls\n\n");
    EXPECT_EQ(assembled.ExitCode, 0);
    EXPECT_EQ(ReadBytes(dir / "empty_MCU_FFFFFFFF.fls"), Bytes{});
    EXPECT_EQ(errors("assembled"),
              "zv2tovrik: empty.zv: warning: the file is empty; the image holds no block\n");

    // A pair whose MCU file is empty: that file's problem is the pair's.
    WriteBytes(dir / "Lang.zv", BlockFile({{0x30000, Pattern(64)}}));
    const RunResult pair =
        RunProgramLimited(ZVINFO_PATH, {"empty.zv", "Lang.zv"}, dir.Path(), Guarded());
    EXPECT_TRUE(pair.Output.ends_with("Result:               1 problem\n\n")) << pair.Output;
    EXPECT_EQ(pair.ExitCode, 1);
}

// An empty file is read once to see that it yields nothing, as its size
// says: a read that fails there is a read error of that file, never an empty
// file.
TEST(Inputs, EmptyFileWhoseReadFailsIsAReadError) {
    const struct {
        Program Tool;
        std::vector<std::string> Args;
        std::string Message;
    } cases[] = {
        {Program::Tovrik2zv,
         {"270000", "empty.zv", "out.zv"},
         "Error: Cannot read source file \"empty.zv\".\n\n"},
        {Program::Zv2tovrik, {"empty.zv"}, StreamReadError},
        {Program::Zv2tovrik, {"in.zv", "empty.zv"}, StreamReadError},
        {Program::Zvinfo, {"empty.zv"}, StreamReadError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(PathOfProgram(c.Tool).filename().string() + " " +
                     testing::PrintToString(c.Args));
        ScratchDir dir;
        ScratchDir logs;
        WriteBytes(dir / "in.zv", ContiguousBlocks(0x10000, 2, 100).File);
        WriteBytes(dir / "empty.zv", {});
        const std::vector<std::string> before = Listing(dir.Path());
        ChildLimits limits = WithFault({"read-any", "/empty.zv", "EIO"}, logs / "log");
        limits.ErrorFile = logs / "errors";

        const RunResult run = RunProgramLimited(PathOfProgram(c.Tool), c.Args, dir.Path(), limits);

        ASSERT_TRUE(FaultWasHit(logs / "log"));
        EXPECT_EQ(run.Output, c.Message);
        EXPECT_EQ(run.ExitCode, FailureStatus(c.Tool));
        const Bytes errors = ReadBytes(logs / "errors");
        EXPECT_EQ(std::string(errors.begin(), errors.end()),
                  PathOfProgram(c.Tool).filename().string() + ": empty.zv: Input/output error\n");
        EXPECT_EQ(Listing(dir.Path()), before);  // no destination, no tempdct3.tmp
    }
}

// ---------------------------------------------------------------------------
// An input whose size cannot be known beforehand (a FIFO, a socket, a
// character device) is refused at once, never waited on or read forever.

TEST(Inputs, ThatCannotBeMeasuredAreRefusedAtOnce) {
    struct Case {
        Program Tool;
        std::vector<std::string> Args;
        std::string Message;
        std::string Why;  // on standard error, after the program's name
    };
    std::vector<Case> cases;
    for (const auto& [name, kind] : std::vector<std::pair<std::string, std::string>>{
             {"fifo", "a FIFO"}, {"sock", ""}, {"/dev/zero", "a character device"}}) {
        const std::string cannotOpen = "Error: Cannot open file " + name + ".\n\n";
        // A socket cannot even be opened, and the system says why.
        const std::string why = ": " + name +
                                (name == "sock" ? std::string(": No such device or address\n")
                                                : ": it is " + kind +
                                                      ", which has no size to read to: only a "
                                                      "regular file or a block device is read\n");
        cases.push_back({Program::Zv2tovrik, {name}, cannotOpen, why});
        cases.push_back({Program::Zv2tovrik, {"in.zv", name}, cannotOpen, why});
        cases.push_back({Program::Zvinfo, {name}, cannotOpen, why});
        cases.push_back({Program::Tovrik2zv,
                         {"270000", name, "out.zv"},
                         "Cannot open source file \"" + name + "\".\n\n",
                         why});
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

        ScratchDir logs;
        OpenToAll(logs.Path());
        ChildLimits limits = Guarded(Unprivileged(unprivileged), ShortPatience);
        limits.ErrorFile = logs / "errors";
        const RunResult run = RunProgramLimited(program, c.Args, dir.Path(), limits);

        ExpectNotKilled(run);
        ExpectFailure(run, c.Message, FailureStatus(c.Tool));
        EXPECT_EQ(Text(ReadBytes(logs / "errors")), program.filename().string() + c.Why);
        EXPECT_EQ(Listing(dir.Path()), before);  // no tempdct3.tmp, no destination
        inputs.Check();
        close(sock);
    }
}

// ---------------------------------------------------------------------------
// A block device (a card in a reader, a loop device) has a size, that of the
// device: each program reads it as it reads a file of its bytes. A device's
// size is a multiple of 512 bytes, and so are the files here.

TEST(Inputs, BlockDeviceIsReadAsAFileOfItsBytes) {
    ScratchDir dir;
    const Bytes image = Pattern(4 * 8192, 7);
    // 8201 + 503 bytes: the MCU file fills 17 sectors, the alignator one.
    const Bytes mcuData = Pattern(8192 + 494, 8);
    const Bytes mcu = BlockFile({{0x10000, Prefix(mcuData, 8192)},
                                 {0x12000, Bytes(mcuData.begin() + 8192, mcuData.end())}});
    const Bytes alignator = BlockFile({{0x30000, Pattern(503, 9)}});
    ASSERT_EQ(mcu.size(), 17u * 512);
    ASSERT_EQ(alignator.size(), 512u);
    WriteBytes(dir / "image.bin", image);
    WriteBytes(dir / "mcu.bin", mcu);
    WriteBytes(dir / "alignator.bin", alignator);
    const LoopDevice imageDevice(dir / "image.bin", dir.Path());
    if (imageDevice.Name().empty()) GTEST_SKIP() << imageDevice.Why();
    const LoopDevice mcuDevice(dir / "mcu.bin", dir.Path());
    const LoopDevice alignatorDevice(dir / "alignator.bin", dir.Path());
    ASSERT_FALSE(mcuDevice.Name().empty()) << mcuDevice.Why();
    ASSERT_FALSE(alignatorDevice.Name().empty()) << alignatorDevice.Why();
    // zv2tovrik's image goes beside its input: links in the scratch folder
    // name the devices, so that nothing is made in /dev.
    fs::create_symlink(mcuDevice.Name(), dir / "Phone.zv");
    fs::create_symlink(alignatorDevice.Name(), dir / "Lang.zv");
    const std::vector<std::string> before = Listing(dir.Path());
    const auto line = [](const std::string& label, const std::string& value) {
        return "\n" + label + std::string(22 - label.size(), ' ') + value + "\n";
    };

    {
        SCOPED_TRACE("tovrik2zv");
        const RunResult run =
            Tovrik2zv(dir.Path(), {"270000", imageDevice.Name(), "out.zv"}, Guarded());
        EXPECT_EQ(run.Output, "Output written to \"out.zv\".\n\n");
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_TRUE(SameBytes(ReadBytes(dir / "out.zv"), BlocksOf(image, 0x270000)));
        fs::remove(dir / "out.zv");
    }
    {
        SCOPED_TRACE("zv2tovrik");
        const RunResult run = Zv2tovrik(dir.Path(), {"Phone.zv"}, Guarded());
        EXPECT_EQ(run.Output, "Output written to: Phone_MCU_00010000.fls\n\n");
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_TRUE(SameBytes(ReadBytes(dir / "Phone_MCU_00010000.fls"), Image(mcuData)));
        fs::remove(dir / "Phone_MCU_00010000.fls");
    }
    {
        SCOPED_TRACE("zv2tovrik with an alignator");
        const RunResult run = Zv2tovrik(dir.Path(), {"Phone.zv", "Lang.zv"}, Guarded());
        EXPECT_EQ(run.Output, "Output written to: Phone_MCU_00010000.fls\n\n");
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_TRUE(SameBytes(ReadBytes(dir / "Phone_MCU_00010000.fls"),
                              Image(mcuData, 0x30000 - 0x10000)));
        fs::remove(dir / "Phone_MCU_00010000.fls");
    }
    {
        SCOPED_TRACE("zvinfo");
        const RunResult run =
            RunProgramLimited(ZVINFO_PATH, {mcuDevice.Name()}, dir.Path(), Guarded());
        EXPECT_TRUE(
            run.Output.starts_with(" Block  Offset    Address  Length  Data  Header\n"
                                   "     0  00000000   010000    8192  ok    ok\n"
                                   "     1  00002009   012000     494  ok    ok\n\n"))
            << run.Output;
        EXPECT_TRUE(Contains(run.Output, line("Blocks:", "2")));
        EXPECT_TRUE(Contains(run.Output, line("Range:", "010000-0121ED (8686 bytes)")));
        EXPECT_TRUE(Contains(run.Output,
                             line("Image:", mcuDevice.Name() + "_MCU_00010000.fls, 65536 bytes")));
        EXPECT_TRUE(run.Output.ends_with(line("Result:", "ok") + "\n")) << run.Output;
        EXPECT_EQ(run.ExitCode, 0);
    }
    {
        SCOPED_TRACE("zvinfo with an alignator");
        const RunResult run =
            RunProgramLimited(ZVINFO_PATH, {"Phone.zv", "Lang.zv"}, dir.Path(), Guarded());
        EXPECT_TRUE(Contains(run.Output, line("Alignator:", "Lang.zv, first block at 030000")));
        EXPECT_TRUE(Contains(run.Output, line("Image:", "Phone_MCU_00010000.fls, 131072 bytes")));
        EXPECT_TRUE(run.Output.ends_with(line("Result:", "ok") + "\n")) << run.Output;
        EXPECT_EQ(run.ExitCode, 0);
    }
    EXPECT_EQ(Listing(dir.Path()), before);
    EXPECT_EQ(ReadBytes(dir / "mcu.bin"), mcu);
}

// An input or alignator that cannot be opened: both are opened before
// anything is created.
TEST(Inputs, UnreadableInputOrAlignator) {
    SKIP_UNLESS_PERMISSIONS_APPLY();
    for (const bool alignatorUnreadable : {false, true}) {
        SCOPED_TRACE(alignatorUnreadable ? "unreadable alignator" : "unreadable input");
        ScratchDir dir;
        OpenToAll(dir.Path());
        const Contiguous blocks = ContiguousBlocks(0x10000, 2, 100);
        WriteBytes(dir / "in.zv", blocks.File);
        WriteBytes(dir / "al.zv", Alignator(0x30000));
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

// ---------------------------------------------------------------------------
// A file cut short between its opening and its reading (here at one of its
// reads, by the fault library, as another program would cut it) yields fewer
// bytes than its measured size, or none at all: a read error, and no
// warning of what was read before the cut.

// The programs cut short, with the message each ends with.
struct CutCase {
    const char* Name;
    Program Tool;
    std::vector<std::string> Args;
    std::string Path;
    std::string Message;
};

std::vector<CutCase> CutCases() {
    return {
        {"tovrik2zv",
         Program::Tovrik2zv,
         {"270000", "image.fls", "out.zv"},
         "/image.fls",
         "Error: Cannot read source file \"image.fls\".\n\n"},
        {"zv2tovrik", Program::Zv2tovrik, {"in.zv"}, "/in.zv", StreamReadError},
        {"zv2tovrik's alignator",
         Program::Zv2tovrik,
         {"in.zv", "al.zv"},
         "/al.zv",
         StreamReadError},
        {"zvinfo", Program::Zvinfo, {"in.zv"}, "/in.zv", StreamReadError},
    };
}

// Runs c in dir, whose files an earlier run must keep, and checks that it
// failed as its message says, changing nothing but tempdct3.tmp.
void ExpectCutRun(const CutCase& c, const ScratchDir& dir, ChildLimits limits, const fs::path& log,
                  const std::string& reason = {}) {
    WriteBytes(dir / "out.zv", {'o', 'l', 'd'});
    const Untouched earlier({dir / "out.zv"});
    const std::vector<std::string> before = Listing(dir.Path());
    const fs::path errors = log.parent_path() / "errors";
    limits.ErrorFile = errors;

    const RunResult run = RunProgramLimited(PathOfProgram(c.Tool), c.Args, dir.Path(), limits);

    EXPECT_TRUE(FaultWasHit(log)) << "the file was never cut: nothing tested";
    ExpectNotKilled(run);
    if (c.Tool == Program::Zvinfo) {
        EXPECT_TRUE(run.Output.ends_with(c.Message)) << run.Output;
    } else {
        EXPECT_EQ(run.Output, c.Message);
    }
    const Bytes told = ReadBytes(errors);
    EXPECT_EQ(std::string(told.begin(), told.end()).find("warning"), std::string::npos)
        << "warned of the zeros of the part cut away";
    if (!reason.empty()) EXPECT_EQ(std::string(told.begin(), told.end()), reason);
    EXPECT_EQ(run.ExitCode, FailureStatus(c.Tool));
    std::vector<std::string> after = Listing(dir.Path());
    if (c.Tool == Program::Zv2tovrik) std::erase(after, "tempdct3.tmp");
    EXPECT_EQ(after, before);
    earlier.Check();
}

TEST(Inputs, ThatShrinksWhileReadIsAReadError) {
    SKIP_UNLESS_FAULTS_APPLY();
    for (const CutCase& c : CutCases()) {
        for (const std::uint64_t shrinkTo : {0u, 20000u}) {
            // The alignator is 9 bytes: cut to 20000 it stays whole.
            if (c.Path == "/al.zv" && shrinkTo != 0) continue;
            SCOPED_TRACE(c.Name + (", cut to " + std::to_string(shrinkTo)) + " bytes");
            ScratchDir dir;
            ScratchDir logs;
            WriteBytes(dir / "image.fls", Pattern(8 * 8192, 5));
            WriteBytes(dir / "in.zv", ContiguousBlocks(0x10000, 8, 8000).File);
            WriteBytes(dir / "al.zv", Alignator(0x300000));
            // Cut at the first read.
            ExpectCutRun(c, dir, CutAtCall(WithFault({"read", c.Path}, logs / "log"), shrinkTo),
                         logs / "log");
        }
    }
}

// Cut at a later read, after whole buffers of the file were read and
// written on: the same read error, and nothing published.
TEST(Inputs, CutShortAtALaterReadIsAReadError) {
    SKIP_UNLESS_FAULTS_APPLY();
    for (const CutCase& c : CutCases()) {
        // The alignator is read for its first header alone: one read.
        if (c.Path == "/al.zv") continue;
        // At the second read: below what was read, inside a header, inside
        // the data of a block, on a page boundary. At the third: inside the
        // last block's data.
        const struct {
            int Read;
            std::uint64_t ShrinkTo;
        } cuts[] = {
            {1, 20000}, {1, 375 * 8009 + 4}, {1, 2200001}, {1, 4096000}, {2, 700 * 8009 - 5000}};
        for (const auto& cut : cuts) {
            SCOPED_TRACE(c.Name + (", cut to " + std::to_string(cut.ShrinkTo)) + " bytes at read " +
                         std::to_string(cut.Read));
            ScratchDir dir;
            ScratchDir logs;
            // 5.6 MiB each: several reads of every program's buffer.
            WriteBytes(dir / "image.fls", Pattern(700 * 8192, 5));
            WriteBytes(dir / "in.zv", ContiguousBlocks(0x10000, 700, 8000).File);
            WriteBytes(dir / "al.zv", Alignator(0x300000));
            Fault later{"read", c.Path};
            later.Skip = cut.Read;
            ExpectCutRun(c, dir, CutAtCall(WithFault(later, logs / "log"), cut.ShrinkTo),
                         logs / "log");
        }
    }
}

// A later read that fails (a device error) while the file keeps its size:
// the read error, with the system's reason.
TEST(Inputs, FailingLaterReadIsAReadErrorWithItsReason) {
    SKIP_UNLESS_FAULTS_APPLY();
    for (const CutCase& c : CutCases()) {
        if (c.Path == "/al.zv") continue;
        SCOPED_TRACE(c.Name);
        ScratchDir dir;
        ScratchDir logs;
        WriteBytes(dir / "image.fls", Pattern(700 * 8192, 5));
        WriteBytes(dir / "in.zv", ContiguousBlocks(0x10000, 700, 8000).File);
        Fault failing{"read", c.Path, "EIO"};
        failing.Skip = 1;
        const std::string program = PathOfProgram(c.Tool).filename().string();
        ExpectCutRun(c, dir, WithFault(failing, logs / "log"), logs / "log",
                     program + ": " + c.Path.substr(1) + ": Input/output error\n");
    }
}

// tovrik2zv's source cut while the blocks of its first read are written to
// the output: the input's read error, not a write error.
TEST(Inputs, CutWhileTheOutputIsWrittenIsAReadError) {
    SKIP_UNLESS_FAULTS_APPLY();
    for (const std::uint64_t shrinkTo : {0u, 4096u, 70000u}) {
        SCOPED_TRACE("cut to " + std::to_string(shrinkTo) + " bytes");
        ScratchDir dir;
        ScratchDir logs;
        WriteBytes(dir / "image.fls", Pattern(300 * 8192, 5));
        ExpectCutRun(CutCases()[0], dir,
                     CutAtCall(WithFault({"write-any", "/.tovrik2zv-"}, logs / "log"), shrinkTo,
                               fs::canonical(dir / "image.fls")),
                     logs / "log");
    }
}

TEST(Inputs, AlignatorShorterThanNineBytes) {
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
        EXPECT_EQ(ReadBytes(dir / "tempdct3.tmp"), Image(blocks.Data));
        inputs.Check();
    }
}

TEST(Inputs, EndingInsideAHeaderOrItsData) {
    const Bytes first = Pattern(40, 1);
    const Bytes second = Pattern(30, 2);
    const Bytes file = BlockFile({{0x10000, first}, {0x10028, second}});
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
