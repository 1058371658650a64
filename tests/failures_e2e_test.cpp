// How every program ends a run that fails, whatever failed: its one message
// on standard output (or one line on standard error when standard output
// takes nothing), its exit status (1; zvinfo's 2), nothing published and the
// inputs byte for byte as they were. The failures are made for real: a full
// or closed standard output, too little memory, a file-size limit with its
// signal, and single calls made to fail by a library loaded with LD_PRELOAD.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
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

const std::string StreamWriteError = "Error: Stream write error.\n\n";

std::vector<std::string> Without(std::vector<std::string> names, const std::string& name) {
    std::erase(names, name);
    return names;
}

// ---------------------------------------------------------------------------
// A message that cannot be written is a failure: exit 1 and one line on
// standard error. What the run published stays published.

TEST(Failures, MessageThatCannotBeWrittenIsAFailure) {
    struct Case {
        const char* Name;
        Program Tool;
        std::vector<std::string> Args;
        std::string ErrorLines;  // what standard error holds
        std::string Published;   // the file the run makes, "" for none
    };
    const std::string tovrik2zvLine = "tovrik2zv: cannot write the message to standard output.\n";
    const std::string zv2tovrikLine = "zv2tovrik: cannot write the message to standard output.\n";
    const std::string zvinfoLine = "zvinfo: cannot write the report to standard output.\n";
    const Case cases[] = {
        {"tovrik2zv converts",
         Program::Tovrik2zv,
         {"270000", "image.fls", "out.zv"},
         tovrik2zvLine,
         "out.zv"},
        {"tovrik2zv refuses",
         Program::Tovrik2zv,
         {"xyz", "image.fls", "out.zv"},
         "tovrik2zv: xyz: the start address is hexadecimal without a prefix (270000, not "
         "0x270000), at most FFFFFF\n" +
             tovrik2zvLine,
         ""},
        {"tovrik2zv usage",
         Program::Tovrik2zv,
         {},
         "Try 'tovrik2zv --help' for more information.\n" + tovrik2zvLine,
         ""},
        {"tovrik2zv --version", Program::Tovrik2zv, {"--version"}, tovrik2zvLine, ""},
        {"zv2tovrik converts", Program::Zv2tovrik, {"in.zv"}, zv2tovrikLine, "in_MCU_00010000.fls"},
        {"zv2tovrik refuses",
         Program::Zv2tovrik,
         {"missing.zv"},
         "zv2tovrik: missing.zv: No such file or directory\n" + zv2tovrikLine,
         ""},
        {"zv2tovrik --help", Program::Zv2tovrik, {"--help"}, zv2tovrikLine, ""},
        {"zvinfo reports", Program::Zvinfo, {"in.zv"}, zvinfoLine, ""},
    };
    for (const bool closed : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.Name) +
                         (closed ? ", standard output closed" : ", standard output /dev/full"));
            ScratchDir dir;
            ScratchDir logs;
            const Bytes image = Pattern(3 * 8192, 4);
            const Contiguous blocks = ContiguousBlocks(0x10000, 2, 100);
            WriteBytes(dir / "image.fls", image);
            WriteBytes(dir / "in.zv", blocks.File);
            const Untouched inputs({dir / "image.fls", dir / "in.zv"});
            std::vector<std::string> expected = Listing(dir.Path());
            if (!c.Published.empty()) {
                expected.push_back(c.Published);
                std::sort(expected.begin(), expected.end());
            }
            ChildLimits limits = Guarded();
            if (closed)
                limits.CloseOutput = true;
            else
                limits.OutputFile = "/dev/full";
            limits.ErrorFile = logs / "stderr";

            const RunResult run =
                RunProgramLimited(PathOfProgram(c.Tool), c.Args, dir.Path(), limits);

            ExpectNotKilled(run);
            EXPECT_EQ(run.ExitCode, FailureStatus(c.Tool));
            EXPECT_EQ(Text(ReadBytes(logs / "stderr")), c.ErrorLines);
            EXPECT_EQ(Listing(dir.Path()), expected);
            if (c.Published == "out.zv") {
                EXPECT_EQ(ReadBytes(dir / "out.zv"), BlocksOf(image, 0x270000));
            } else if (!c.Published.empty()) {
                EXPECT_EQ(ReadBytes(dir / c.Published), Image(blocks.Data));
            }
            inputs.Check();
        }
    }
}

