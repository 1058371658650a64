// Files, block files and runs shared by the POSIX end-to-end tests that make
// the programs fail on purpose.
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/blocks.h"
#include "tests/support/run_limited.h"
#include "tests/support/scratch.h"

namespace file_faults {

namespace fs = std::filesystem;

// What an earlier destination holds before a run that must keep it.
inline const Bytes OldContent = {'o', 'l', 'd', ' ', 'b', 'l', 'o', 'c', 'k', 's'};

inline const std::string StreamReadError = "Error: Stream read error.\n\n";

// True when a and b lie on different file systems.
inline bool OnTwoFileSystems(const fs::path& a, const fs::path& b) {
    struct stat first {};
    struct stat second {};
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
           first.st_dev != second.st_dev;
}

inline RunResult Zv2tovrik(const fs::path& workDir, const std::vector<std::string>& args,
                           const ChildLimits& limits = {}) {
    return RunProgramLimited(ZV2TOVRIK_PATH, args, workDir, limits);
}

inline RunResult Tovrik2zv(const fs::path& workDir, const std::vector<std::string>& args,
                           const ChildLimits& limits = {}) {
    return RunProgramLimited(TOVRIK2ZV_PATH, args, workDir, limits);
}

// The programs that tables of failures run.
enum class Program { Tovrik2zv, Zv2tovrik, Zvinfo };

inline fs::path PathOfProgram(Program program) {
    const char* const paths[] = {TOVRIK2ZV_PATH, ZV2TOVRIK_PATH, ZVINFO_PATH};
    return paths[static_cast<int>(program)];
}

// The exit status a failed run ends with: zvinfo's 2 says it could not
// check; the converters fail with 1.
inline int FailureStatus(Program program) {
    return program == Program::Zvinfo ? 2 : 1;
}

inline ChildLimits FileSizeLimit(std::uint64_t bytes) {
    ChildLimits limits;
    limits.FileSizeLimit = bytes;
    return limits;
}

inline ChildLimits Unprivileged(bool unprivileged = true) {
    ChildLimits limits;
    limits.Unprivileged = unprivileged;
    return limits;
}

inline void ExpectFailure(const RunResult& run, const std::string& message, int exitCode = 1) {
    EXPECT_EQ(run.Output, message);
    EXPECT_EQ(run.ExitCode, exitCode);
}

// The contents of files that a failed run must not change.
class Untouched {
public:
    explicit Untouched(std::vector<fs::path> files) {
        for (fs::path& file : files) {
            Bytes bytes = ReadBytes(file);
            files_.emplace_back(std::move(file), std::move(bytes));
        }
    }
    void Check() const {
        for (const auto& [file, bytes] : files_) {
            if (!fs::is_regular_file(file)) {
                ADD_FAILURE() << file << " is gone";
                continue;
            }
            fs::permissions(file, fs::perms::owner_read, fs::perm_options::add);
            EXPECT_EQ(ReadBytes(file), bytes) << file;
        }
    }

private:
    std::vector<std::pair<fs::path, Bytes>> files_;
};

// A block file of count blocks of length bytes each, one after another from
// base, and the data it places from offset 0 on.
struct Contiguous {
    Bytes File;
    Bytes Data;
};

inline Contiguous ContiguousBlocks(std::uint32_t base, std::size_t count, std::size_t length,
                                   std::uint8_t seed = 3) {
    Contiguous c{{}, Pattern(count * length, seed)};
    std::vector<TestBlock> blocks;
    for (std::size_t i = 0; i < count; ++i) {
        const auto from = c.Data.begin() + static_cast<std::ptrdiff_t>(i * length);
        blocks.push_back({base + static_cast<std::uint32_t>(i * length),
                          Bytes(from, from + static_cast<std::ptrdiff_t>(length))});
    }
    c.File = BlockFile(blocks);
    return c;
}

// data followed by 0xFF up to the next multiple of 64 KiB, then up to length.
inline Bytes Image(Bytes data, std::size_t length = 0) {
    data.resize(std::max((data.size() + 0xFFFF) / 0x10000 * 0x10000, length), 0xFF);
    return data;
}

inline Bytes Prefix(const Bytes& bytes, std::size_t length) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

// A header-only alignator whose first block begins at address.
inline Bytes Alignator(std::uint32_t address) {
    const BlockHeader header = EncodeBlockHeader(address, {});
    return Bytes(header.begin(), header.end());
}

// The scratch folder opened to the unprivileged child, which writes in it.
inline void OpenToAll(const fs::path& folder) {
    fs::permissions(folder, fs::perms::all);
}

inline constexpr fs::perms ReadOnlyFolder = fs::perms::owner_read | fs::perms::owner_exec |
                                            fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec;

// A small tmpfs mounted for the test, unmounted when it ends.
class SmallFileSystem {
public:
    SmallFileSystem(const fs::path& at, const char* options) : at_(at) {
        mounted_ = mount("tmpfs", at.c_str(), "tmpfs", 0, options) == 0;
        if (!mounted_) error_ = std::strerror(errno);
    }
    ~SmallFileSystem() {
        if (mounted_) umount2(at_.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool Mounted() const { return mounted_; }
    const std::string& Error() const { return error_; }

private:
    fs::path at_;
    bool mounted_ = false;
    std::string error_;
};

// A Unix socket listening at a name, taking what one client sends until it
// closes. The name is taken from folder, as a program started there names it,
// and may fill the address's path whole, without a terminating zero.
class SocketReceiver {
public:
    SocketReceiver(const fs::path& folder, const std::string& name) : folder_(folder) {
        address_.sun_family = AF_UNIX;
        if (name.size() > sizeof address_.sun_path) {
            error_ = std::strerror(ENAMETOOLONG);
            return;
        }
        std::memcpy(address_.sun_path, name.data(), name.size());
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0 ||
            !InFolder([&] { return bind(listener_, Address(), sizeof address_); }) ||
            listen(listener_, 1) != 0) {
            error_ = std::strerror(errno);
            return;
        }
        server_ = std::thread([this] {
            const int peer = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) return;
            char chunk[65536];
            for (ssize_t got; (got = read(peer, chunk, sizeof chunk)) > 0;)
                received_.insert(received_.end(), chunk, chunk + got);
            close(peer);
        });
    }
    ~SocketReceiver() { Received(); }
    SocketReceiver(const SocketReceiver&) = delete;
    SocketReceiver& operator=(const SocketReceiver&) = delete;

