// Both converters on a FAT file system mounted by a FUSE driver (fusefat), as
// a memory card is mounted where the kernel's driver is not used: no owners,
// no modes (fchown and fchmod say ENOSYS), no hard links and no rename that
// never replaces. The block file replaces an earlier one whole, zv2tovrik
// names its image by a rename under the folder lock once the name is found
// free, and an interrupting signal leaves neither a partial file under the
// name nor a temporary file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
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

// Runs a shell command line in folder; true when it succeeds.
bool Shell(const std::string& line, const fs::path& folder) {
    return RunProgramLimited("/bin/sh", {"-c", line}, folder, Guarded({}, ShortPatience))
               .ExitCode == 0;
}

// A FAT image of 32 MiB in folder, made by mkfs.fat and mounted by fusefat at
// folder/card for the scope; Mount() says why not where it cannot be.
class FatCard {
public:
    explicit FatCard(const fs::path& folder) : folder_(folder), mounted_(folder / "card") {
        fs::create_directory(mounted_);
    }
    ~FatCard() {
        if (isMounted_) Shell("fusermount -u card || umount -l card", folder_);
    }
    FatCard(const FatCard&) = delete;
    FatCard& operator=(const FatCard&) = delete;

    // "" when mounted, else why not.
    std::string Mount() {
        if (access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse this user may open";
        if (!Shell("command -v fusefat", folder_))
            return "no fusefat here (apt-get install fusefat)";
        if (!Shell("command -v mkfs.fat || test -x /sbin/mkfs.fat || test -x /usr/sbin/mkfs.fat",
                   folder_))
            return "no mkfs.fat here (apt-get install dosfstools)";
        if (!Shell("truncate -s 32M card.img && PATH=$PATH:/sbin:/usr/sbin mkfs.fat card.img "
                   ">/dev/null",
                   folder_))
            return "mkfs.fat could not make the image";
        if (!Shell("fusefat -o rw+ card.img card >/dev/null 2>&1", folder_))
            return "fusefat could not mount the image (may this user mount with FUSE?)";
        struct stat card {};
        struct stat parent {};
        isMounted_ = stat(mounted_.c_str(), &card) == 0 && stat(folder_.c_str(), &parent) == 0 &&
                     card.st_dev != parent.st_dev;
        return isMounted_ ? "" : "fusefat did not mount the image";
    }
    const fs::path& Mounted() const { return mounted_; }

private:
    fs::path folder_;
    fs::path mounted_;
    bool isMounted_ = false;
};

#define MOUNT_OR_SKIP(card)                     \
    do {                                        \
        const std::string why = (card).Mount(); \
        if (!why.empty()) GTEST_SKIP() << why;  \
    } while (false)

const Bytes SourceImage = Pattern(20 * 8192, 7);
const Contiguous Mcu = ContiguousBlocks(0x10000, 150, 10000);
const std::string McuImageName = "in_MCU_00010000.fls";

// tovrik2zv makes a new block file and replaces an earlier one whole: the
// file system's refusal to give owners and modes stops neither.
TEST(FatFileSystem, Tovrik2zvNewAndOverAnEarlierFile) {
    ScratchDir dir;
    FatCard card(dir.Path());
    MOUNT_OR_SKIP(card);
    const fs::path on = card.Mounted();
    WriteBytes(on / "image.fls", SourceImage);
    WriteBytes(on / "old.zv", OldContent);

    for (const char* destination : {"new.zv", "old.zv"}) {
        SCOPED_TRACE(destination);
        const RunResult run = Tovrik2zv(on, {"10000", "image.fls", destination}, Guarded());

        EXPECT_EQ(run.Output, std::string("Output written to \"") + destination + "\".\n\n");
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_EQ(ReadBytes(on / destination), BlocksOf(SourceImage, 0x10000));
    }
    EXPECT_EQ(Listing(on), (std::vector<std::string>{"image.fls", "new.zv", "old.zv"}));
}

// zv2tovrik beside its input on the card, and from another file system onto
// it: the image under its name whole, nothing else left; a name taken keeps
// the image in tempdct3.tmp and leaves the earlier file as it was. Nothing is
// ever written under the output name (the image gets it whole): every write
// there is made to fail, and none is made.
TEST(FatFileSystem, Zv2tovrikBesideItsInputAndOntoTheCard) {
    SKIP_UNLESS_FAULTS_APPLY();
    ScratchDir dir;
    FatCard card(dir.Path());
    MOUNT_OR_SKIP(card);
    const fs::path on = card.Mounted();
    ScratchDir disk;
    for (const bool fromDisk : {false, true}) {
        for (const bool taken : {false, true}) {
            SCOPED_TRACE(std::string(fromDisk ? "from another file system" : "beside its input") +
                         (taken ? ", the name taken" : ""));
            for (const fs::path& left : Listing(on)) fs::remove(on / left);
            for (const fs::path& left : Listing(disk.Path())) fs::remove(disk / left);
            WriteBytes(on / "in.zv", Mcu.File);
            if (taken) WriteBytes(on / McuImageName, OldContent);
            const fs::path work = fromDisk ? disk.Path() : on;
            const std::string input = fromDisk ? (on / "in.zv").string() : "in.zv";
            const std::string output = fromDisk ? (on / McuImageName).string() : McuImageName;

            ScratchDir logs;

            const RunResult run = Zv2tovrik(
                work, {input}, WithFault({"write-any", "/" + McuImageName, "EIO"}, logs / "log"));

            const std::vector<std::string> besideInput = {"in.zv", McuImageName};
            if (taken) {
                ExpectFailure(run, "Error: " + output +
                                       " already exists; the image is kept in tempdct3.tmp.\n\n");
                EXPECT_EQ(ReadBytes(on / McuImageName), OldContent);
                EXPECT_EQ(ReadBytes(work / "tempdct3.tmp"), Image(Mcu.Data));
            } else {
                EXPECT_EQ(run.Output, "Output written to: " + output + "\n\n");
                EXPECT_EQ(run.ExitCode, 0);
                EXPECT_EQ(ReadBytes(on / McuImageName), Image(Mcu.Data));
                EXPECT_FALSE(fs::exists(work / "tempdct3.tmp"));
            }
            if (fromDisk || !taken) EXPECT_EQ(Listing(on), besideInput);
            EXPECT_FALSE(FaultWasHit(logs / "log")) << "a write was made under the output name";
        }
    }
}

// Ctrl-C in the middle: each run is held in a write of what it is making
// until the signal comes. Nothing partial is left under a name: tovrik2zv's
// temporary file is gone and the earlier block file stays; zv2tovrik's copy
// onto the card is gone and the image stays in tempdct3.tmp; zv2tovrik
// beside its input leaves no image name (only tempdct3.tmp, as it does
// wherever it is interrupted while it assembles).
TEST(FatFileSystem, InterruptInTheMiddleLeavesNothingPartialUnderAName) {
    SKIP_UNLESS_FAULTS_APPLY();
    ScratchDir dir;
    FatCard card(dir.Path());
    MOUNT_OR_SKIP(card);
    const fs::path on = card.Mounted();
    ScratchDir disk;
    const struct {
        const char* Name;
        fs::path Program;
        bool FromDisk;
        std::vector<std::string> Args;
        std::string HeldIn;             // a part of the name of the file whose write is held
        int WritesBefore;               // the writes of that file that pass first
        std::vector<std::string> Left;  // on the card afterwards
    } cases[] = {
        {"tovrik2zv over an earlier file",
         TOVRIK2ZV_PATH,
         false,
         {"10000", "image.fls", "out.zv"},
         "/.tovrik2zv-",
         1,
         {"image.fls", "in.zv", "out.zv"}},
        {"zv2tovrik beside its input",
         ZV2TOVRIK_PATH,
         false,
         {"in.zv"},
         "/tempdct3.tmp",
         0,  // the image is written in one go
         {"image.fls", "in.zv", "out.zv", "tempdct3.tmp"}},
        {"zv2tovrik onto the card",
         ZV2TOVRIK_PATH,
         true,
         {(on / "in.zv").string()},
         "/.zv2tovrik-",
         1,
         {"image.fls", "in.zv", "out.zv"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const fs::path& left : Listing(on)) fs::remove(on / left);
        for (const fs::path& left : Listing(disk.Path())) fs::remove(disk / left);
        WriteBytes(on / "image.fls", Pattern(300 * 8192, 5));
        WriteBytes(on / "in.zv", Mcu.File);
        WriteBytes(on / "out.zv", OldContent);
        ScratchDir logs;
        bool held = false;

        const RunResult run = RunProgramWhile(
            c.Program, c.Args, c.FromDisk ? disk.Path() : on,
            WithFault({"write-any", c.HeldIn, "STALL", c.WritesBefore}, logs / "log"),
            [&](int processId) {
                for (int wait = 0; wait < 1000 && !held; ++wait) {
                    held = FaultWasHit(logs / "log");
                    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                kill(processId, SIGINT);
            });

        ASSERT_TRUE(held) << "the run never reached the write held";
        EXPECT_TRUE(EndedBySignal(run, SIGINT)) << run.ExitCode;
        EXPECT_EQ(run.Output, "");
        EXPECT_EQ(Listing(on), c.Left);
        EXPECT_EQ(ReadBytes(on / "out.zv"), OldContent);
        if (c.FromDisk) EXPECT_EQ(ReadBytes(disk / "tempdct3.tmp"), Image(Mcu.Data));
    }
}

}  // namespace