// Standard output closed, and /dev/null not to be had for its stand-in (a
// sandbox without it): the file the run makes takes the free descriptor, yet
// no message lands in it. The file is published whole, and the run fails on
// its message.
TEST(Failures, MessageOfAClosedOutputWithoutNullDeviceLandsInNoFile) {
    SKIP_UNLESS_FAULTS_APPLY();
    const Bytes image = Pattern(3 * 8192, 4);
    const Contiguous blocks = ContiguousBlocks(0x10000, 2, 100);
    const struct {
        Program Tool;
        std::vector<std::string> Args;
        std::string ErrorLine;
        std::string Published;
        Bytes Expected;
    } cases[] = {
        {Program::Tovrik2zv,
         {"270000", "image.fls", "out.zv"},
         "tovrik2zv: cannot write the message to standard output.\n",
         "out.zv",
         BlocksOf(image, 0x270000)},
        {Program::Zv2tovrik,
         {"in.zv"},
         "zv2tovrik: cannot write the message to standard output.\n",
         "in_MCU_00010000.fls",
         Image(blocks.Data)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Published);
        ScratchDir dir;
        ScratchDir logs;
        WriteBytes(dir / "image.fls", image);
        WriteBytes(dir / "in.zv", blocks.File);
        ChildLimits limits = WithFault({"open", "/dev/null", "ENOENT"}, logs / "faults");
        limits.CloseOutput = true;
        limits.ErrorFile = logs / "stderr";

        const RunResult run = RunProgramLimited(PathOfProgram(c.Tool), c.Args, dir.Path(), limits);

        EXPECT_TRUE(FaultWasHit(logs / "faults")) << "/dev/null was opened: nothing tested";
        ExpectNotKilled(run);
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_EQ(Text(ReadBytes(logs / "stderr")), c.ErrorLine);
        EXPECT_TRUE(SameBytes(ReadBytes(dir / c.Published), c.Expected));
    }
}

// ---------------------------------------------------------------------------
// A report that cannot be written is a failure.

