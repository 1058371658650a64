// tovrik2zv publishing its block file on every path: the block file
// replaces what the destination's name leads to whole; an earlier
// destination stays byte for byte as it was whenever the run fails, nothing
// is ever written in place over a regular file, no temporary file is left
// behind, and a destination that is no regular file is written directly, in
// order. The failures are made for real: file-size limits, full devices,
// permissions, no free inode, signals.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/assertions.h"
#include "tests/support/blocks.h"
#include "tests/support/file_faults.h"
#include "tests/support/run_limited.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using namespace file_faults;

// 320 KiB of image: a block file of 328,040 bytes, far beyond the 100 KiB
// file-size limit of the failing runs.
const Bytes SourceImage = Pattern(40 * 8192, 4);
constexpr std::uint64_t SmallFileSizeLimit = 100 * 1024;

std::string CannotCreate(const std::string& name) {
    return "Cannot create destination file \"" + name + "\".\n\n";
}

std::string CannotWrite(const std::string& name) {
    return "Error: Cannot write destination file \"" + name + "\".\n\n";
}

std::string Written(const std::string& name) {
    return "Output written to \"" + name + "\".\n\n";
}

// ---------------------------------------------------------------------------
// tovrik2zv publishes its block file whole, in place of what the
// destination's name led to.

TEST(Tovrik2zvPublish, ReplacesTheDestinationWhole) {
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
        {"a link in a folder that leads nowhere yet, relative to its folder", "sub/link.zv",
         "made.zv", "../made.zv", std::nullopt},
        {"an earlier file of mode 3664 (setgid and sticky)", "out.zv", "out.zv", "",
         fs::perms{03664}},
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

// ---------------------------------------------------------------------------
// A failed run leaves the earlier file and the folder as they were, whatever
// kept the temporary file from being made or filled.

TEST(Tovrik2zvPublish, LongDestinationNameKeepsTheEarlierFileOnAFailedWrite) {
    for (const std::size_t length : {200u, 244u, 250u, 255u}) {
        SCOPED_TRACE(length);
        ScratchDir dir;
        const std::string name(length, 'd');
        WriteBytes(dir / "image.fls", SourceImage);
        WriteBytes(dir / name, OldContent);
        const std::vector<std::string> before = Listing(dir.Path());
        const Untouched untouched({dir / "image.fls", dir / name});

        const RunResult failed = Tovrik2zv(dir.Path(), {"270000", "image.fls", name},
                                           Guarded(FileSizeLimit(SmallFileSizeLimit)));

        ExpectFailure(failed, CannotWrite(name));
        EXPECT_EQ(Listing(dir.Path()), before);
        untouched.Check();

        const RunResult replaced = Tovrik2zv(dir.Path(), {"270000", "image.fls", name}, Guarded());

        EXPECT_EQ(replaced.Output, Written(name));
        EXPECT_EQ(replaced.ExitCode, 0);
        EXPECT_EQ(ReadBytes(dir / name), BlocksOf(SourceImage, 0x270000));
        EXPECT_EQ(Listing(dir.Path()), before);
    }
}

TEST(Tovrik2zvPublish, FileSizeLimitWhileWritingTheDestination) {
    for (const bool earlierDestination : {false, true}) {
        SCOPED_TRACE(earlierDestination ? "over an earlier destination" : "a new destination");
        ScratchDir dir;
        WriteBytes(dir / "image.fls", Pattern(8 * 8192));
        if (earlierDestination) WriteBytes(dir / "out.zv", Bytes(100, 0x11));
        const Untouched inputs = earlierDestination ? Untouched({dir / "image.fls", dir / "out.zv"})
                                                    : Untouched({dir / "image.fls"});

        const RunResult run =
            Tovrik2zv(dir.Path(), {"270000", "image.fls", "out.zv"}, FileSizeLimit(20000));

        ExpectFailure(run, "Error: Cannot write destination file \"out.zv\".\n\n");
        // The incomplete block file is removed, never left as if it were one;
        // an earlier one stays as it was.
        if (earlierDestination) {
            EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"image.fls", "out.zv"}));
            EXPECT_EQ(ReadBytes(dir / "out.zv"), Bytes(100, 0x11));
        } else {
            EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"image.fls"});
        }
        inputs.Check();
    }
}

// A device as the destination: the system's, a link to it, or one of the
// test's own (only root makes device files). Each is a test of its own, so
// that one that cannot be set up here is skipped with its reason.
struct DeviceCase {
    const char* Name;
    std::string Destination;
    // Run as the unprivileged user, so that even a fault could not remove or
    // replace the system's device.
    bool Unprivileged;
};

void PrintTo(const DeviceCase& c, std::ostream* out) {
    *out << c.Destination;
}

std::string DeviceCaseName(const testing::TestParamInfo<DeviceCase>& info) {
    return info.param.Name;
}

constexpr const char* NoUserToSwitchTo =
    "running as root without the right to change the user id: a fault could remove or replace "
    "the system's device";

using FullDeviceAsTheDestination = testing::TestWithParam<DeviceCase>;

