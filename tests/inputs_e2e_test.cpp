// The programs against inputs and outputs that do not behave like plain
// files: a standard output that takes no message, files whose size is not
// what they yield, memory that runs out, many runs in one folder at once and
// a tempdct3.tmp that someone else changes. Each case makes the real
// situation: a full device, a procfs file, a file cut short while it is
// read, a file renamed over the name at the moment of the move.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/blocks.h"
#include "tests/support/file_faults.h"
#include "tests/support/run_limited.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using namespace file_faults;

const std::string StreamReadError = "Error: Stream read error.\n\n";

std::string Text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// ---------------------------------------------------------------------------
// A message that cannot be written is a failure: exit 1 and one line on
// standard error. What the run published stays published.

TEST(Inputs, MessageThatCannotBeWrittenIsAFailure) {
    struct Case {
        const char* Name;
        Program Tool;
        std::vector<std::string> Args;
        std::string ErrorLine;
        std::string Published;  // the file the run makes, "" for none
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
         tovrik2zvLine,
         ""},
        {"tovrik2zv usage", Program::Tovrik2zv, {}, tovrik2zvLine, ""},
        {"tovrik2zv --version", Program::Tovrik2zv, {"--version"}, tovrik2zvLine, ""},
        {"zv2tovrik converts", Program::Zv2tovrik, {"in.zv"}, zv2tovrikLine, "in_MCU_00010000.fls"},
        {"zv2tovrik refuses", Program::Zv2tovrik, {"missing.zv"}, zv2tovrikLine, ""},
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
            EXPECT_EQ(Text(ReadBytes(logs / "stderr")), c.ErrorLine);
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
        WriteBytes(dir / "in.zv", ContiguousBlocks(0x10000, 2, 100).File);
        const std::vector<std::string> before = Listing(dir.Path());

        const RunResult run = RunProgramLimited(PathOfProgram(c.Tool), c.Args, dir.Path(),
                                                Guarded({}, ShortPatience));

        ExpectNotKilled(run);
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

TEST(Inputs, EmptyFileIsTakenAsEmpty) {
    ScratchDir dir;
    WriteBytes(dir / "empty.fls", {});
    WriteBytes(dir / "empty.zv", {});
    const RunResult cut =
        RunProgramLimited(TOVRIK2ZV_PATH, {"270000", "empty.fls", "out.zv"}, dir.Path(), Guarded());
    EXPECT_EQ(cut.Output, "Output written to \"out.zv\".\n\n");
    EXPECT_EQ(cut.ExitCode, 0);
    EXPECT_EQ(ReadBytes(dir / "out.zv"), Bytes{});
    const RunResult assembled =
        RunProgramLimited(ZV2TOVRIK_PATH, {"empty.zv"}, dir.Path(), Guarded());
    EXPECT_EQ(assembled.Output, "Output written to: empty_MCU_FFFFFFFF.fls\n\n");
    EXPECT_EQ(assembled.ExitCode, 0);
    const RunResult checked = RunProgramLimited(ZVINFO_PATH, {"empty.zv"}, dir.Path(), Guarded());
    EXPECT_NE(checked.Output.find("\nBlocks:               0\n"), std::string::npos)
        << checked.Output;
    EXPECT_TRUE(checked.Output.ends_with("Result:               ok\n\n")) << checked.Output;
    EXPECT_EQ(checked.ExitCode, 0);
}

// ---------------------------------------------------------------------------
// A file cut short between its opening and its reading (here at its first
// read, by the fault library, as another program would cut it) yields fewer
// bytes than its measured size, or none at all: a read error.

TEST(Inputs, InputThatShrinksWhileReadIsAReadError) {
    SKIP_UNLESS_FAULTS_APPLY();
    const struct {
        const char* Name;
        Program Tool;
        std::vector<std::string> Args;
        std::string Path;
        std::string Message;
    } cases[] = {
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
    for (const auto& c : cases) {
        for (const std::string shrinkTo : {"0", "20000"}) {
            // The alignator is 9 bytes: cut to 20000 it stays whole.
            if (c.Path == "/al.zv" && shrinkTo != "0") continue;
            SCOPED_TRACE(c.Name + (", cut to " + shrinkTo) + " bytes");
            ScratchDir dir;
            ScratchDir logs;
            WriteBytes(dir / "image.fls", Pattern(8 * 8192, 5));
            WriteBytes(dir / "in.zv", ContiguousBlocks(0x10000, 8, 8000).File);
            WriteBytes(dir / "al.zv", Alignator(0x300000));
            WriteBytes(dir / "out.zv", {'o', 'l', 'd'});
            const Untouched earlier({dir / "out.zv"});
            const std::vector<std::string> before = Listing(dir.Path());
            ChildLimits limits = WithFault({"read", c.Path, "EIO"}, logs / "log");
            limits.Environment.push_back("FAIL_SHRINK=" + shrinkTo);

            const RunResult run =
                RunProgramLimited(PathOfProgram(c.Tool), c.Args, dir.Path(), limits);

            EXPECT_TRUE(FaultWasHit(logs / "log")) << "the file was never cut: nothing tested";
            ExpectNotKilled(run);
            if (c.Tool == Program::Zvinfo) {
                EXPECT_TRUE(run.Output.ends_with(c.Message)) << run.Output;
            } else {
                EXPECT_EQ(run.Output, c.Message);
            }
            EXPECT_EQ(run.ExitCode, FailureStatus(c.Tool));
            std::vector<std::string> after = Listing(dir.Path());
            if (c.Tool == Program::Zv2tovrik) std::erase(after, "tempdct3.tmp");
            EXPECT_EQ(after, before);
            earlier.Check();
        }
    }
}

// ---------------------------------------------------------------------------
// Out of memory: an address-space limit low enough that the buffers cannot
// be had, yet high enough that the program starts.

TEST(Inputs, OutOfMemoryIsReported) {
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
        for (std::uint64_t mib = 1; mib <= 256 && !converted; ++mib) {
            SCOPED_TRACE(std::to_string(mib) + " MiB of address space");
            ChildLimits limits = Guarded();
            limits.AddressSpaceLimit = mib << 20;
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
// Many conversions in one folder at once, as a batch script starts them:
// each waits its turn for tempdct3.tmp, and every one converts.

TEST(Inputs, ParallelConversionsInOneFolderAllSucceed) {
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
TEST(Inputs, StaleFifoTempImageWithTwoRunsAtOnce) {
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

// ---------------------------------------------------------------------------
// The move of tempdct3.tmp.

// The call that moves tempdct3.tmp to its name without replacing anything:
// renameat2 where the build has it, a hard link in the portable build.
#if ZOLVANE_HAVE_RENAMEAT2
constexpr const char* NoReplaceMove = "renameat2";
#else
constexpr const char* NoReplaceMove = "link";
#endif

// Another program renames its own file over tempdct3.tmp at the moment of the
// move: the run publishes nothing rather than that file's bytes.
TEST(Inputs, TempImageNameTakenJustBeforeTheMove) {
    SKIP_UNLESS_FAULTS_APPLY();
    ScratchDir dir;
    ScratchDir logs;
    WriteBytes(dir / "in.zv", ContiguousBlocks(0x10000, 2, 100).File);
    const Bytes foreign = Pattern(3000, 8);
    WriteBytes(dir / "foreign.bin", foreign);
    const Untouched inputs({dir / "in.zv"});
    ChildLimits limits = WithFault({NoReplaceMove, "/tempdct3.tmp", "EIO"}, logs / "log");
    limits.Environment.push_back("FAIL_REPLACE_WITH=" + (dir / "foreign.bin").string());

    const RunResult run = Zv2tovrik(dir.Path(), {"in.zv"}, limits);

    EXPECT_TRUE(FaultWasHit(logs / "log")) << "the name was never taken: nothing tested";
    ExpectNotKilled(run);
    ExpectFailure(run,
                  "Error: Cannot move the image to in_MCU_00010000.fls; it is kept in "
                  "tempdct3.tmp.\n\n");
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"in.zv", "tempdct3.tmp"}));
    EXPECT_EQ(ReadBytes(dir / "tempdct3.tmp"), foreign);
    inputs.Check();
}

// ---------------------------------------------------------------------------
// Command lines at the edge of --help and --version.

TEST(Inputs, InfoOptionWithMoreArgumentsIsAWrongCount) {
    const std::string usage =
        "Usage:   tovrik2zv <start_addr> <src_file> <dst_file>\n\n"
        "Example: tovrik2zv 270000 NHM5_513_u27.fls NHM5_513_u.zv\n\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version", "x"}, std::vector<std::string>{"--help", "x"},
          std::vector<std::string>{"x", "--version"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        ScratchDir dir;
        const RunResult run = RunProgramLimited(TOVRIK2ZV_PATH, args, dir.Path(), Guarded());
        EXPECT_EQ(run.Output, usage);
        EXPECT_EQ(run.ExitCode, 2);
        EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{});
    }
}

// A block file named --help is what zvinfo --help checks.
TEST(Inputs, ZvinfoChecksABlockFileNamedHelp) {
    ScratchDir dir;
    WriteBytes(dir / "--help", ContiguousBlocks(0x270000, 1, 8192).File);

    const RunResult run = RunProgramLimited(ZVINFO_PATH, {"--help"}, dir.Path(), Guarded());

    EXPECT_EQ(run.Output.rfind(" Block  Offset    Address  Length  Data  Header\n"
                               "     0  00000000   270000    8192  ok    ok\n",
                               0),
              0u)
        << run.Output;
    EXPECT_NE(run.Output.find("\nImage:                --help_MCU_00270000.fls, 65536 bytes\n"),
              std::string::npos)
        << run.Output;
    EXPECT_TRUE(run.Output.ends_with("Result:               ok\n\n")) << run.Output;
    EXPECT_EQ(run.ExitCode, 0);
}

// A language letter 0x20 is no printable letter in the report: its code alone.
TEST(Inputs, ZvinfoShowsALanguageLetterBlankAsItsCode) {
    ScratchDir dir;
    WriteBytes(dir / "Lang.zv", BlockFile({{0x20000, AsPpmPack(Pattern(100, 2), 0x20)}}));

    const RunResult run = RunProgramLimited(ZVINFO_PATH, {"Lang.zv"}, dir.Path(), Guarded());

    EXPECT_NE(run.Output.find("\nPPM pack:             yes, letter 0x20\n"), std::string::npos)
        << run.Output;
    EXPECT_NE(run.Output.find("\nImage:                Lang_PPM_ _00020000.fls, 65536 bytes\n"),
              std::string::npos)
        << run.Output;
    EXPECT_EQ(run.ExitCode, 0);
}

}  // namespace
