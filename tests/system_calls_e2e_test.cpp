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

// Why the calls cannot be watched here, or "".
const std::string& StraceUnavailable() {
    static const std::string why = []() -> std::string {
        const fs::path strace = "/usr/bin/strace";
        if (!fs::exists(strace)) return "no strace here (apt-get install strace)";
        ScratchDir dir;
        const RunResult probe = RunProgramLimited(
            strace, {"-qq", "-o", (dir / "log").string(), "/bin/true"}, dir.Path(), {});
        if (probe.ExitCode != 0) return "strace cannot trace here (no ptrace?)";
        return "";
    }();
    return why;
}

// The limits of a program run under strace: LeakSanitizer cannot work under
// ptrace, so a sanitizer build's program runs without it.
ChildLimits Traced(ChildLimits limits) {
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    limits.Environment.push_back(
        "ASAN_OPTIONS=" + (sanitizer ? std::string(sanitizer) + ":" : std::string()) +
        "detect_leaks=0");
    return limits;
}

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
// sync of every file system, after the rename or link that gave the name.
TEST(SystemCalls, FolderThatCannotBeReadIsSyncedWholeAfterTheMove) {
    if (!StraceUnavailable().empty()) GTEST_SKIP() << StraceUnavailable();
    SKIP_UNLESS_PERMISSIONS_APPLY();
    const struct {
        const char* Name;
        fs::path Program;
        std::vector<std::string> Args;
    } cases[] = {
        {"tovrik2zv", TOVRIK2ZV_PATH, {"270000", "image.fls", "out.zv"}},
        {"zv2tovrik", ZV2TOVRIK_PATH, {"in.zv"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchDir dir;
        ScratchDir tools;  // the program and the trace, where the caller may reach them
        WriteBytes(dir / "image.fls", Pattern(2 * 8192, 5));
        WriteBytes(dir / "in.zv", ContiguousBlocks(0x10000, 2, 100).File);
        const fs::path program = tools / c.Name;
        fs::copy_file(c.Program, program);
        fs::permissions(tools.Path(), fs::perms::all);
        fs::permissions(dir.Path(), fs::perms{0333});
        std::vector<std::string> words = {"-qq",
                                          "-e",
                                          "trace=rename,renameat,renameat2,link,linkat,sync,syncfs",
                                          "-o",
                                          (tools / "log").string(),
                                          program.string()};
        words.insert(words.end(), c.Args.begin(), c.Args.end());

        const RunResult run = RunProgramLimited("/usr/bin/strace", words, dir.Path(),
                                                Traced(Guarded(Unprivileged())));

        fs::permissions(dir.Path(), fs::perms::owner_all);
        EXPECT_EQ(run.ExitCode, 0) << run.Output;
        EXPECT_TRUE(Contains(run.Output, "Output written"));
        const Bytes log = ReadBytes(tools / "log");
        const std::string calls(log.begin(), log.end());
        const std::regex moved("(^|\\n)(rename|renameat|renameat2|link|linkat)\\([^\\n]*= 0");
        std::size_t after = std::string::npos;
        for (auto it = std::sregex_iterator(calls.begin(), calls.end(), moved);
             it != std::sregex_iterator(); ++it)
            after = static_cast<std::size_t>(it->position() + it->length());
        ASSERT_NE(after, std::string::npos) << "no move was made:\n" << calls;
        EXPECT_TRUE(Contains(calls.substr(after), "sync()")) << calls;
    }
}

}  // namespace