TEST_P(FullDeviceAsTheDestination, IsAWriteFailureThatLeavesTheDevice) {
    const DeviceCase& c = GetParam();
    if (c.Unprivileged && !CanRunUnprivileged()) GTEST_SKIP() << NoUserToSwitchTo;
    const fs::perms devicePermissions = fs::status("/dev/full").permissions();
    {
        ScratchDir dir;
        OpenToAll(dir.Path());
        WriteBytes(dir / "image.fls", Pattern(2 * 8192));
        std::vector<std::string> left{"image.fls"};
        if (c.Destination == "out.zv") {
            fs::create_symlink("/dev/full", dir / "out.zv");
            left.push_back("out.zv");
        } else if (c.Destination == "full") {
            // This one a fault would really remove.
            if (mknod((dir / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
                GTEST_SKIP() << "only root makes device files";
            left.insert(left.begin(), "full");
        }
        const Untouched inputs({dir / "image.fls"});

        const RunResult run = Tovrik2zv(dir.Path(), {"270000", "image.fls", c.Destination},
                                        Unprivileged(c.Unprivileged));

        ExpectFailure(run, "Error: Cannot write destination file \"" + c.Destination + "\".\n\n");
        // A failed write must not make the program delete a device it was given.
        EXPECT_TRUE(fs::is_character_file(dir.Path() / c.Destination));
        EXPECT_EQ(Listing(dir.Path()), left);
        inputs.Check();
    }
    // Neither the run nor the clean-up of the scratch folder touched the device.
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
    EXPECT_EQ(fs::status("/dev/full").permissions(), devicePermissions);
}

INSTANTIATE_TEST_SUITE_P(Tovrik2zvPublish, FullDeviceAsTheDestination,
                         testing::Values(DeviceCase{"SystemsDevFull", "/dev/full", true},
                                         DeviceCase{"LinkToDevFull", "out.zv", true},
                                         DeviceCase{"FullDeviceOfItsOwn", "full", false}),
                         DeviceCaseName);

TEST(Tovrik2zvPublish, NoFreeInodeRefusesBeforeAnythingIsWritten) {
    ScratchDir dir;
    const fs::path small = dir / "small";
    fs::create_directory(small);
    // The root folder and two files take all three inodes.
    const SmallFileSystem device(small, "size=200k,nr_inodes=3");
    if (!device.Mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs (needs root in its own mount space): "
                     << device.Error();
    WriteBytes(dir / "image.fls", SourceImage);
    WriteBytes(small / "w.zv", OldContent);
    WriteBytes(small / "other", {1});
    struct statvfs space {};
    ASSERT_EQ(statvfs(small.c_str(), &space), 0);
    if (space.f_ffree != 0) GTEST_SKIP() << "the small file system still has free inodes";
    const std::vector<std::string> before = Listing(small);
    const Untouched untouched({dir / "image.fls", small / "w.zv"});

    const RunResult run = Tovrik2zv(dir.Path(), {"270000", "image.fls", "small/w.zv"}, Guarded());

    ExpectFailure(run, CannotCreate("small/w.zv"));
    EXPECT_EQ(Listing(small), before);
    untouched.Check();
}

TEST(Tovrik2zvPublish, ReadOnlyFolderIsNeverWrittenInPlace) {
    SKIP_UNLESS_PERMISSIONS_APPLY();
    struct Case {
        const char* Name;
        std::string Destination;
        ChildLimits Limits;
    };
    const Case cases[] = {
        {"the file itself", "ro/w.zv", Guarded(Unprivileged())},
        {"the file itself, with a write that would fail", "ro/w.zv",
         [] {
             ChildLimits limits = Guarded(FileSizeLimit(51200));
             limits.Unprivileged = true;
             return limits;
         }()},
        {"a symbolic link into the folder", "link.zv", Guarded(Unprivileged())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchDir dir;
        OpenToAll(dir.Path());
        fs::create_directory(dir / "ro");
        WriteBytes(dir / "image.fls", SourceImage);
        WriteBytes(dir / "ro" / "w.zv", OldContent);
        fs::permissions(dir / "ro" / "w.zv", fs::perms{0666});
        fs::permissions(dir / "ro", ReadOnlyFolder);
        fs::create_symlink("ro/w.zv", dir / "link.zv");
        const std::vector<std::string> before = Listing(dir.Path());
        const Untouched untouched({dir / "image.fls", dir / "ro" / "w.zv"});

        const RunResult run =
            Tovrik2zv(dir.Path(), {"270000", "image.fls", c.Destination}, c.Limits);

        ExpectFailure(run, CannotCreate(c.Destination));
        EXPECT_EQ(Listing(dir.Path()), before);
        EXPECT_EQ(Listing(dir / "ro"), std::vector<std::string>{"w.zv"});
        EXPECT_TRUE(fs::is_symlink(dir / "link.zv"));
        untouched.Check();
    }
}

TEST(Tovrik2zvPublish, DestinationFolderMissingOrReadOnly) {
    for (const bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only folder" : "missing folder");
        if (readOnly) {
            SKIP_UNLESS_PERMISSIONS_APPLY();
        }
        ScratchDir dir;
        WriteBytes(dir / "image.fls", Pattern(8192));
        if (readOnly) {
            fs::create_directory(dir / "sub");
            fs::permissions(dir / "sub", ReadOnlyFolder);
        }
        const Untouched inputs({dir / "image.fls"});

        const RunResult run =
            Tovrik2zv(dir.Path(), {"270000", "image.fls", "sub/out.zv"}, Unprivileged(readOnly));

        ExpectFailure(run, "Cannot create destination file \"sub/out.zv\".\n\n");
        const std::vector<std::string> left = readOnly
                                                  ? std::vector<std::string>{"image.fls", "sub"}
                                                  : std::vector<std::string>{"image.fls"};
        EXPECT_EQ(Listing(dir.Path()), left);
        if (readOnly) {
            EXPECT_TRUE(Listing(dir / "sub").empty());
        }
        inputs.Check();
    }
}

// A folder of the destination's name is refused and left as it is.
TEST(Tovrik2zvPublish, FolderOfTheDestinationNameIsRefused) {
    ScratchDir dir;
    WriteBytes(dir / "image.fls", Pattern(8192));
    fs::create_directory(dir / "out.zv");
    WriteBytes(dir / "out.zv" / "keep", Bytes(7, 0x33));
    const Untouched inputs({dir / "image.fls", dir / "out.zv" / "keep"});

    ExpectFailure(Tovrik2zv(dir.Path(), {"270000", "image.fls", "out.zv"}), CannotCreate("out.zv"));
    EXPECT_EQ(Listing(dir / "out.zv"), std::vector<std::string>{"keep"});
    inputs.Check();
}

// An existing destination that opening for writing would refuse is refused
// and left alone, though its folder would take the new file.
struct ProtectedCase {
    const char* Name;
    fs::perms Mode;
    bool OwnedByAnother;  // the file is another user's, the folder the caller's
};

void ExpectProtectedDestinationRefused(const ProtectedCase& c) {
    SCOPED_TRACE(c.Name);
    const bool root = geteuid() == 0;
    ScratchDir dir;
    WriteBytes(dir / "image.fls", SourceImage);
    WriteBytes(dir / "w.zv", OldContent);
    fs::permissions(dir / "w.zv", c.Mode);
    const bool link = std::string(c.Name).find("link") != std::string::npos;
    if (link) fs::create_symlink("w.zv", dir / "link.zv");
    const std::string destination = link ? "link.zv" : "w.zv";
    // The caller owns the folder (root hands it over to the unprivileged
    // child), and for the other user's case not the file.
    if (root) {
        ASSERT_EQ(chown(dir.Path().c_str(), UnprivilegedId, UnprivilegedId), 0);
        if (!c.OwnedByAnother)
            ASSERT_EQ(lchown((dir / "w.zv").c_str(), UnprivilegedId, UnprivilegedId), 0);
    }
    const std::vector<std::string> before = Listing(dir.Path());
    const Untouched untouched({dir / "image.fls", dir / "w.zv"});

    const RunResult run =
        Tovrik2zv(dir.Path(), {"270000", "image.fls", destination}, Guarded(Unprivileged()));

    ExpectFailure(run, CannotCreate(destination));
    EXPECT_EQ(Listing(dir.Path()), before);
    EXPECT_EQ(fs::status(dir / "w.zv").permissions(), c.Mode);
    untouched.Check();
}

TEST(Tovrik2zvPublish, WriteProtectedDestinationIsRefused) {
    SKIP_UNLESS_PERMISSIONS_APPLY();
    for (const ProtectedCase& c :
         {ProtectedCase{"mode 0444", fs::perms{0444}, false},
          ProtectedCase{"mode 0400, a link to it", fs::perms{0400}, false}})
        ExpectProtectedDestinationRefused(c);
}

TEST(Tovrik2zvPublish, AnotherUsersFileIsRefused) {
    SKIP_UNLESS_PERMISSIONS_APPLY();
    if (geteuid() != 0) GTEST_SKIP() << "only root makes a file of another user";
    ExpectProtectedDestinationRefused(
        {"another user's 0644 file in the caller's folder", fs::perms{0644}, true});
}

// Root may write any file: a write-protected one is replaced, and the new
// file keeps the earlier one's owner, group and mode.
TEST(Tovrik2zvPublish, RootKeepsTheOwnerGroupAndModeOfTheEarlierFile) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can replace another user's file";
    for (const fs::perms mode : {fs::perms{0640}, fs::perms{0444}, fs::perms{0604}}) {
        SCOPED_TRACE(static_cast<int>(mode));
        ScratchDir dir;
        WriteBytes(dir / "image.fls", SourceImage);
        WriteBytes(dir / "w.zv", OldContent);
        fs::permissions(dir / "w.zv", mode);
        ASSERT_EQ(chown((dir / "w.zv").c_str(), UnprivilegedId, UnprivilegedId + 1), 0);
        const std::vector<std::string> before = Listing(dir.Path());

        const RunResult run = Tovrik2zv(dir.Path(), {"270000", "image.fls", "w.zv"}, Guarded());

        EXPECT_EQ(run.Output, Written("w.zv"));
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_EQ(ReadBytes(dir / "w.zv"), BlocksOf(SourceImage, 0x270000));
        struct stat info {};
        ASSERT_EQ(stat((dir / "w.zv").c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, UnprivilegedId);
        EXPECT_EQ(info.st_gid, UnprivilegedId + 1);
        EXPECT_EQ(static_cast<fs::perms>(info.st_mode & 07777), mode);
        EXPECT_EQ(Listing(dir.Path()), before);
    }
}

// A link that leads nowhere yet gets its file only from a run that succeeds.
TEST(Tovrik2zvPublish, DanglingLinkGetsNoPartialTarget) {
    struct Case {
        const char* Name;
        std::string Destination;  // the link, from the scratch folder
        std::string Link;         // what it leads to
        std::string Target;       // the file it names, from the scratch folder
    };
    for (const Case& c :
         {Case{"beside it", "out.zv", "target.zv", "target.zv"},
          Case{"into a folder", "out.zv", "sub/target.zv", "sub/target.zv"},
          Case{"through a second link", "out.zv", "second.zv", "target.zv"},
          Case{"beside it in a folder", "sub/out.zv", "target.zv", "sub/target.zv"}}) {
        SCOPED_TRACE(c.Name);
        ScratchDir dir;
        fs::create_directory(dir / "sub");
        WriteBytes(dir / "image.fls", SourceImage);
        fs::create_symlink(c.Link, dir / c.Destination);
        if (c.Link == "second.zv") fs::create_symlink("target.zv", dir / "second.zv");
        const std::vector<std::string> before = Listing(dir.Path());
        const std::vector<std::string> beforeInSub = Listing(dir / "sub");

        const RunResult failed = Tovrik2zv(dir.Path(), {"270000", "image.fls", c.Destination},
                                           Guarded(FileSizeLimit(SmallFileSizeLimit)));

        ExpectFailure(failed, CannotWrite(c.Destination));
        EXPECT_EQ(Listing(dir.Path()), before);
        EXPECT_EQ(Listing(dir / "sub"), beforeInSub);
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / c.Target)));

        const RunResult run =
            Tovrik2zv(dir.Path(), {"270000", "image.fls", c.Destination}, Guarded());

        EXPECT_EQ(run.Output, Written(c.Destination));
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_TRUE(fs::is_symlink(dir / c.Destination));
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(dir / c.Target)));
        EXPECT_EQ(ReadBytes(dir / c.Target), BlocksOf(SourceImage, 0x270000));
    }
}

