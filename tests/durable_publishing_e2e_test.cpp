// Published means on disk: both converters sync the finished file before its
// name is given out and the folder after, and a sync that fails is a write
// failure. The syncs are made to fail for real, at the call, with the fault
// library.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/blocks.h"
#include "tests/support/file_faults.h"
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

}  // namespace