TEST(Failures, ZvinfoReportOnAFullDevice) {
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
// Out of memory: an address-space limit low enough that the buffers cannot
// be had, yet high enough that the program starts.

TEST(Failures, OutOfMemoryIsReported) {
    const std::string outOfMemory = "Error: Out of memory.\n\n";
    for (const Program tool : {Program::Tovrik2zv, Program::Zv2tovrik, Program::Zvinfo}) {
        const fs::path program = PathOfProgram(tool);
        SCOPED_TRACE(program.filename().string());
        ScratchDir dir;
        ScratchDir logs;
        WriteBytes(dir / "image.fls", Pattern(4 * 8192, 3));
        WriteBytes(dir / "in.zv", ContiguousBlocks(0x10000, 4, 8000).File);
        const std::vector<std::string> args =
            tool == Program::Tovrik2zv ? std::vector<std::string>{"270000", "image.fls", "out.zv"}
                                       : std::vector<std::string>{"in.zv"};  // zvinfo as zv2tovrik
        const std::vector<std::string> before = Listing(dir.Path());
        // From too little to start at all up to enough: every run that gets
        // going either says it is out of memory or converts in full.
        bool reported = false;
        bool converted = false;
        // In steps finer than the smallest buffer, so that no buffer's
        // allocation is stepped over.
        for (std::uint64_t kib = 1024; kib <= 256 * 1024 && !converted; kib += 64) {
            SCOPED_TRACE(std::to_string(kib) + " KiB of address space");
            ChildLimits limits = Guarded();
            limits.AddressSpaceLimit = kib << 10;
            limits.ErrorFile = logs / "stderr";  // the loader's complaints
            RunResult run;
            try {
                run = RunProgramLimited(program, args, dir.Path(), limits);
            } catch (const std::runtime_error&) {
                continue;  // too little to start the program
            }
            if (run.Output.empty() && run.ExitCode != 0) continue;  // the loader gave up
            if (run.ExitCode == 0) {
                converted = true;
                continue;
            }
            EXPECT_EQ(run.Output, outOfMemory);
            EXPECT_EQ(run.ExitCode, FailureStatus(tool));
            std::vector<std::string> after = Listing(dir.Path());
            std::erase(after, "tempdct3.tmp");
            EXPECT_EQ(after, before);
            reported = reported || run.Output == outOfMemory;
        }
        if (!converted)
            GTEST_SKIP() << "the program never ran in full under an address-space limit "
                            "(a sanitizer build reserves far more)";
        EXPECT_TRUE(reported) << "no limit made the buffers fail";
    }
}

// ---------------------------------------------------------------------------
// A file-size limit is a write error like a full disk: the programs ignore
// SIGXFSZ themselves.

TEST(Failures, FileSizeLimitWithTheSignalAtItsDefault) {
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
// Single calls made to fail on one file, as a failing disk makes them fail.

TEST(Failures, SystemCallFaults) {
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
        {"zv2tovrik: write of tempdct3.tmp",
         Program::Zv2tovrik,
         convert,
         {"write-any", "/tempdct3.tmp", "EIO"},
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

        const ChildLimits limits = WithFault(row.Injected, logs / "log");

        const RunResult run =
            RunProgramLimited(PathOfProgram(row.Tool), row.Args, dir.Path(), limits);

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

// ---------------------------------------------------------------------------
// A write may store less than it was given; the rest follows from where it
// stopped, inside a block's header or data, and the file is whole.

TEST(Failures, WritesThatStoreHalfAreResumedToTheWholeFile) {
    SKIP_UNLESS_FAULTS_APPLY();
    const Contiguous blocks = ContiguousBlocks(0x10000, 150, 10001);
    // 2 MiB of image: tovrik2zv writes it in two gathered writes of 128 blocks.
    const Bytes source = Pattern(256 * 8192, 6);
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
         "Output written to \"out.zv\".\n\n",
         "out.zv",
         BlocksOf(source, 0x270000)},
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
        WriteBytes(dir / "image.fls", source);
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
        EXPECT_TRUE(SameBytes(ReadBytes(dir / c.Result), c.Expected)) << "the file is not whole";
    }
}

// A call interrupted by a signal (EINTR) is made again: each read and write
// of the three programs, interrupted once, and the run succeeds as if it had
// not been.
TEST(Failures, InterruptedCallsAreMadeAgain) {
    SKIP_UNLESS_FAULTS_APPLY();
    const Contiguous blocks = ContiguousBlocks(0x10000, 30, 10000);
    const Bytes source = Pattern(4 * 8192, 2);
    const struct {
        const char* Name;
        Program Which;
        std::vector<std::string> Args;
        std::string Calls;
        std::string Path;
        std::string Result;  // the file made, "" for zvinfo's report
        Bytes Expected;
    } cases[] = {
        {"tovrik2zv reading the source",
         Program::Tovrik2zv,
         {"270000", "image.fls", "out.zv"},
         "read-any",
         "/image.fls",
         "out.zv",
         BlocksOf(source, 0x270000)},
        {"tovrik2zv writing the block file",
         Program::Tovrik2zv,
         {"270000", "image.fls", "out.zv"},
         "write-any",
         "/.tovrik2zv-",
         "out.zv",
         BlocksOf(source, 0x270000)},
        {"zv2tovrik reading the block file",
         Program::Zv2tovrik,
         {"in.zv"},
         "read-any",
         "/in.zv",
         "in_MCU_00010000.fls",
         Image(blocks.Data)},
        {"zv2tovrik writing tempdct3.tmp",
         Program::Zv2tovrik,
         {"in.zv"},
         "write-any",
         "/tempdct3.tmp",
         "in_MCU_00010000.fls",
         Image(blocks.Data)},
        {"zvinfo reading the block file", Program::Zvinfo, {"in.zv"}, "read-any", "/in.zv", "", {}},
        {"zv2tovrik looking into an empty block file",
         Program::Zv2tovrik,
         {"empty.zv"},
         "read-any",
         "/empty.zv",
         "empty_MCU_FFFFFFFF.fls",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchDir dir;
        ScratchDir logs;
        WriteBytes(dir / "image.fls", source);
        WriteBytes(dir / "in.zv", blocks.File);
        WriteBytes(dir / "empty.zv", {});
        ChildLimits limits = WithFault({c.Calls, c.Path, "EINTR"}, logs / "log");
        limits.Environment.push_back("FAIL_TIMES=1");

        const RunResult run = RunProgramLimited(PathOfProgram(c.Which), c.Args, dir.Path(), limits);

        EXPECT_EQ(LinesIn(logs / "log"), 1u) << "not one call was interrupted";
        ExpectNotKilled(run);
        EXPECT_EQ(run.ExitCode, 0) << run.Output;
        if (c.Result.empty()) {
            EXPECT_TRUE(run.Output.ends_with("Result:               ok\n\n")) << run.Output;
        } else {
            EXPECT_TRUE(SameBytes(ReadBytes(dir / c.Result), c.Expected));
        }
    }
}

}  // namespace