// "missing/", then folders of 200 letters, then "out.zv": 4085 bytes, below
// the system's limit of 4095.
std::string LongNameInAMissingFolder() {
    std::string name = "missing/";
    while (name.size() < 4085 - 6 - 201) name += std::string(200, 'a') + "/";
    name += std::string(4085 - 6 - 1 - name.size(), 'b') + "/out.zv";
    return name;
}

// Folders made one level at a time below a folder, each from a descriptor of
// the one above, since the whole name is longer than a system call takes;
// removed again the same way, the files in the deepest first.
class DeepFolders {
public:
    DeepFolders(const fs::path& top, const std::string& part, int levels) : part_(part) {
        int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int i = 0; i < levels && fd >= 0; ++i) {
            folders_.push_back(fd);
            if (mkdirat(fd, part.c_str(), 0777) != 0) return;
            fd = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
        if (fd >= 0) folders_.push_back(fd);
    }
    ~DeepFolders() {
        if (folders_.empty()) return;
        if (Made()) {
            for (const std::string& name : Names()) unlinkat(Deepest(), name.c_str(), 0);
        }
        for (std::size_t i = folders_.size(); i-- > 1;) {
            close(folders_[i]);
            unlinkat(folders_[i - 1], part_.c_str(), AT_REMOVEDIR);
        }
        close(folders_[0]);
    }
    DeepFolders(const DeepFolders&) = delete;
    DeepFolders& operator=(const DeepFolders&) = delete;
    bool Made() const { return folders_.size() > 1; }
    int Deepest() const { return folders_.back(); }
    // The names in the deepest folder, sorted.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        DIR* folder = fdopendir(dup(Deepest()));
        if (folder == nullptr) return names;
        rewinddir(folder);  // the duplicate shares its offset with the last listing's
        while (const dirent* entry = readdir(folder)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(folder);
        std::sort(names.begin(), names.end());
        return names;
    }
    // What the file of that name in the deepest folder holds.
    Bytes Read(const std::string& name) const {
        Bytes bytes;
        const int fd = openat(Deepest(), name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return bytes;
        std::uint8_t chunk[65536];
        for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;)
            bytes.insert(bytes.end(), chunk, chunk + got);
        close(fd);
        return bytes;
    }

private:
    std::string part_;
    std::vector<int> folders_;
};

// A destination in a folder further than PATH_MAX from the root, named from a
// folder nearer to it: the block file is made there, and a second run
// replaces it alike, the earlier content gone and no temporary file left.
TEST(Tovrik2zvPublish, FolderBeyondPathMaxTakesAndReplacesItsFile) {
    ScratchDir dir;
    const std::string part(200, 'd');
    // The current folder, some 1000 bytes from the root; the destination
    // 3200 bytes further.
    fs::path here = dir.Path();
    for (int i = 0; i < 5; ++i) here /= part;
    fs::create_directories(here);
    const DeepFolders deep(here, part, 16);
    ASSERT_TRUE(deep.Made()) << std::strerror(errno);
    std::string destination;
    for (int i = 0; i < 16; ++i) destination += part + "/";
    destination += "out.zv";
    ASSERT_GT(here.string().size() + 1 + destination.size(), std::size_t{PATH_MAX});
    const Bytes first = Pattern(2 * 8192, 4);
    const Bytes second = Pattern(3 * 8192, 9);

    for (const Bytes& image : {first, second}) {
        WriteBytes(here / "image.fls", image);

        const RunResult run = Tovrik2zv(here, {"270000", "image.fls", destination}, Guarded());

        ExpectNotKilled(run);
        ExpectFailure(run, Written(destination), 0);
        EXPECT_EQ(deep.Read("out.zv"), BlocksOf(image, 0x270000));
        EXPECT_EQ(deep.Names(), std::vector<std::string>{"out.zv"});
    }
}

