// The system's reason on standard error: a failure that comes from a system
// call, or a name whose existence test fails, adds "<program>: <file>:
// <reason>" after its message, which stays on standard output as documented;
// a failure that no system call gave adds no reason. The calls are made to
// fail for real: permissions, folders, a full device, a file-size limit and
// faults injected at the call.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/blocks.h"
#include "tests/support/file_faults.h"
#include "tests/support/run_limited.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using namespace file_faults;

// What a program printed on standard error, through a file in logs.
struct Told {
    // Holds the exit status and standard output, which are judged apart from the reason.
    RunResult Run;
    // Empty when the program printed nothing on standard error.
    std::string Errors;
};

// The limits are taken by value, so setting the error file does not change the caller's copy. The
// file lies in logs and not in the working folder, where it would show up in the listings the
// tests compare.
Told RunTelling(Program program, const fs::path& workDir, const std::vector<std::string>& args,
                ChildLimits limits, const ScratchDir& logs) {
    limits.ErrorFile = logs / "stderr";
    Told told{RunProgramLimited(PathOfProgram(program), args, workDir, limits), {}};
    // Read only after the run has returned, when the program has written all it had to say.
    const Bytes errors = ReadBytes(logs / "stderr");
    told.Errors.assign(errors.begin(), errors.end());
    return told;
}

// The file's mode refuses everyone, but a privileged user would read it all the same, so the
// program runs unprivileged.
TEST(Reasons, LockedInputIsPermissionDenied) {
    SKIP_UNLESS_PERMISSIONS_APPLY();
    ScratchDir dir;
    ScratchDir logs;
    // The folder itself must be open to that user; otherwise the refusal could come from the
    // folder and not from the locked file.
    OpenToAll(dir.Path());
    WriteBytes(dir / "locked.zv", ContiguousBlocks(0x10000, 2, 100).File);
    fs::permissions(dir / "locked.zv", fs::perms::none);

    const Told told =
        RunTelling(Program::Zv2tovrik, dir.Path(), {"locked.zv"}, Unprivileged(), logs);

    ExpectFailure(told.Run, "Error: Cannot open file locked.zv.\n\n");
    EXPECT_EQ(told.Errors, "zv2tovrik: locked.zv: Permission denied\n");
    // The run must stop before it makes an output or a temporary file.
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"locked.zv"}));
}

// One failure: how to bring it about, how to run the program, and what it must then print. Prepare
// and Limits are functions because the table is built before the test's scratch folders exist.
struct ReasonCase {
    const char* Name;
    Program Which;
    // Makes the files in the folder; returns why the case cannot be set up
    // here, or "".
    std::function<std::string(const fs::path& folder)> Prepare;
    // File names here are relative to the prepared folder, which is also the working folder.
    std::vector<std::string> Args;
    // Gets the path of the fault log; cases that inject no fault ignore it.
    std::function<ChildLimits(const fs::path& log)> Limits;
    // Standard output ends with it (zvinfo's report rows come first).
    std::string MessageEnd;
    // Compared as a whole, so an extra line fails too; empty where no reason may be given.
    std::string Errors;
};

// GoogleTest finds this function by its name and argument type when it prints a parameter. Without
// it a failing test would show the struct as raw bytes.
void PrintTo(const ReasonCase& c, std::ostream* out) {
    *out << c.Name;
}

// For cases whose input has to be missing: nothing is made, and the empty answer says the case can
// run.
std::string Nothing(const fs::path&) {
    return "";
}

// The image made from this input must be larger than 100000 bytes, because two tests set that
// file-size limit and expect the write of tempdct3.tmp to fail.
std::string BlockFile(const fs::path& folder) {
    WriteBytes(folder / "in.zv", ContiguousBlocks(0x10000, 20, 10000).File);
    return "";
}

// Adds a second input to the block file, so that a case can let the first be read and the second
// fail.
std::string BlockFileAndAlignator(const fs::path& folder) {
    BlockFile(folder);
    WriteBytes(folder / "al.zv", Alignator(0x40000));
    return "";
}

