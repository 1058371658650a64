// What the programs ask of the system, beyond the bytes they write: inputs
// read, never mapped, zvinfo's report in whole 64 KiB
// pieces, one system call each, and memory that does not grow with the
// number of ranges zvinfo reports. The calls are watched with strace, the
// memory through the child's peak resident size.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/assertions.h"
#include "tests/support/blocks.h"
#include "tests/support/file_faults.h"
#include "tests/support/run_limited.h"
#include "tests/support/scratch.h"
#include "tests/support/strace.h"

namespace {

namespace fs = std::filesystem;
using namespace file_faults;

using strace::Traced;
constexpr auto StraceUnavailable = strace::Unavailable;

struct Call {
    std::string Name;
    std::vector<std::uint64_t> Arguments;  // as strace prints them raw
    std::int64_t Result;
};

// Runs program under strace with the calls' arguments printed raw; returns
// the calls of those names on the file opened under name (or on descriptor
// fd when name is empty), in order.
std::vector<Call> CallsOn(const fs::path& program, const std::vector<std::string>& args,
                          const fs::path& dir, const std::string& names, const std::string& name,
                          int fd, ChildLimits limits = Guarded()) {
    const fs::path log = dir / "strace.log";
    std::vector<std::string> words = {
        "-qq", "-e",         "trace=openat," + names, "-e", "raw=" + names,
        "-o",  log.string(), program.string()};
    words.insert(words.end(), args.begin(), args.end());
    const RunResult run = RunProgramLimited("/usr/bin/strace", words, dir, Traced(limits));
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    const Bytes text = ReadBytes(log);
    std::vector<Call> calls;
    const std::regex opened("openat\\(AT_FDCWD, \"([^\"]*)\".*= (\\d+)");
    const std::regex raw("(\\w+)\\(([^)]*)\\)\\s*= (-?\\w+)");
    std::size_t start = 0;
    const std::string all(text.begin(), text.end());
    while (start < all.size()) {
        const std::size_t end = std::min(all.find('\n', start), all.size());
        const std::string line = all.substr(start, end - start);
        start = end + 1;
        std::smatch match;
        if (std::regex_search(line, match, opened)) {
            // A descriptor of that number opened later (the coverage build's
            // counters at exit) is another file.
            if (!name.empty() && match[1] == name)
                fd = std::stoi(match[2]);
            else if (!name.empty() && std::stoi(match[2]) == fd)
                fd = -1;
            continue;
        }
        if (!std::regex_search(line, match, raw)) continue;
        Call call{match[1], {}, std::strtoll(match[3].str().c_str(), nullptr, 0)};
        std::string list = match[2];
        for (std::size_t at = 0; at <= list.size();) {
            const std::size_t comma = std::min(list.find(',', at), list.size());
            call.Arguments.push_back(
                std::strtoull(list.substr(at, comma - at).c_str(), nullptr, 0));
            at = comma + 1;
        }
        // A mapping names its file's descriptor fifth.
        const std::size_t fdAt = call.Name.starts_with("mmap") ? 4 : 0;
        if (fd >= 0 && call.Arguments.size() > fdAt &&
            call.Arguments[fdAt] == static_cast<std::uint64_t>(fd))
            calls.push_back(call);
    }
    return calls;
}

// The programs of the tests below, each with the input it reads.
struct InputCase {
    const char* Name;
    fs::path Program;
    std::vector<std::string> Args;
    std::string Input;
};

const InputCase InputCases[] = {
    {"tovrik2zv", TOVRIK2ZV_PATH, {"270000", "image.fls", "out.zv"}, "image.fls"},
    {"zv2tovrik", ZV2TOVRIK_PATH, {"in.zv"}, "in.zv"},
    {"zvinfo", ZVINFO_PATH, {"in.zv"}, "in.zv"},
};

// Writes the inputs of InputCases into dir: an image and a block file, each
// of several windows and reads.
void WriteInputs(const ScratchDir& dir) {
    WriteBytes(dir / "image.fls", Pattern(300 * 8192, 4));
    WriteBytes(dir / "in.zv", ContiguousBlocks(0x10000, 300, 10001).File);
}

// Checks that reads, the calls on an input of size bytes, are read calls
// alone (no mapping, no positioned read), several of them, that together
// read the file once from its start to its end.
void ExpectReadOnceInOrder(const std::vector<Call>& reads, std::uint64_t size) {
    ASSERT_GT(reads.size(), 2u) << "the input was not read in several reads";
    std::uint64_t read = 0;
    for (std::size_t i = 0; i < reads.size(); ++i) {
        ASSERT_EQ(reads[i].Name, "read") << "call " << i << " on the input";
        if (reads[i].Result > 0) read += static_cast<std::uint64_t>(reads[i].Result);
    }
    EXPECT_EQ(read, size);
}

// Each program reads its input once, in order, through its buffer, and maps
// none of it.
TEST(SystemCalls, InputsAreReadOnceInOrderNeverMapped) {
    if (!StraceUnavailable().empty()) GTEST_SKIP() << StraceUnavailable();
    for (const InputCase& c : InputCases) {
        SCOPED_TRACE(c.Name);
        ScratchDir dir;
        WriteInputs(dir);

        ExpectReadOnceInOrder(
            CallsOn(c.Program, c.Args, dir.Path(), "read,pread64,mmap", c.Input, -1),
            fs::file_size(dir / c.Input));
    }
}

// No program handles SIGBUS: what the parent did with it stays, and a fault
// the program did not expect ends it as it would end any program.
TEST(SystemCalls, NoProgramHandlesBusErrors) {
    if (!StraceUnavailable().empty()) GTEST_SKIP() << StraceUnavailable();
    for (const InputCase& c : InputCases) {
        SCOPED_TRACE(c.Name);
        ScratchDir dir;
        WriteInputs(dir);
        std::vector<std::string> words = {"-qq",
                                          "-e",
                                          "trace=rt_sigaction,signal,sigaction",
                                          "-o",
                                          (dir / "strace.log").string(),
                                          c.Program.string()};
        words.insert(words.end(), c.Args.begin(), c.Args.end());

        // AddressSanitizer's runtime handles SIGBUS itself unless told not to.
        ChildLimits limits = Traced(Guarded());
        for (std::string& variable : limits.Environment)
            if (variable.starts_with("ASAN_OPTIONS=")) variable += ":handle_sigbus=0";

        const RunResult run = RunProgramLimited("/usr/bin/strace", words, dir.Path(), limits);

        EXPECT_EQ(run.ExitCode, 0) << run.Output;
        const Bytes log = ReadBytes(dir / "strace.log");
        const std::string calls(log.begin(), log.end());
        // The converters set signal actions of their own: the trace shows them.
        if (c.Program != ZVINFO_PATH)
            EXPECT_TRUE(Contains(calls, "rt_sigaction(")) << "no signal action traced";
        EXPECT_FALSE(Contains(calls, "SIGBUS")) << calls;
    }
}

// zvinfo writes its report in whole pieces of 64 KiB, one system call each,
// and what is left at the end in one more.
TEST(SystemCalls, ZvinfoWritesItsReportIn64KiBPieces) {
    if (!StraceUnavailable().empty()) GTEST_SKIP() << StraceUnavailable();
    ScratchDir dir;
    WriteBytes(dir / "in.zv", ContiguousBlocks(0x10000, 20000, 16).File);
    WriteBytes(dir / "report.txt", {});
    ChildLimits limits = Guarded();
    limits.OutputFile = dir / "report.txt";

    const std::vector<Call> writes =
        CallsOn(ZVINFO_PATH, {"in.zv"}, dir.Path(), "write", "", 1, limits);

    const std::uint64_t size = fs::file_size(dir / "report.txt");
    ASSERT_GT(size, 4u * 65536);
    ASSERT_EQ(writes.size(), (size + 65535) / 65536) << "not one write per 64 KiB";
    for (std::size_t i = 0; i + 1 < writes.size(); ++i)
        EXPECT_EQ(writes[i].Arguments.at(2), 65536u) << "write " << i;
    EXPECT_EQ(writes.back().Arguments.at(2), size - (writes.size() - 1) * 65536);
}

// zvinfo's memory does not grow with the number of ranges it reports: a
// million one-byte blocks apart from one another are checked in the address
// space that a file of one range needs, and 4 MiB more (a list of a million
// ranges would take 16 MiB, 32 while it grows).
TEST(SystemCalls, ZvinfoMemoryStaysBoundedWhateverTheRanges) {
    ScratchDir dir;
    Bytes apart;
    apart.reserve(1'000'000 * 10);
    for (std::uint32_t i = 0; i < 1'000'000; ++i) {
        const Bytes data{1};
        const BlockHeader header = EncodeBlockHeader(0x100000 + 2 * i, data);
        apart.insert(apart.end(), header.begin(), header.end());
        apart.push_back(data[0]);
    }
    WriteBytes(dir / "apart.zv", apart);
    WriteBytes(dir / "one.zv", ContiguousBlocks(0x100000, 1000, 1000).File);
    ChildLimits limits = Guarded();
    limits.OutputFile = "/dev/null";
    limits.ErrorFile = dir / "stderr";  // the loader's complaints

    // The least address space, in MiB, that checks the file of one range.
    std::uint64_t least = 0;
    for (std::uint64_t mib = 4; mib <= 128 && least == 0; ++mib) {
        limits.AddressSpaceLimit = mib << 20;
        try {
            if (RunProgramLimited(ZVINFO_PATH, {"one.zv"}, dir.Path(), limits).ExitCode == 0)
                least = mib;
        } catch (const std::runtime_error&) {
        }
    }
    if (least == 0)
        GTEST_SKIP() << "zvinfo never ran in full under an address-space limit (a sanitizer "
                        "build reserves far more)";
    limits.AddressSpaceLimit = (least + 4) << 20;

    const RunResult many = RunProgramLimited(ZVINFO_PATH, {"apart.zv"}, dir.Path(), limits);

    EXPECT_EQ(many.ExitCode, 0) << "a million ranges did not fit in " << least + 4 << " MiB";
}

// A folder the caller may write and search but not read (mode 0333) cannot be
// opened to be synced: each converter then puts the new name on disk with a
// sync of the file system of the file it named (syncfs on that file; the
// portable build has only sync()), after the rename or link that gave the
// name, and a failure of that sync is a write failure like any other.
TEST(SystemCalls, FolderThatCannotBeReadIsSyncedThroughItsFileSystem) {
    if (!StraceUnavailable().empty()) GTEST_SKIP() << StraceUnavailable();
    SKIP_UNLESS_PERMISSIONS_APPLY();
    const struct {
        const char* Name;
        fs::path Program;
        std::vector<std::string> Args;
        std::string WriteFailure;
        std::string Published;
    } cases[] = {
        {"tovrik2zv",
         TOVRIK2ZV_PATH,
         {"270000", "image.fls", "out.zv"},
         "Error: Cannot write destination file \"out.zv\".\n\n",
         "out.zv"},
        {"zv2tovrik",
         ZV2TOVRIK_PATH,
         {"in.zv"},
         "Error: Stream write error.\n\n",
         "in_MCU_00010000.fls"},
    };
    const std::string folderSync = ZOLVANE_HAVE_SYNCFS ? "syncfs" : "sync";
    for (const auto& c : cases) {
        for (const bool failing : {false, true}) {
            if (failing && !ZOLVANE_HAVE_SYNCFS) continue;  // sync() tells no failure
            SCOPED_TRACE(std::string(c.Name) + (failing ? ", the sync failing" : ""));
            ScratchDir dir;
            ScratchDir tools;  // the program and the trace, where the caller may reach them
            WriteBytes(dir / "image.fls", Pattern(2 * 8192, 5));
            WriteBytes(dir / "in.zv", ContiguousBlocks(0x10000, 2, 100).File);
            const fs::path program = tools / c.Name;
            fs::copy_file(c.Program, program);
            fs::permissions(tools.Path(), fs::perms::all);
            fs::permissions(dir.Path(), fs::perms{0333});
            std::vector<std::string> words = {
                "-qq", "-e", "trace=rename,renameat,renameat2,link,linkat,sync,syncfs"};
            if (failing) words.insert(words.end(), {"-e", "inject=syncfs:error=EIO"});
            words.insert(words.end(), {"-o", (tools / "log").string(), program.string()});
            words.insert(words.end(), c.Args.begin(), c.Args.end());

            const RunResult run = RunProgramLimited("/usr/bin/strace", words, dir.Path(),
                                                    Traced(Guarded(Unprivileged())));

            fs::permissions(dir.Path(), fs::perms::owner_all);
            const Bytes log = ReadBytes(tools / "log");
            const std::string calls(log.begin(), log.end());
            const std::regex moved("(^|\\n)(rename|renameat|renameat2|link|linkat)\\([^\\n]*= 0");
            std::size_t after = std::string::npos;
            for (auto it = std::sregex_iterator(calls.begin(), calls.end(), moved);
                 it != std::sregex_iterator(); ++it)
                after = static_cast<std::size_t>(it->position() + it->length());
            ASSERT_NE(after, std::string::npos) << "no move was made:\n" << calls;
            EXPECT_TRUE(std::regex_search(calls.substr(after),
                                          std::regex("\\n" + folderSync + "\\([0-9]*\\)")))
                << calls;
            // The name was given: the file stays published either way.
            EXPECT_TRUE(fs::exists(dir / c.Published));
            if (failing) {
                EXPECT_EQ(run.Output, c.WriteFailure);
                EXPECT_EQ(run.ExitCode, 1);
            } else {
                EXPECT_EQ(run.ExitCode, 0) << run.Output;
                EXPECT_TRUE(Contains(run.Output, "Output written"));
            }
        }
    }
}

// The calls of a run that publish: each fsync named by the path its
// descriptor was opened under ("fsync sub/", "fsync tempdct3.tmp"), each
// rename, renameat2 or rename-at as "rename FROM TO", each link as "link FROM
// TO", each unlink as "unlink NAME", and each write to standard output as
// "write 1"; only calls that succeeded. A name of zv2tovrik's temporary copy
// is written ".zv2tovrik-N.tmp".
std::vector<std::string> PublishingCalls(const fs::path& program,
                                         const std::vector<std::string>& args, const fs::path& dir,
                                         const fs::path& log,
                                         const std::vector<std::string>& straceOptions) {
    std::vector<std::string> words = {
        "-qq", "-e",
        "trace=openat,fsync,fdatasync,rename,renameat,renameat2,link,linkat,unlink,unlinkat,write",
        "-o", log.string()};
    words.insert(words.end(), straceOptions.begin(), straceOptions.end());
    words.push_back(program.string());
    words.insert(words.end(), args.begin(), args.end());
    const RunResult run = RunProgramLimited("/usr/bin/strace", words, dir, Traced(Guarded()));
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    const Bytes text = ReadBytes(log);
    std::istringstream lines(std::string(text.begin(), text.end()));
    const std::regex copyName("\\.zv2tovrik-[0-9]+-[0-9]+\\.tmp");
    const std::regex opened("^openat\\(AT_FDCWD, \"([^\"]*)\".*= ([0-9]+)$");
    const std::regex synced("^f(data)?sync\\(([0-9]+)\\) += 0$");
    const std::regex named(
        "^(rename|renameat|renameat2|link|linkat)\\((AT_FDCWD, )?\"([^\"]*)\", "
        "(AT_FDCWD, )?\"([^\"]*)\".* = 0$");
    const std::regex removed("^(unlink|unlinkat)\\((AT_FDCWD, )?\"([^\"]*)\".* = 0$");
    const std::regex written("^write\\(1, .* = [0-9]+$");
    std::map<int, std::string> names;
    std::vector<std::string> calls;
    for (std::string line; std::getline(lines, line);) {
        line = std::regex_replace(line, copyName, ".zv2tovrik-N.tmp");
        std::smatch match;
        if (std::regex_search(line, match, opened)) {
            names[std::stoi(match[2])] = match[1];
        } else if (std::regex_search(line, match, synced)) {
            calls.push_back("fsync " + names[std::stoi(match[2])]);
        } else if (std::regex_search(line, match, named)) {
            const std::string call = match[1].str().starts_with("link") ? "link" : "rename";
            calls.push_back(call + " " + match[3].str() + " " + match[5].str());
        } else if (std::regex_search(line, match, removed)) {
            calls.push_back("unlink " + match[3].str());
        } else if (std::regex_search(line, match, written)) {
            calls.push_back("write 1");
        }
    }
    return calls;
}

// Checks that the calls hold the expected ones in their order, others
// between them.
void ExpectInOrder(const std::vector<std::string>& calls,
                   const std::vector<std::string>& expected) {
    std::size_t next = 0;
    for (const std::string& call : calls)
        if (next < expected.size() && call == expected[next]) ++next;
    std::string all;
    for (const std::string& call : calls) all += call + "\n";
    EXPECT_EQ(next, expected.size())
        << "missing in order: \"" << expected[std::min(next, expected.size() - 1)]
        << "\"; the calls:\n"
        << all;
}

// zv2tovrik's move, call by call, on each path it takes: the image synced
// before it is named, every folder whose entries the move changed synced
// after the change, the old name removed only once the new one is on disk,
// and all that before "Output written". Here the image goes into another
// folder than the current one, so that each folder's sync is told apart.
TEST(SystemCalls, Zv2tovrikMoveSyncsInOrder) {
    if (!StraceUnavailable().empty()) GTEST_SKIP() << StraceUnavailable();
    const std::string output = "sub/in_MCU_00010000.fls";
    const struct {
        const char* Name;
        std::vector<std::string> StraceOptions;
        std::vector<std::string> Expected;
        bool HasRenameat2;  // the path needs renameat2 in the build
    } cases[] = {
        {"a rename that never replaces",
         {},
         {"fsync tempdct3.tmp", "rename tempdct3.tmp " + output, "fsync sub/", "fsync .",
          "write 1"},
         true},
        {"a hard link",
         {"-e", "inject=renameat2:error=EINVAL"},
         {"fsync tempdct3.tmp", "link tempdct3.tmp " + output, "fsync sub/", "unlink tempdct3.tmp",
          "fsync .", "write 1"},
         false},
        {"a rename once the name is found free (FAT)",
         {"-e", "inject=renameat2:error=EINVAL", "-e", "inject=link,linkat:error=EPERM"},
         {"fsync tempdct3.tmp", "rename tempdct3.tmp " + output, "fsync sub/", "fsync .",
          "write 1"},
         false},
    };
    for (const auto& c : cases) {
        if (c.HasRenameat2 && !ZOLVANE_HAVE_RENAMEAT2) continue;
        SCOPED_TRACE(c.Name);
        ScratchDir dir;
        fs::create_directory(dir / "sub");
        WriteBytes(dir / "sub" / "in.zv", ContiguousBlocks(0x10000, 2, 100).File);

        ExpectInOrder(PublishingCalls(ZV2TOVRIK_PATH, {"sub/in.zv"}, dir.Path(), dir / "log",
                                      c.StraceOptions),
                      c.Expected);
        EXPECT_TRUE(fs::exists(dir / output));
        EXPECT_FALSE(fs::exists(dir / "tempdct3.tmp"));
    }
}

// The copy onto another file system, call by call: the copy synced under its
// temporary name, then named without replacing anything, its folder synced,
// and only then tempdct3.tmp removed and the current folder synced, all
// before "Output written"; by each way of naming the copy.
TEST(SystemCalls, CopyOntoAnotherFileSystemSyncsInOrder) {
    if (!StraceUnavailable().empty()) GTEST_SKIP() << StraceUnavailable();
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    ScratchDir disk;
    ScratchDir memory("/dev/shm");
    if (!OnTwoFileSystems(disk.Path(), memory.Path()))
        GTEST_SKIP() << "/dev/shm and the temporary folder are one file system";
    const std::string folder = memory.Path().string() + "/";
    const std::string copy = folder + ".zv2tovrik-N.tmp";
    const std::string output = folder + "in_MCU_00010000.fls";
    const struct {
        const char* Name;
        std::vector<std::string> StraceOptions;
        std::vector<std::string> Naming;
        bool HasRenameat2;
    } cases[] = {
        {"a rename that never replaces",
         {},
         {"rename " + copy + " " + output, "fsync " + folder},
         true},
        {"a hard link",
         {"-e", "inject=renameat2:error=EXDEV:when=1", "-e",
          "inject=renameat2:error=EINVAL:when=2+"},
         {"link " + copy + " " + output, "fsync " + folder, "unlink " + copy, "fsync " + folder},
         false},
        {"a rename once the name is found free (FAT)",
         {"-e", "inject=renameat2:error=EXDEV:when=1", "-e",
          "inject=renameat2:error=EINVAL:when=2+", "-e", "inject=link,linkat:error=EPERM"},
         {"rename " + copy + " " + output, "fsync " + folder},
         false},
    };
    for (const auto& c : cases) {
        if (c.HasRenameat2 && !ZOLVANE_HAVE_RENAMEAT2) continue;
        SCOPED_TRACE(c.Name);
        fs::remove_all(disk / "work");
        fs::create_directory(disk / "work");
        for (const fs::path& left : Listing(memory.Path())) fs::remove(memory / left);
        WriteBytes(memory / "in.zv", ContiguousBlocks(0x10000, 2, 100).File);
        std::vector<std::string> expected = {"fsync tempdct3.tmp", "fsync " + copy};
        expected.insert(expected.end(), c.Naming.begin(), c.Naming.end());
        expected.insert(expected.end(), {"unlink tempdct3.tmp", "fsync .", "write 1"});

        ExpectInOrder(PublishingCalls(ZV2TOVRIK_PATH, {(memory / "in.zv").string()}, disk / "work",
                                      disk / "log", c.StraceOptions),
                      expected);
        EXPECT_EQ(Listing(memory.Path()),
                  (std::vector<std::string>{"in.zv", "in_MCU_00010000.fls"}));
        EXPECT_EQ(Listing(disk / "work"), std::vector<std::string>{});
    }
}

}  // namespace