// Destinations that cannot be made, each refused before a block is written,
// with the system's reason: a folder part that is a file, a descriptor of
// the run that is not open, and names under the descriptor folders that name
// none of the run's descriptors.
TEST(Tovrik2zvPublish, NamesThatLeadNowhereAreRefusedWithTheirReason) {
    const struct {
        const char* Name;
        std::string Destination;
        std::string Reason;
    } cases[] = {
        {"a file as a folder", "image.fls/out.zv", std::strerror(ENOTDIR)},
        {"a descriptor the run does not have", "/dev/fd/9", std::strerror(EBADF)},
        {"more digits than a descriptor has", "/dev/fd/12345678901", ""},
        {"no number", "/proc/self/fd/1x", ""},
        {"the folder of the descriptors", "/dev/fd/", ""},
        // A name in a folder that does not exist, short enough for the
        // system, too long once the temporary file's name replaces its last
        // part.
        {"no room for the temporary file's name", LongNameInAMissingFolder(),
         std::strerror(ENAMETOOLONG)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchDir dir;
        ScratchDir logs;
        WriteBytes(dir / "image.fls", SourceImage);
        const std::vector<std::string> before = Listing(dir.Path());
        ChildLimits limits = Guarded();
        limits.ErrorFile = logs / "stderr";

        const RunResult run = Tovrik2zv(dir.Path(), {"270000", "image.fls", c.Destination}, limits);

        ExpectFailure(run, CannotCreate(c.Destination));
        const std::string errors = Text(ReadBytes(logs / "stderr"));
        EXPECT_TRUE(errors.starts_with("tovrik2zv: " + c.Destination + ": ")) << errors;
        if (!c.Reason.empty())
            EXPECT_EQ(errors, "tovrik2zv: " + c.Destination + ": " + c.Reason + "\n");
        EXPECT_EQ(Listing(dir.Path()), before);
        EXPECT_EQ(ReadBytes(dir / "image.fls"), SourceImage);
    }
}

// A destination written directly that cannot be opened is refused with the
// system's reason, and stays what it was: a socket nobody listens on any more.
TEST(Tovrik2zvPublish, SocketWithoutAListenerIsRefused) {
    ScratchDir dir;
    ScratchDir logs;
    WriteBytes(dir / "image.fls", SourceImage);
    {
        SocketReceiver gone(dir.Path(), "sock");
        ASSERT_EQ(gone.Error(), "");
    }  // closed: the name stays, nobody listens
    ChildLimits limits = Guarded();
    limits.ErrorFile = logs / "stderr";

    const RunResult run = Tovrik2zv(dir.Path(), {"270000", "image.fls", "sock"}, limits);

    ExpectFailure(run, CannotCreate("sock"));
    EXPECT_EQ(Text(ReadBytes(logs / "stderr")),
              "tovrik2zv: sock: " + std::string(std::strerror(ECONNREFUSED)) + "\n");
    EXPECT_TRUE(fs::is_socket(dir / "sock"));
}

// ... and a device the caller may not write.
TEST(Tovrik2zvPublish, DeviceTheCallerMayNotWriteIsRefused) {
    if (!CanRunUnprivileged()) GTEST_SKIP() << "the caller cannot be made another user";
    if (geteuid() != 0) GTEST_SKIP() << "only root makes device files";
    ScratchDir dir;
    ScratchDir logs;
    OpenToAll(dir.Path());
    OpenToAll(logs.Path());
    WriteBytes(dir / "image.fls", SourceImage);
    fs::permissions(dir / "image.fls", fs::perms{0644});
    ASSERT_EQ(mknod((dir / "null").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0)
        << std::strerror(errno);
    ChildLimits limits = Guarded(Unprivileged());
    limits.ErrorFile = logs / "stderr";

    const RunResult run = Tovrik2zv(dir.Path(), {"270000", "image.fls", "null"}, limits);

    ExpectFailure(run, CannotCreate("null"));
    EXPECT_EQ(Text(ReadBytes(logs / "stderr")), "tovrik2zv: null: Permission denied\n");
    EXPECT_TRUE(fs::is_character_file(dir / "null"));
}

// A destination naming the run's standard input, which is open for reading
// only (a file, a folder): refused with the reason, the input untouched.
TEST(Tovrik2zvPublish, StandardInputAsTheDestinationIsRefused) {
    const struct {
        const char* Name;
        bool Folder;
        std::string Reason;
    } cases[] = {
        {"a file read from", false, std::strerror(EBADF)},
        {"a folder", true, std::strerror(EISDIR)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchDir dir;
        ScratchDir logs;
        WriteBytes(dir / "image.fls", SourceImage);
        WriteBytes(dir / "input.txt", OldContent);
        fs::create_directory(dir / "folder");
        ChildLimits limits = Guarded();
        limits.InputFile = dir / (c.Folder ? "folder" : "input.txt");
        limits.ErrorFile = logs / "stderr";

        const RunResult run = Tovrik2zv(dir.Path(), {"270000", "image.fls", "/dev/stdin"}, limits);

        ExpectFailure(run, CannotCreate("/dev/stdin"));
        EXPECT_EQ(Text(ReadBytes(logs / "stderr")), "tovrik2zv: /dev/stdin: " + c.Reason + "\n");
        EXPECT_EQ(ReadBytes(dir / "input.txt"), OldContent);
        EXPECT_EQ(Listing(dir.Path()),
                  (std::vector<std::string>{"folder", "image.fls", "input.txt"}));
    }
}

// A destination folder the caller may write and search but not read (mode
// 0333): the block file is made there and the run succeeds.
TEST(Tovrik2zvPublish, FolderThatCannotBeReadStillGetsTheBlockFile) {
    SKIP_UNLESS_PERMISSIONS_APPLY();
    ScratchDir dir;
    OpenToAll(dir.Path());
    WriteBytes(dir / "image.fls", SourceImage);
    fs::permissions(dir / "image.fls", fs::perms{0644});
    fs::create_directory(dir / "out");
    fs::permissions(dir / "out", fs::perms{0333});

    const RunResult run =
        Tovrik2zv(dir.Path(), {"270000", "image.fls", "out/blocks.zv"}, Guarded(Unprivileged()));

    fs::permissions(dir / "out", fs::perms::owner_all);
    EXPECT_EQ(run.Output, Written("out/blocks.zv"));
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_TRUE(SameBytes(ReadBytes(dir / "out" / "blocks.zv"), BlocksOf(SourceImage, 0x270000)));
    EXPECT_EQ(Listing(dir / "out"), std::vector<std::string>{"blocks.zv"});
}

// Started with standard input and standard error closed, both programs
// convert: no file of the run takes the number of a closed descriptor.
TEST(Tovrik2zvPublish, ClosedStandardDescriptorsTakeNoFile) {
    ScratchDir dir;
    WriteBytes(dir / "image.fls", SourceImage);
    const Contiguous blocks = ContiguousBlocks(0x10000, 3, 5000);
    WriteBytes(dir / "in.zv", blocks.File);
    ChildLimits limits = Guarded();
    limits.CloseInputAndErrors = true;

    const RunResult cut = Tovrik2zv(dir.Path(), {"270000", "image.fls", "out.zv"}, limits);
    const RunResult made = RunProgramLimited(ZV2TOVRIK_PATH, {"in.zv"}, dir.Path(), limits);

    EXPECT_EQ(cut.Output, Written("out.zv"));
    EXPECT_EQ(cut.ExitCode, 0);
    EXPECT_TRUE(SameBytes(ReadBytes(dir / "out.zv"), BlocksOf(SourceImage, 0x270000)));
    EXPECT_EQ(made.Output, "Output written to: in_MCU_00010000.fls\n\n");
    EXPECT_EQ(made.ExitCode, 0);
    EXPECT_TRUE(SameBytes(ReadBytes(dir / "in_MCU_00010000.fls"), Image(blocks.Data)));
    EXPECT_EQ(Listing(dir.Path()),
              (std::vector<std::string>{"image.fls", "in.zv", "in_MCU_00010000.fls", "out.zv"}));
}

// The same in a folder the caller may not read, where zv2tovrik takes no
// folder lock: with standard input and error closed, tempdct3.tmp would be
// the next file opened after the input. A block with a wrong data checksum
// makes zv2tovrik warn on standard error, and that warning must not land in
// the image.
TEST(Tovrik2zvPublish, ClosedStandardErrorNeverTakesTheImagesWarnings) {
    SKIP_UNLESS_PERMISSIONS_APPLY();
    ScratchDir dir;
    const Contiguous blocks = ContiguousBlocks(0x10000, 3, 5000);
    Bytes badChecksum = blocks.File;
    badChecksum[4] ^= 0xFF;  // the first block's data checksum
    WriteBytes(dir / "in.zv", badChecksum);
    fs::permissions(dir.Path(), fs::perms{0333});
    ChildLimits limits = Guarded(Unprivileged());
    limits.CloseInputAndErrors = true;

    const RunResult made = RunProgramLimited(ZV2TOVRIK_PATH, {"in.zv"}, dir.Path(), limits);

    fs::permissions(dir.Path(), fs::perms::owner_all);
    EXPECT_EQ(made.Output, "Output written to: in_MCU_00010000.fls\n\n");
    EXPECT_EQ(made.ExitCode, 0);
    EXPECT_TRUE(SameBytes(ReadBytes(dir / "in_MCU_00010000.fls"), Image(blocks.Data)));
}

TEST(Tovrik2zvPublish, EmptyDestinationNameIsRefused) {
    ScratchDir dir;
    WriteBytes(dir / "image.fls", SourceImage);
    const std::vector<std::string> before = Listing(dir.Path());

    const RunResult run = Tovrik2zv(dir.Path(), {"270000", "image.fls", ""}, Guarded());

    ExpectFailure(run, CannotCreate(""));
    EXPECT_EQ(Listing(dir.Path()), before);
}

// Out of memory at any point of the run (an exception, after the temporary
// file may have been made): under address-space limits from just below the
// smallest one that suffices up to it, every run either succeeds or fails
// with its message, and none leaves a temporary file or a changed file.
TEST(Tovrik2zvPublish, OutOfMemoryAnywhereLeavesNoTemporaryFile) {
    const fs::path prlimit = fs::exists("/usr/bin/prlimit") ? "/usr/bin/prlimit" : "/bin/prlimit";
    if (!fs::exists(prlimit)) GTEST_SKIP() << "no prlimit to limit the address space with";
    ScratchDir dir;
    WriteBytes(dir / "image.fls", SourceImage);
    const auto runUnder = [&](std::uint64_t kib) {
        WriteBytes(dir / "w.zv", OldContent);
        return RunProgramLimited(
            prlimit,
            {"--as=" + std::to_string(kib * 1024), TOVRIK2ZV_PATH, "270000", "image.fls", "w.zv"},
            dir.Path(), Guarded());
    };
    // The smallest limit that suffices, to 4 KiB.
    std::uint64_t enough = 256 * 1024;
    if (runUnder(enough).ExitCode != 0)
        GTEST_SKIP() << "the program does not run under an address-space limit (a sanitizer "
                        "runtime reserves more)";
    std::uint64_t notEnough = 0;
    while (enough - notEnough > 4) {
        const std::uint64_t middle = (notEnough + enough) / 2;
        (runUnder(middle).ExitCode == 0 ? enough : notEnough) = middle;
    }
    const std::vector<std::string> before = Listing(dir.Path());
    EXPECT_EQ(before, (std::vector<std::string>{"image.fls", "w.zv"}));
    int outOfMemory = 0;
    for (std::uint64_t kib = enough > 256 ? enough - 256 : 4; kib <= enough; kib += 4) {
        SCOPED_TRACE(kib);
        const RunResult run = runUnder(kib);
        if (run.ExitCode == 0) {
            EXPECT_EQ(run.Output, Written("w.zv"));
            EXPECT_EQ(ReadBytes(dir / "w.zv"), BlocksOf(SourceImage, 0x270000));
        } else {
            outOfMemory += run.Output == "Error: Out of memory.\n\n" && run.ExitCode == 1;
            EXPECT_EQ(ReadBytes(dir / "w.zv"), OldContent);
        }
        EXPECT_EQ(Listing(dir.Path()), before);
    }
    EXPECT_GT(outOfMemory, 0) << "no run ran out of memory";
}

// ---------------------------------------------------------------------------
// A destination that takes no offsets is written directly and in order.

// Reads everything that arrives through a FIFO, on a thread of its own.
class FifoReader {
public:
    explicit FifoReader(const fs::path& fifo)
        : fifo_(fifo), thread_([this] {
              const int fd = open(fifo_.c_str(), O_RDONLY | O_CLOEXEC);
              if (fd >= 0) {
                  char chunk[65536];
                  for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;)
                      bytes_.insert(bytes_.end(), chunk, chunk + got);
                  close(fd);
              }
              done_ = true;
          }) {}
    // Everything read up to the writer's close. A reader still waiting for
    // a writer is let go by one that writes nothing.
    Bytes Finish() {
        while (!done_) {
            const int fd = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        thread_.join();
        return bytes_;
    }

private:
    fs::path fifo_;
    Bytes bytes_;
    std::atomic<bool> done_ = false;
    std::thread thread_;
};

TEST(Tovrik2zvPublish, FifoWithAReaderGetsTheBlocksInOrder) {
    ScratchDir dir;
    WriteBytes(dir / "image.fls", SourceImage);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0666), 0) << std::strerror(errno);
    fs::create_symlink("fifo", dir / "link.zv");
    for (const std::string destination : {"fifo", "link.zv"}) {
        SCOPED_TRACE(destination);
        const std::vector<std::string> before = Listing(dir.Path());
        FifoReader reader(dir / "fifo");

        const RunResult run =
            Tovrik2zv(dir.Path(), {"270000", "image.fls", destination}, Guarded());

        EXPECT_EQ(reader.Finish(), BlocksOf(SourceImage, 0x270000));
        EXPECT_EQ(run.Output, Written(destination));
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_EQ(Listing(dir.Path()), before);
        EXPECT_EQ(fs::status(dir / "fifo").type(), fs::file_type::fifo);
    }
}

// Standard output is the pipe the test reads: the blocks come first, then
// the message.
TEST(Tovrik2zvPublish, PipeGetsTheBlocksInOrder) {
    ScratchDir dir;
    WriteBytes(dir / "image.fls", SourceImage);
    const std::vector<std::string> before = Listing(dir.Path());
    const Bytes blocks = BlocksOf(SourceImage, 0x270000);

    const RunResult run = Tovrik2zv(dir.Path(), {"270000", "image.fls", "/dev/stdout"}, Guarded());

    EXPECT_EQ(run.Output, std::string(blocks.begin(), blocks.end()) + Written("/dev/stdout"));
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(Listing(dir.Path()), before);
}

TEST(Tovrik2zvPublish, SocketWithAListenerGetsTheBlocksInOrder) {
    ScratchDir dir;
    WriteBytes(dir / "image.fls", SourceImage);
    SocketReceiver receiver(dir.Path(), "sock");
    ASSERT_EQ(receiver.Error(), "");
    const std::vector<std::string> before = Listing(dir.Path());

    const RunResult run = Tovrik2zv(dir.Path(), {"270000", "image.fls", "sock"}, Guarded());

    const Bytes& received = receiver.Received();
    EXPECT_EQ(run.Output, Written("sock"));
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(received, BlocksOf(SourceImage, 0x270000));
    EXPECT_EQ(Listing(dir.Path()), before);
}
// A destination that names one of the descriptors the program was started
// with, directly or through a link, is written to that descriptor in order:
// appended where the shell opened it for append, never renamed over the file
// behind it, whose earlier content stays.
TEST(Tovrik2zvPublish, DescriptorNamesAreWrittenToTheDescriptor) {
    const fs::path shell = "/bin/sh";
    if (!fs::exists(shell)) GTEST_SKIP() << "no /bin/sh";
    const Bytes earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r', '\n'};
    const Bytes blocks = BlocksOf(SourceImage, 0x270000);
    const auto joined = [](const std::vector<Bytes>& parts) {
        Bytes all;
        for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    const auto text = [](const std::string& line) { return Bytes(line.begin(), line.end()); };
    const struct {
        const char* Name;
        std::string Destination;
        std::string Redirection;
        // What log.txt holds afterwards, and what standard output shows.
        Bytes Log;
        std::string Output;
    } cases[] = {
        {"/dev/stdout appended", "/dev/stdout", ">> log.txt",
         joined({earlier, blocks, text(Written("/dev/stdout"))}), ""},
        {"/dev/fd/1 appended", "/dev/fd/1", ">> log.txt",
         joined({earlier, blocks, text(Written("/dev/fd/1"))}), ""},
        {"/proc/self/fd/1 appended", "/proc/self/fd/1", ">> log.txt",
         joined({earlier, blocks, text(Written("/proc/self/fd/1"))}), ""},
        {"/dev/stdout emptied by the shell", "/dev/stdout", "> log.txt",
         joined({blocks, text(Written("/dev/stdout"))}), ""},
        {"/dev/stderr appended", "/dev/stderr", "2>> log.txt", joined({earlier, blocks}),
         Written("/dev/stderr")},
        {"/dev/fd/3 appended", "/dev/fd/3", "3>> log.txt", joined({earlier, blocks}),
         Written("/dev/fd/3")},
        {"a link to /dev/stdout", "link.zv", ">> log.txt",
         joined({earlier, blocks, text(Written("link.zv"))}), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchDir dir;
        WriteBytes(dir / "image.fls", SourceImage);
        WriteBytes(dir / "log.txt", earlier);
        fs::create_symlink("/dev/stdout", dir / "link.zv");
        const std::string script = "exec '" + std::string(TOVRIK2ZV_PATH) + "' 270000 image.fls " +
                                   c.Destination + " " + c.Redirection;

        const RunResult run = RunProgramLimited(shell, {"-c", script}, dir.Path(), Guarded());

        ExpectNotKilled(run);
        EXPECT_EQ(run.Output, c.Output);
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_TRUE(SameBytes(ReadBytes(dir / "log.txt"), c.Log));
        EXPECT_TRUE(fs::is_symlink(dir / "link.zv"));
        EXPECT_EQ(Listing(dir.Path()),
                  (std::vector<std::string>{"image.fls", "link.zv", "log.txt"}));
    }
}

// The file behind a descriptor of one or two digits (or more) that a script
// opened before it started the program, as `exec 10>>log` does, is written
// through that descriptor and stays the same file: appended to where it was
// opened for append, written from its start otherwise, never replaced by a
// new file renamed over it.
TEST(Tovrik2zvPublish, DescriptorsOfOneDigitOrMoreAreWrittenNotReplaced) {
    const Bytes earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r', '\n'};
    const Bytes blocks = BlocksOf(SourceImage, 0x270000);
    Bytes appended = earlier;
    appended.insert(appended.end(), blocks.begin(), blocks.end());
    const struct {
        std::string Destination;
        int Number;
        bool Append;
        // What log.txt holds afterwards.
        Bytes Log;
    } cases[] = {
        {"/dev/fd/7", 7, true, appended},
        {"/dev/fd/10", 10, true, appended},
        {"/dev/fd/10", 10, false, blocks},
        {"/dev/fd/99", 99, true, appended},
        {"/dev/fd/123", 123, true, appended},
        {"/proc/self/fd/7", 7, true, appended},
        {"/proc/self/fd/10", 10, true, appended},
        {"/proc/self/fd/10", 10, false, blocks},
        {"/proc/self/fd/99", 99, true, appended},
        {"fd10.zv", 10, true, appended},  // a link to /dev/fd/10
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Destination + (c.Append ? " appended" : " written from its start"));
        ScratchDir dir;
        WriteBytes(dir / "image.fls", SourceImage);
        WriteBytes(dir / "log.txt", earlier);
        fs::create_symlink("/dev/fd/10", dir / "fd10.zv");
        struct stat before {};
        ASSERT_EQ(stat((dir / "log.txt").c_str(), &before), 0);
        ChildLimits limits = Guarded();
        limits.Descriptors.push_back({c.Number, dir / "log.txt", c.Append});

        const RunResult run = Tovrik2zv(dir.Path(), {"270000", "image.fls", c.Destination}, limits);

        ExpectNotKilled(run);
        EXPECT_EQ(run.Output, Written(c.Destination));
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_TRUE(SameBytes(ReadBytes(dir / "log.txt"), c.Log));
        struct stat after {};
        ASSERT_EQ(stat((dir / "log.txt").c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "log.txt was replaced by another file";
        EXPECT_TRUE(fs::is_symlink(dir / "fd10.zv"));
        EXPECT_EQ(Listing(dir.Path()),
                  (std::vector<std::string>{"fd10.zv", "image.fls", "log.txt"}));
    }
}

// A descriptor of the run as the destination, its file failing: one that
// cannot be looked at is refused before a block is written; one whose close
// reports the written data lost is a failed write. Each with the system's
// reason.
TEST(Tovrik2zvPublish, DescriptorThatFailsIsTold) {
    SKIP_UNLESS_FAULTS_APPLY();
    const Bytes earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r', '\n'};
    Bytes appended = earlier;
    const Bytes blocks = BlocksOf(SourceImage, 0x270000);
    appended.insert(appended.end(), blocks.begin(), blocks.end());
    const struct {
        const char* Calls;
        std::string Message;
        Bytes Log;  // what log.txt holds afterwards
    } cases[] = {
        {"fstat", CannotCreate("/dev/fd/7"), earlier},
        {"close", CannotWrite("/dev/fd/7"), appended},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Calls);
        ScratchDir dir;
        ScratchDir logs;
        WriteBytes(dir / "image.fls", SourceImage);
        WriteBytes(dir / "log.txt", earlier);
        ChildLimits limits = WithFault({c.Calls, "/log.txt", "EIO"}, logs / "faults");
        limits.Descriptors.push_back({7, dir / "log.txt", true});
        limits.ErrorFile = logs / "stderr";

        const RunResult run = Tovrik2zv(dir.Path(), {"270000", "image.fls", "/dev/fd/7"}, limits);

        EXPECT_TRUE(FaultWasHit(logs / "faults")) << "no call failed: nothing tested";
        ExpectNotKilled(run);
        ExpectFailure(run, c.Message);
        EXPECT_EQ(Text(ReadBytes(logs / "stderr")), "tovrik2zv: /dev/fd/7: Input/output error\n");
        EXPECT_TRUE(SameBytes(ReadBytes(dir / "log.txt"), c.Log));
        EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"image.fls", "log.txt"}));
    }
}