// The image has 32768 bytes, well over the 10000-byte limit of the file-size case. The folder
// serves as a source, a destination or an input that cannot be used as a file.
std::string ImageAndFolder(const fs::path& folder) {
    WriteBytes(folder / "in.fls", Bytes(4 * 8192, 0x5A));
    fs::create_directory(folder / "folder");
    return "";
}

// Asks first whether faults can be injected here. If not, the reason is handed back in place of
// the preparation's own answer and the case is skipped; otherwise the given function makes the
// files.
std::string FaultsHere(const fs::path& folder, std::string (*prepare)(const fs::path&)) {
    if (!FaultsUnavailable().empty()) return FaultsUnavailable();
    return prepare(folder);
}

// Has the signature the table needs, and leaves the log path unused because no fault is injected.
ChildLimits NoLimits(const fs::path&) {
    return Guarded();
}

std::vector<ReasonCase> ReasonCases() {
    return {
        {"tovrik2zv: a folder as the source",
         Program::Tovrik2zv,
         ImageAndFolder,
         {"0", "folder", "out.zv"},
         NoLimits,
         "Cannot open source file \"folder\".\n\n",
         "tovrik2zv: folder: Is a directory\n"},
        {"tovrik2zv: a folder as the destination",
         Program::Tovrik2zv,
         ImageAndFolder,
         {"0", "in.fls", "folder"},
         NoLimits,
         "Cannot create destination file \"folder\".\n\n",
         "tovrik2zv: folder: Is a directory\n"},
        {"tovrik2zv: a full device",
         Program::Tovrik2zv,
         [](const fs::path& folder) -> std::string {
             if (!fs::is_character_file("/dev/full")) return "no /dev/full here";
             return ImageAndFolder(folder);
         },
         {"0", "in.fls", "/dev/full"},
         NoLimits,
         "Error: Cannot write destination file \"/dev/full\".\n\n",
         "tovrik2zv: /dev/full: No space left on device\n"},
        {"tovrik2zv: a file-size limit",
         Program::Tovrik2zv,
         ImageAndFolder,
         {"0", "in.fls", "out.zv"},
         [](const fs::path&) { return FileSizeLimit(10000); },
         "Error: Cannot write destination file \"out.zv\".\n\n",
         "tovrik2zv: out.zv: File too large\n"},
        {"tovrik2zv: a read of the source fails",
         Program::Tovrik2zv,
         [](const fs::path& folder) { return FaultsHere(folder, ImageAndFolder); },
         {"0", "in.fls", "out.zv"},
         [](const fs::path& log) {
             return WithFault({"read-any", "/in.fls", "EIO"}, log);
         },
         "Error: Cannot read source file \"in.fls\".\n\n",
         "tovrik2zv: in.fls: Input/output error\n"},
        {"zv2tovrik: a file-size limit",
         Program::Zv2tovrik,
         BlockFile,
         {"in.zv"},
         [](const fs::path&) { return FileSizeLimit(100000); },
         "Error: Stream write error.\n\n",
         "zv2tovrik: tempdct3.tmp: File too large\n"},
        {"zv2tovrik: a full disk",
         Program::Zv2tovrik,
         [](const fs::path& folder) { return FaultsHere(folder, BlockFile); },
         {"in.zv"},
         [](const fs::path& log) {
             return WithFault({"write-any", "/tempdct3.tmp", "ENOSPC"}, log);
         },
         "Error: Stream write error.\n\n",
         "zv2tovrik: tempdct3.tmp: No space left on device\n"},
        // A regular file has no excuse for refusing fsync, as a pipe or a
        // device has (EINVAL): its data are not known to be stored.
        {"tovrik2zv: fsync of the block file refused",
         Program::Tovrik2zv,
         [](const fs::path& folder) { return FaultsHere(folder, ImageAndFolder); },
         {"0", "in.fls", "out.zv"},
         [](const fs::path& log) {
             return WithFault({"fsync,fdatasync", "/.tovrik2zv-", "EINVAL"}, log);
         },
         "Error: Cannot write destination file \"out.zv\".\n\n",
         "tovrik2zv: out.zv: Invalid argument\n"},
        {"zv2tovrik: fsync of tempdct3.tmp refused",
         Program::Zv2tovrik,
         [](const fs::path& folder) { return FaultsHere(folder, BlockFile); },
         {"in.zv"},
         [](const fs::path& log) {
             return WithFault({"fsync,fdatasync", "/tempdct3.tmp", "ENOTSUP"}, log);
         },
         "Error: Stream write error.\n\n",
         "zv2tovrik: tempdct3.tmp: Operation not supported\n"},
        {"zv2tovrik: a read of the alignator fails",
         Program::Zv2tovrik,
         [](const fs::path& folder) { return FaultsHere(folder, BlockFileAndAlignator); },
         {"in.zv", "al.zv"},
         [](const fs::path& log) {
             return WithFault({"read-any", "/al.zv", "EIO"}, log);
         },
         "Error: Stream read error.\n\n",
         "zv2tovrik: al.zv: Input/output error\n"},
        {"zvinfo: a read of the input fails",
         Program::Zvinfo,
         [](const fs::path& folder) { return FaultsHere(folder, BlockFile); },
         {"in.zv"},
         [](const fs::path& log) {
             return WithFault({"read-any", "/in.zv", "EIO"}, log);
         },
         "Error: Stream read error.\n\n",
         "zvinfo: in.zv: Input/output error\n"},
        // The test for a file's existence gives the reason too.
        {"zv2tovrik: no such input",
         Program::Zv2tovrik,
         Nothing,
         {"missing.zv"},
         NoLimits,
         "Error: Input file does not exist.\n\n",
         "zv2tovrik: missing.zv: No such file or directory\n"},
        {"zv2tovrik: a folder as the input",
         Program::Zv2tovrik,
         ImageAndFolder,
         {"folder"},
         NoLimits,
         "Error: Input file does not exist.\n\n",
         "zv2tovrik: folder: Is a directory\n"},
        {"zvinfo: no such input",
         Program::Zvinfo,
         Nothing,
         {"missing.zv"},
         NoLimits,
         "Error: Input file does not exist.\n\n",
         "zvinfo: missing.zv: No such file or directory\n"},
        {"zvinfo: no such alignator",
         Program::Zvinfo,
         BlockFile,
         {"in.zv", "missing.zv"},
         NoLimits,
         "Error: Alignator file does not exist.\n\n",
         "zvinfo: missing.zv: No such file or directory\n"},
        {"zv2tovrik: no such alignator",
         Program::Zv2tovrik,
         BlockFile,
         {"in.zv", "missing.zv"},
         NoLimits,
         "Error: Alignator file does not exist.\n\n",
         "zv2tovrik: missing.zv: No such file or directory\n"},
        {"tovrik2zv: no such source",
         Program::Tovrik2zv,
         Nothing,
         {"0", "missing.fls", "out.zv"},
         NoLimits,
         "Cannot open source file \"missing.fls\".\n\n",
         "tovrik2zv: missing.fls: No such file or directory\n"},
        // No system call failed: standard error stays empty.
        {"tovrik2zv: the destination is the source",
         Program::Tovrik2zv,
         ImageAndFolder,
         {"0", "in.fls", "./in.fls"},
         NoLimits,
         "Error: Destination file \"./in.fls\" is the source file itself.\n\n",
         ""},
    };
}

