// LazyFS mounted for one test: a FUSE file system that keeps written data in
// its own cache until the writer syncs it, and drops it on command as a power
// cut would. Files put in Under() before the mount are on disk already.
// POSIX only; the executable is named at configure time (ZOLVANE_LAZYFS).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

class LazyFs {
public:
    // Makes under/ and mnt/ in folder; Mount() mounts mnt/ over under/.
    explicit LazyFs(const std::filesystem::path& folder);
    // Unmounts and ends LazyFS.
    ~LazyFs();
    LazyFs(const LazyFs&) = delete;
    LazyFs& operator=(const LazyFs&) = delete;

    // Mounts; "" when mounted, else why not (no executable configured, no
    // /dev/fuse, a mount the caller may not make).
    std::string Mount();

    // The mounted folder the programs write in, and the folder beneath it,
    // which holds what would survive a power cut after clear-cache.
    const std::filesystem::path& Mounted() const { return mounted_; }
    const std::filesystem::path& Under() const { return under_; }

    // Drops every unsynced byte, as a power cut now would; false when LazyFS
    // did not say it was done.
    bool PowerCut();
    // Sends a command line ("lazyfs::crash::timing=before::op=rename..."),
    // without waiting for anything.
    void Command(const std::string& line);

private:
    void Unmount();

    std::filesystem::path folder_;
    std::filesystem::path under_;
    std::filesystem::path mounted_;
    pid_t process_ = -1;
    bool isMounted_ = false;
};