// /proc/<the program's own process id>/fd/N names a descriptor of the
// program as /proc/self/fd/N does: the shell starts the program in its own
// process with exec, and tells its id first.
TEST(Tovrik2zvPublish, ItsOwnProcessFolderNamesItsDescriptor) {
    const fs::path shell = "/bin/sh";
    if (!fs::exists(shell)) GTEST_SKIP() << "no /bin/sh";
    ScratchDir dir;
    WriteBytes(dir / "image.fls", SourceImage);
    const Bytes earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r', '\n'};
    WriteBytes(dir / "log.txt", earlier);
    const std::string script = "echo $$; exec '" + std::string(TOVRIK2ZV_PATH) +
                               "' 270000 image.fls /proc/$$/fd/3 3>> log.txt";

    const RunResult run = RunProgramLimited(shell, {"-c", script}, dir.Path(), Guarded());

    ExpectNotKilled(run);
    const std::string id = run.Output.substr(0, run.Output.find('\n'));
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(run.Output, id + "\n" + Written("/proc/" + id + "/fd/3"));
    EXPECT_EQ(run.ExitCode, 0);
    Bytes appended = earlier;
    const Bytes blocks = BlocksOf(SourceImage, 0x270000);
    appended.insert(appended.end(), blocks.begin(), blocks.end());
    EXPECT_TRUE(SameBytes(ReadBytes(dir / "log.txt"), appended));
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"image.fls", "log.txt"}));
}