// The case's name as a test name: its words run together, each capitalised.
std::string CaseName(const testing::TestParamInfo<ReasonCase>& info) {
    // GoogleTest accepts only letters, digits and underscores here and wants each name once.
    // "tovrik2zv: a full device" becomes "Tovrik2zvAFullDevice": the colon and blanks are dropped,
    // and each makes the next letter a capital.
    std::string name;
    bool wordStart = true;
    for (const char c : std::string(info.param.Name)) {
        // The cast matters because a negative char passed to isalnum or toupper is undefined
        // behaviour.
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
            wordStart = true;
            continue;
        }
        name += wordStart ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        wordStart = false;
    }
    return name;
}

// One test per case, so that a case that cannot be set up here is skipped
// with its reason and the others still run.
using EachSystemFailure = testing::TestWithParam<ReasonCase>;

// Prepares the folder, runs the program in it, and compares the message, the exit status and the
// reason with the case.
TEST_P(EachSystemFailure, TellsTheSystemsReason) {
    const ReasonCase& c = GetParam();
    ScratchDir dir;
    ScratchDir logs;
    const std::string unavailable = c.Prepare(dir.Path());
    // The skip leaves the test body at once, so the program is not run on a folder that was only
    // partly prepared.
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;

    const Told told = RunTelling(c.Which, dir.Path(), c.Args, c.Limits(logs / "log"), logs);

    ExpectNotKilled(told.Run);
    EXPECT_TRUE(told.Run.Output.ends_with(c.MessageEnd)) << told.Run.Output;
    // The status is looked up by program, since the table mixes three of them.
    EXPECT_EQ(told.Run.ExitCode, FailureStatus(c.Which));
    EXPECT_EQ(told.Errors, c.Errors);
    // zvinfo may print report rows before its message, so for it the ending checked above is
    // enough; the other two must print the message and nothing else.
    if (c.Which != Program::Zvinfo) EXPECT_EQ(told.Run.Output, c.MessageEnd);
}