    // Why it does not listen, or "".
    const std::string& Error() const { return error_; }
    // What the client sent; a server still waiting for one is let go by a
    // client that sends nothing.
    const Bytes& Received() {
        if (server_.joinable()) {
            const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            InFolder([&] { return connect(client, Address(), sizeof address_); });
            close(client);
            server_.join();
        }
        if (listener_ >= 0) close(listener_);
        listener_ = -1;
        return received_;
    }

private:
    const sockaddr* Address() const { return reinterpret_cast<const sockaddr*>(&address_); }
    template <class Call>
    bool InFolder(Call call) const {
        const fs::path previous = fs::current_path();
        fs::current_path(folder_);
        const bool done = call() == 0;
        const int error = errno;
        fs::current_path(previous);
        errno = error;
        return done;
    }

    fs::path folder_;
    sockaddr_un address_{};
    int listener_ = -1;
    std::string error_;
    std::thread server_;
    Bytes received_;
};

// A run that waits where it must not is ended instead of hanging the tests:
// after a few seconds where nothing is to wait for, else after many.
inline constexpr unsigned Patience = 20;
inline constexpr unsigned ShortPatience = 3;

inline ChildLimits Guarded(ChildLimits limits = {}, unsigned seconds = Patience) {
    limits.TimeoutSeconds = seconds;
    return limits;
}

inline void ExpectNotKilled(const RunResult& run) {
    EXPECT_FALSE(TimedOut(run)) << "the run had to be ended: it waited";
}

// ---------------------------------------------------------------------------
// Single calls made to fail on one file, as a failing disk makes them fail.

struct Fault {
    std::string Calls;  // FAIL_CALL
    std::string Path;   // FAIL_PATH: part of the file's name
    std::string Errno;  // FAIL_ERRNO
    int Skip = 0;       // FAIL_SKIP: matching calls that succeed first
};

// The limits that load the fault library into the child, with its log.
inline ChildLimits WithFault(const Fault& fault, const fs::path& log) {
    ChildLimits limits = Guarded();
    limits.Environment = {std::string("LD_PRELOAD=") + FAIL_CALL_LIBRARY,
                          "FAIL_CALL=" + fault.Calls,
                          "FAIL_PATH=" + fault.Path,
                          "FAIL_ERRNO=" + fault.Errno,
                          "FAIL_SKIP=" + std::to_string(fault.Skip),
                          "FAIL_LOG=" + log.string()};
    return limits;
}

// limits (of WithFault) with the file cut to size bytes at each matching
// call, before the call is made; the file named by cut, else the call's own.
inline ChildLimits CutAtCall(ChildLimits limits, std::uint64_t size, const fs::path& cut = {}) {
    limits.Environment.push_back("FAIL_SHRINK=" + std::to_string(size));
    if (!cut.empty()) limits.Environment.push_back("FAIL_SHRINK_FILE=" + cut.string());
    return limits;
}

inline bool FaultWasHit(const fs::path& log) {
    return fs::is_regular_file(log) && fs::file_size(log) > 0;
}

// The lines the fault library's log holds: the calls it failed, or the looks
// at the clock.
inline std::size_t LinesIn(const fs::path& log) {
    if (!fs::exists(log)) return 0;
    const Bytes bytes = ReadBytes(log);
    return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
}

// Why calls cannot be made to fail here, or "" when they can: the library
// must fail a read of cat, and the programs must start with it loaded.
inline const std::string& FaultsUnavailable() {
    static const std::string why = []() -> std::string {
        ScratchDir dir;
        WriteBytes(dir / "probe.txt", {1, 2, 3});
        const fs::path cat = fs::exists("/bin/cat") ? "/bin/cat" : "/usr/bin/cat";
        if (!fs::exists(cat)) return "no cat to try LD_PRELOAD on";
        const RunResult probe =
            RunProgramLimited(cat, {"probe.txt"}, dir.Path(),
                              WithFault({"read-any", "/probe.txt", "EIO"}, dir / "log"));
        if (!FaultWasHit(dir / "log") || probe.ExitCode == 0)
            return "LD_PRELOAD has no effect here: cat read a file whose reads were to fail";
        const RunResult usage =
            RunProgramLimited(ZVINFO_PATH, {}, dir.Path(),
                              WithFault({"read-any", "/probe.txt", "EIO"}, dir / "log2"));
        if (usage.ExitCode != 2 || usage.Output.rfind("Usage: zvinfo <zv_file>\n", 0) != 0)
            return "the programs do not run with the fault library loaded (a sanitizer runtime "
                   "that must come first?): " +
                   usage.Output;
        return "";
    }();
    return why;
}

#define SKIP_UNLESS_FAULTS_APPLY()                                             \
    do {                                                                       \
        if (!FaultsUnavailable().empty()) GTEST_SKIP() << FaultsUnavailable(); \
    } while (false)

#define SKIP_UNLESS_PERMISSIONS_APPLY()                                                 \
    do {                                                                                \
        if (!CanRunUnprivileged())                                                      \
            GTEST_SKIP() << "running as root without the right to change the user id: " \
                            "permissions cannot be made to refuse anything";            \
    } while (false)

}  // namespace file_faults