// A destination that is no regular file is written directly and stays.
using NullDeviceAsTheDestination = testing::TestWithParam<DeviceCase>;

TEST_P(NullDeviceAsTheDestination, IsWrittenDirectlyAndStays) {
    const DeviceCase& c = GetParam();
    if (c.Unprivileged && !CanRunUnprivileged()) GTEST_SKIP() << NoUserToSwitchTo;
    {
        ScratchDir dir;
        OpenToAll(dir.Path());
        WriteBytes(dir / "image.fls", Pattern(2 * 8192));
        if (c.Destination == "out.zv") {
            fs::create_symlink("/dev/null", dir / "out.zv");
        } else if (c.Destination == "null" &&
                   mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
            GTEST_SKIP() << "only root makes device files";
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
}

INSTANTIATE_TEST_SUITE_P(Tovrik2zvPublish, NullDeviceAsTheDestination,
                         testing::Values(DeviceCase{"SystemsDevNull", "/dev/null", true},
                                         DeviceCase{"LinkToDevNull", "out.zv", true},
                                         DeviceCase{"NullDeviceOfItsOwn", "null", false}),
                         DeviceCaseName);

// ---------------------------------------------------------------------------
// The new block file takes over the earlier one's owner and mode. A system
// that lets no owner be given (EPERM, EINVAL) leaves the caller's, and a file
// system that keeps no owners or modes (ENOSYS, ENOTSUP: fusefat's FAT) has
// none to give; any other failure refuses the destination before a block is
// written, with its reason, and leaves the earlier file and the folder as
// they were.

TEST(Tovrik2zvPublish, OwnersTheSystemRefusesStayTheCallersOtherFailuresRefuse) {
    SKIP_UNLESS_FAULTS_APPLY();
    const struct {
        const char* Name;
        std::string Calls;
        bool Published;
        std::string Errors;
    } cases[] = {
        {"no owner may be given", "fchown:EPERM", true, ""},
        {"the file system takes no owner", "fchown:EINVAL", true, ""},
        {"the file system keeps no owners", "fchown:ENOSYS", true, ""},
        {"the file system keeps no owners, ENOTSUP", "fchown:ENOTSUP", true, ""},
        {"the file system keeps no modes", "fchmod:ENOSYS", true, ""},
        {"the file system keeps no modes, ENOTSUP", "fchmod:ENOTSUP", true, ""},
        {"giving the owner fails", "fchown:EIO", false, "tovrik2zv: out.zv: Input/output error\n"},
        {"giving the mode fails", "fchmod:EIO", false, "tovrik2zv: out.zv: Input/output error\n"},
        {"giving the mode is refused", "fchmod:EPERM", false,
         "tovrik2zv: out.zv: Operation not permitted\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchDir dir;
        ScratchDir logs;
        WriteBytes(dir / "image.fls", SourceImage);
        WriteBytes(dir / "out.zv", OldContent);
        fs::permissions(dir / "out.zv", fs::perms{0640});
        const std::vector<std::string> before = Listing(dir.Path());
        ChildLimits limits = WithFault({c.Calls, "/.tovrik2zv-"}, logs / "log");
        limits.ErrorFile = logs / "stderr";

        const RunResult run = Tovrik2zv(dir.Path(), {"270000", "image.fls", "out.zv"}, limits);

        EXPECT_TRUE(FaultWasHit(logs / "log")) << "the call never failed: nothing tested";
        ExpectNotKilled(run);
        EXPECT_EQ(Text(ReadBytes(logs / "stderr")), c.Errors);
        EXPECT_EQ(Listing(dir.Path()), before);
        if (c.Published) {
            EXPECT_EQ(run.Output, Written("out.zv"));
            EXPECT_EQ(run.ExitCode, 0);
            EXPECT_TRUE(SameBytes(ReadBytes(dir / "out.zv"), BlocksOf(SourceImage, 0x270000)));
            if (!c.Calls.starts_with("fchmod"))
                EXPECT_EQ(fs::status(dir / "out.zv").permissions(), fs::perms{0640});
        } else {
            ExpectFailure(run, "Cannot create destination file \"out.zv\".\n\n");
            EXPECT_EQ(ReadBytes(dir / "out.zv"), OldContent);
        }
    }
}

// ---------------------------------------------------------------------------
// The last step fails: the finished file cannot take the destination's
// place. The temporary file goes, the earlier file stays, the reason is told.

TEST(Tovrik2zvPublish, FinishedFileThatCannotTakeItsPlaceLeavesTheEarlierFile) {
    SKIP_UNLESS_FAULTS_APPLY();
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "over an earlier file" : "a new name");
        ScratchDir dir;
        ScratchDir logs;
        WriteBytes(dir / "image.fls", SourceImage);
        if (earlier) WriteBytes(dir / "out.zv", OldContent);
        const std::vector<std::string> before = Listing(dir.Path());
        ChildLimits limits = WithFault({"rename", "/.tovrik2zv-"}, logs / "log");
        limits.ErrorFile = logs / "stderr";

        const RunResult run = Tovrik2zv(dir.Path(), {"270000", "image.fls", "out.zv"}, limits);

        EXPECT_TRUE(FaultWasHit(logs / "log")) << "rename never failed: nothing tested";
        ExpectNotKilled(run);
        ExpectFailure(run, "Error: Cannot write destination file \"out.zv\".\n\n");
        EXPECT_EQ(Text(ReadBytes(logs / "stderr")), "tovrik2zv: out.zv: Input/output error\n");
        EXPECT_EQ(Listing(dir.Path()), before);
        if (earlier) EXPECT_EQ(ReadBytes(dir / "out.zv"), OldContent);
    }
}

// ---------------------------------------------------------------------------
// An earlier run with the same process id left its temporary file: the name
// is not taken over, the next one is tried, and the stale file stays.

TEST(Tovrik2zvPublish, TemporaryNameLeftBehindIsPassedOver) {
    SKIP_UNLESS_FAULTS_APPLY();
    ScratchDir dir;
    ScratchDir logs;
    WriteBytes(dir / "image.fls", SourceImage);
    ChildLimits limits = WithFault({"", "/never-matched"}, logs / "log");
    limits.Environment.push_back("FAIL_PLANT=.tovrik2zv-%p-0.tmp");

    const RunResult run = Tovrik2zv(dir.Path(), {"270000", "image.fls", "out.zv"}, limits);

    ExpectNotKilled(run);
    EXPECT_EQ(run.Output, Written("out.zv"));
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_TRUE(SameBytes(ReadBytes(dir / "out.zv"), BlocksOf(SourceImage, 0x270000)));
    // The run's own temporary name is gone; the stale one, empty, stays.
    const std::vector<std::string> left = Listing(dir.Path());
    ASSERT_EQ(left.size(), 3u) << "the stale file was not made or not left alone";
    EXPECT_TRUE(left[0].starts_with(".tovrik2zv-") && left[0].ends_with("-0.tmp")) << left[0];
    EXPECT_EQ(fs::file_size(dir / left[0]), 0u);
    EXPECT_EQ((std::vector<std::string>{left[1], left[2]}),
              (std::vector<std::string>{"image.fls", "out.zv"}));
}

// Every temporary name of the process taken (made before the program starts,
// in the process it execs into): the destination cannot be made, and the
// reason names the temporary file that exists, not the destination, which
// does not.
TEST(Tovrik2zvPublish, EveryTemporaryNameTakenNamesTheTemporaryFile) {
    const fs::path shell = "/bin/sh";
    if (!fs::exists(shell)) GTEST_SKIP() << "no /bin/sh";
    ScratchDir dir;
    ScratchDir logs;
    WriteBytes(dir / "image.fls", SourceImage);
    ChildLimits limits = Guarded();
    limits.ErrorFile = logs / "stderr";
    const std::string script =
        "i=0; while [ $i -lt 100 ]; do : > .tovrik2zv-$$-$i.tmp; "
        "i=$((i + 1)); done; exec '" +
        std::string(TOVRIK2ZV_PATH) + "' 270000 image.fls out.zv";

    const RunResult run = RunProgramLimited(shell, {"-c", script}, dir.Path(), limits);

    ExpectNotKilled(run);
    ExpectFailure(run, "Cannot create destination file \"out.zv\".\n\n");
    const std::string errors = Text(ReadBytes(logs / "stderr"));
    EXPECT_TRUE(errors.starts_with("tovrik2zv: .tovrik2zv-") &&
                errors.ends_with("-99.tmp: File exists\n"))
        << errors;
    EXPECT_FALSE(fs::exists(dir / "out.zv"));
    EXPECT_EQ(Listing(dir.Path()).size(), 101u) << "a temporary file was made or removed";
}

// ---------------------------------------------------------------------------
// A socket as the destination: its name must fit sockaddr_un's path with its
// terminating zero. The longest that fits is written to; one byte longer is
// refused, never cut or run past the end of the address.

TEST(Tovrik2zvPublish, LongestSocketNameThatFitsIsWrittenOneMoreIsRefused) {
    constexpr std::size_t PathRoom = sizeof(sockaddr_un{}.sun_path);
    for (const std::size_t length : {PathRoom - 1, PathRoom}) {
        SCOPED_TRACE(length);
        ScratchDir dir;
        WriteBytes(dir / "image.fls", Pattern(2 * 8192, 1));
        // Named relative to the folder the run starts in, as the run names it.
        const std::string name = std::string(length - 5, 's') + ".sock";
        SocketReceiver receiver(dir.Path(), name);
        if (!receiver.Error().empty())
            GTEST_SKIP() << "a socket of " << length
                         << " bytes of name cannot be made here: " << receiver.Error();

        const RunResult run = Tovrik2zv(dir.Path(), {"270000", "image.fls", name}, Guarded());

        const Bytes& received = receiver.Received();
        ExpectNotKilled(run);
        if (length < PathRoom) {
            EXPECT_EQ(run.Output, Written(name));
            EXPECT_EQ(run.ExitCode, 0);
            EXPECT_EQ(received, BlocksOf(Pattern(2 * 8192, 1), 0x270000));
        } else {
            ExpectFailure(run, "Cannot create destination file \"" + name + "\".\n\n");
            EXPECT_TRUE(received.empty());
        }
    }
}

// A chain of links is followed as far as the system follows one (40 links),
// whether its last name exists yet or not; one link more is refused with
// the system's reason, and nothing is made.
TEST(Tovrik2zvPublish, ChainOfLinksIsFollowedAsFarAsTheSystemGoes) {
    for (const int links : {40, 41}) {
        for (const bool exists : {true, false}) {
            SCOPED_TRACE(std::to_string(links) + (exists ? " links to a file" : " dangling links"));
            ScratchDir dir;
            ScratchDir logs;
            const Bytes image = Pattern(2 * 8192, 3);
            WriteBytes(dir / "image.fls", image);
            if (exists) WriteBytes(dir / "target.zv", OldContent);
            // out.zv -> l1 -> ... -> l<links - 1> -> target.zv
            std::string next = "target.zv";
            for (int i = links - 1; i >= 1; --i) {
                const std::string name = "l" + std::to_string(i);
                fs::create_symlink(next, dir / name);
                next = name;
            }
            fs::create_symlink(next, dir / "out.zv");
            const std::vector<std::string> before = Listing(dir.Path());
            ChildLimits limits = Guarded();
            limits.ErrorFile = logs / "stderr";

            const RunResult run = Tovrik2zv(dir.Path(), {"270000", "image.fls", "out.zv"}, limits);

            if (links <= 40) {
                EXPECT_EQ(run.Output, Written("out.zv"));
                EXPECT_EQ(run.ExitCode, 0);
                EXPECT_EQ(ReadBytes(dir / "target.zv"), BlocksOf(image, 0x270000));
            } else {
                ExpectFailure(run, CannotCreate("out.zv"));
                EXPECT_EQ(Text(ReadBytes(logs / "stderr")),
                          "tovrik2zv: out.zv: " + std::string(std::strerror(ELOOP)) + "\n");
                EXPECT_EQ(Listing(dir.Path()), before);
                if (exists) EXPECT_EQ(ReadBytes(dir / "target.zv"), OldContent);
            }
        }
    }
}

// Started with SIGHUP ignored (nohup), the run is not ended by it; SIGTERM
// still removes the temporary file and ends the run by that signal. The run
// is held in its second read of the source until the signals have come.
TEST(Tovrik2zvPublish, IgnoredHangupStaysIgnored) {
    SKIP_UNLESS_FAULTS_APPLY();
    ScratchDir dir;
    ScratchDir logs;
    WriteBytes(dir / "image.fls", Pattern(300 * 8192, 5));
    WriteBytes(dir / "out.zv", OldContent);
    const std::vector<std::string> before = Listing(dir.Path());
    ChildLimits limits = WithFault({"read", "/image.fls", "STALL", 1}, logs / "log");
    limits.IgnoredSignals = {SIGHUP};
    bool held = false;
    bool aliveAfterHangup = false;

    const RunResult run = RunProgramWhile(
        TOVRIK2ZV_PATH, {"270000", "image.fls", "out.zv"}, dir.Path(), limits, [&](int processId) {
            for (int wait = 0; wait < 1000 && !held; ++wait) {
                held = FaultWasHit(logs / "log");
                if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            kill(processId, SIGHUP);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            // Still running, not a zombie: its state in /proc is not Z.
            std::ifstream stat("/proc/" + std::to_string(processId) + "/stat");
            std::string text;
            std::getline(stat, text);
            const std::size_t state = text.rfind(')') + 2;
            aliveAfterHangup = state < text.size() && text[state] != 'Z';
            kill(processId, SIGTERM);
        });

    ASSERT_TRUE(held) << "the run never reached its second read";
    EXPECT_TRUE(aliveAfterHangup) << "SIGHUP ended a run that was started with it ignored";
    EXPECT_TRUE(EndedBySignal(run, SIGTERM)) << run.ExitCode;
    EXPECT_EQ(run.Output, "");
    EXPECT_EQ(Listing(dir.Path()), before);
    EXPECT_EQ(ReadBytes(dir / "out.zv"), OldContent);
}

// ---------------------------------------------------------------------------
// A signal during the run removes the temporary file; the run then ends by
// that signal. The run is held in its second read of the source (the
// temporary file holds the blocks of the first by then) until the signal
// comes.

TEST(Tovrik2zvPublish, SignalRemovesTheTemporaryFile) {
    SKIP_UNLESS_FAULTS_APPLY();
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        ScratchDir dir;
        ScratchDir logs;
        WriteBytes(dir / "image.fls", Pattern(300 * 8192, 5));
        WriteBytes(dir / "out.zv", OldContent);
        const std::vector<std::string> before = Listing(dir.Path());
        const Untouched untouched({dir / "image.fls", dir / "out.zv"});
        bool held = false;
        std::vector<std::string> whileHeld;

        const RunResult run = RunProgramWhile(
            TOVRIK2ZV_PATH, {"270000", "image.fls", "out.zv"}, dir.Path(),
            WithFault({"read", "/image.fls", "STALL", 1}, logs / "log"), [&](int processId) {
                for (int wait = 0; wait < 1000 && !held; ++wait) {
                    held = FaultWasHit(logs / "log");
                    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                whileHeld = Listing(dir.Path());
                kill(processId, signal);
            });

        ASSERT_TRUE(held) << "the run never reached its second read";
        EXPECT_EQ(whileHeld.size(), before.size() + 1) << "no temporary file while it ran";
        EXPECT_TRUE(EndedBySignal(run, signal)) << run.ExitCode;
        EXPECT_EQ(run.Output, "");
        EXPECT_EQ(Listing(dir.Path()), before);
        untouched.Check();
    }
}

// A signal once the new file has its name, while its folder is synced: the
// published file stays, whole, and no earlier file or temporary one is
// left; the run ends by the signal, with no "Output written". The run is
// held in the open of the folder for its sync until the signal comes.
TEST(Tovrik2zvPublish, SignalAfterTheNameIsGivenKeepsThePublishedFile) {
    SKIP_UNLESS_FAULTS_APPLY();
    ScratchDir dir;
    ScratchDir logs;
    const Bytes image = Pattern(3 * 8192, 5);
    WriteBytes(dir / "image.fls", image);
    WriteBytes(dir / "out.zv", OldContent);
    bool held = false;

    const RunResult run = RunProgramWhile(
        TOVRIK2ZV_PATH, {"270000", "image.fls", "out.zv"}, dir.Path(),
        WithFault({"open-folder", fs::canonical(dir.Path()).string(), "STALL"}, logs / "log"),
        [&](int processId) {
            for (int wait = 0; wait < 1000 && !held; ++wait) {
                held = FaultWasHit(logs / "log");
                if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            kill(processId, SIGINT);
        });

    ASSERT_TRUE(held) << "the run never synced the folder";
    EXPECT_TRUE(EndedBySignal(run, SIGINT)) << run.ExitCode;
    EXPECT_EQ(run.Output, "");
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"image.fls", "out.zv"}));
    EXPECT_EQ(ReadBytes(dir / "out.zv"), BlocksOf(image, 0x270000));
}