// The table is built once, when the tests are registered, and GoogleTest keeps its own copy of the
// cases. CaseName supplies the last part of each test's name.
INSTANTIATE_TEST_SUITE_P(Reasons, EachSystemFailure, testing::ValuesIn(ReasonCases()), CaseName);

// A closed standard output: the message cannot go out, so only standard
// error tells, the reason first and then that the message was lost.
TEST(Reasons, AReasonFollowsEvenWhenTheMessageCannotBeWritten) {
    if (!fs::is_character_file("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    ScratchDir dir;
    ScratchDir logs;
    ImageAndFolder(dir.Path());
    ChildLimits limits = Guarded();
    // The device can be opened, so the program starts as usual and only finds out when it writes
    // its message.
    limits.OutputFile = "/dev/full";

    const Told told =
        RunTelling(Program::Tovrik2zv, dir.Path(), {"0", "folder", "out.zv"}, limits, logs);

    // The status is still that of a failed run. Output is not checked, because it went to the
    // device.
    EXPECT_EQ(told.Run.ExitCode, 1);
    EXPECT_EQ(told.Errors,
              "tovrik2zv: folder: Is a directory\n"
              "tovrik2zv: cannot write the message to standard output.\n");
}

// A folder the caller may not write: nothing can be made in it, and the
// reason says so, whatever the run tried before it gave up.
TEST(Reasons, ReadOnlyFolderIsPermissionDenied) {
    SKIP_UNLESS_PERMISSIONS_APPLY();
    const struct {
        const char* Name;
        Program Which;
        std::vector<std::string> Args;
        std::string Message;
        std::string Errors;
    } cases[] = {
        {"zv2tovrik's temporary image",
         Program::Zv2tovrik,
         {"in.zv"},
         "Error: Cannot create file tempdct3.tmp.\n\n",
         "zv2tovrik: tempdct3.tmp: Permission denied\n"
         "zv2tovrik: tempdct3.tmp: the image is built in the current folder first; cd to a folder "
         "you may write and give the input's path from there (the image still goes beside the "
         "input)\n"},
        {"tovrik2zv's new destination",
         Program::Tovrik2zv,
         {"0", "in.fls", "new.zv"},
         "Cannot create destination file \"new.zv\".\n\n",
         "tovrik2zv: new.zv: Permission denied\n"},
        {"tovrik2zv over a destination it may write",
         Program::Tovrik2zv,
         {"0", "in.fls", "open.zv"},
         "Cannot create destination file \"open.zv\".\n\n",
         "tovrik2zv: open.zv: Permission denied\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchDir dir;
        ScratchDir logs;
        OpenToAll(logs.Path());
        WriteBytes(dir / "in.zv", ContiguousBlocks(0x10000, 2, 100).File);
        WriteBytes(dir / "in.fls", Bytes(8192, 0x5A));
        WriteBytes(dir / "open.zv", OldContent);
        fs::permissions(dir / "open.zv", fs::perms{0666});
        fs::permissions(dir.Path(), ReadOnlyFolder);
        const std::vector<std::string> before = Listing(dir.Path());

        const Told told = RunTelling(c.Which, dir.Path(), c.Args, Unprivileged(), logs);

        ExpectFailure(told.Run, c.Message);
        EXPECT_EQ(told.Errors, c.Errors);
        EXPECT_EQ(Listing(dir.Path()), before);
        EXPECT_EQ(ReadBytes(dir / "open.zv"), OldContent);
    }
}

// A current folder on a read-only medium: tempdct3.tmp cannot be made there,
// and standard error says where the image is built and how to build it
// elsewhere. Root's permissions cannot pass over a read-only mount.
TEST(Reasons, ReadOnlyMediumTellsWhereTheImageIsBuilt) {
    ScratchDir dir;
    fs::create_directory(dir / "ro");
    WriteBytes(dir / "in.zv", ContiguousBlocks(0x10000, 2, 100).File);
    const SmallFileSystem medium(dir / "ro", "size=64k");
    if (!medium.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << medium.Error();
    if (mount(nullptr, (dir / "ro").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        GTEST_SKIP() << "cannot make the tmpfs read-only: " << std::strerror(errno);
    ScratchDir logs;

    const Told told = RunTelling(Program::Zv2tovrik, dir / "ro", {"../in.zv"}, Guarded(), logs);

    ExpectFailure(told.Run, "Error: Cannot create file tempdct3.tmp.\n\n");
    EXPECT_EQ(told.Errors,
              "zv2tovrik: tempdct3.tmp: Read-only file system\n"
              "zv2tovrik: tempdct3.tmp: the image is built in the current folder first; cd to a "
              "folder you may write and give the input's path from there (the image still goes "
              "beside the input)\n");
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"in.zv", "ro"}));
}

// Standard output and standard error to one file (`>file 2>&1`): the message
// comes first, its reason after it.
TEST(Reasons, InOneFileTheReasonFollowsTheMessage) {
    const struct {
        const char* Name;
        Program Which;
        std::vector<std::string> Args;
        // Absent where the failure needs no limit; 100000 makes zv2tovrik's image too large, while
        // the short message still fits in its file.
        std::optional<std::uint64_t> Limit;
        std::string Text;
    } cases[] = {
        {"tovrik2zv",
         Program::Tovrik2zv,
         {"0", "folder", "out.zv"},
         std::nullopt,
         "Cannot open source file \"folder\".\n\ntovrik2zv: folder: Is a directory\n"},
        {"zv2tovrik",
         Program::Zv2tovrik,
         {"in.zv"},
         100000,
         "Error: Stream write error.\n\nzv2tovrik: tempdct3.tmp: File too large\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchDir dir;
        ScratchDir logs;
        // Both sets of files are made for both cases; their names do not clash, and each program
        // uses only its own.
        ImageAndFolder(dir.Path());
        BlockFile(dir.Path());
        WriteBytes(logs / "both", {});
        ChildLimits limits = Guarded();
        limits.FileSizeLimit = c.Limit;
        limits.OutputFile = logs / "both";
        // With both streams in one file, the order of the text is the order of writing. A message
        // still held in a buffer when the reason goes out would land after it.
        limits.ErrorsToOutput = true;

        const RunResult run = RunProgramLimited(PathOfProgram(c.Which), c.Args, dir.Path(), limits);

        EXPECT_EQ(run.ExitCode, 1);
        // The whole file is compared, so a part that is lost, doubled or out of order fails the
        // test.
        EXPECT_EQ(Text(ReadBytes(logs / "both")), c.Text);
    }
}

}  // namespace