// Two interrupting signals back to back (a terminal's to the group and the
// same or another to the program alone): the second never ends the run
// before the first has removed the temporary file. Many runs, each held in a
// write of the temporary file until the signals come, the second signal
// SIGINT or SIGTERM in turn; bounded in time.
TEST(Tovrik2zvPublish, TwoSignalsBackToBackLeaveNoTemporaryFile) {
    SKIP_UNLESS_FAULTS_APPLY();
    ScratchDir dir;
    WriteBytes(dir / "image.fls", Pattern(300 * 8192, 5));
    WriteBytes(dir / "out.zv", OldContent);
    const std::vector<std::string> before = Listing(dir.Path());
    const auto start = std::chrono::steady_clock::now();
    int runs = 0;
    for (; runs < 40 && std::chrono::steady_clock::now() - start < std::chrono::seconds(2);
         ++runs) {
        const int second = runs % 2 == 0 ? SIGINT : SIGTERM;
        SCOPED_TRACE("run " + std::to_string(runs) + ", then " + strsignal(second));
        ScratchDir logs;
        bool held = false;

        const RunResult run = RunProgramWhile(
            TOVRIK2ZV_PATH, {"270000", "image.fls", "out.zv"}, dir.Path(),
            WithFault({"write-any", "/.tovrik2zv-", "STALL", 1}, logs / "log"), [&](int processId) {
                for (int wait = 0; wait < 1000 && !held; ++wait) {
                    held = FaultWasHit(logs / "log");
                    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                kill(processId, SIGINT);
                // The second comes a little later each run: at some run it
                // comes while the first is being handled.
                const auto first = std::chrono::steady_clock::now();
                while (std::chrono::steady_clock::now() - first <
                       std::chrono::microseconds(runs * 3))
                    ;
                kill(processId, second);
            });

        ASSERT_TRUE(held) << "the run never reached its second write";
        EXPECT_TRUE(EndedBySignal(run, SIGINT) || EndedBySignal(run, second)) << run.ExitCode;
        ASSERT_EQ(Listing(dir.Path()), before) << "a temporary file was left";
        EXPECT_EQ(ReadBytes(dir / "out.zv"), OldContent);
    }
    EXPECT_GE(runs, 10) << "too few runs in the time to show anything";
}

// The coverage build counts what a run ended by a signal ran: the handler
// writes the counters out before the signal ends the program.
TEST(Tovrik2zvPublish, CoverageCountersOfARunEndedByASignalAreWritten) {
#if !defined(ZOLVANE_COVERAGE)
    GTEST_SKIP() << "not the coverage build: the programs write no counters";
#else
    SKIP_UNLESS_FAULTS_APPLY();
    ScratchDir dir;
    ScratchDir counters;
    ScratchDir logs;
    WriteBytes(dir / "image.fls", Pattern(300 * 8192, 5));
    ChildLimits limits = WithFault({"write-any", "/.tovrik2zv-", "STALL", 1}, logs / "log");
    limits.Environment.push_back("GCOV_PREFIX=" + counters.Path().string());
    limits.Environment.push_back("GCOV_PREFIX_STRIP=0");
    bool held = false;

    const RunResult run = RunProgramWhile(
        TOVRIK2ZV_PATH, {"270000", "image.fls", "out.zv"}, dir.Path(), limits, [&](int processId) {
            for (int wait = 0; wait < 1000 && !held; ++wait) {
                held = FaultWasHit(logs / "log");
                if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            kill(processId, SIGTERM);
        });

    ASSERT_TRUE(held) << "the run never reached its second write";
    EXPECT_TRUE(EndedBySignal(run, SIGTERM)) << run.ExitCode;
    bool written = false;
    for (const auto& entry : fs::recursive_directory_iterator(counters.Path()))
        written = written || entry.path().filename() == "replacement.cpp.gcda";
    EXPECT_TRUE(written) << "no counters of the handler's file were written";
#endif
}

}  // namespace
