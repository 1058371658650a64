// Loaded with LD_PRELOAD into a program under test: makes calls on one file
// fail as a failing disk would make them fail. Calls on other descriptors,
// and every call while FAIL_CALL is unset, pass to the C library untouched.
//
//   FAIL_CALL   comma-separated calls to fail, each "call" or "call:ERRNO"
//               (that call fails with this FAIL_ERRNO of its own): read, pread, readv, preadv,
//               write, pwrite, writev, pwritev, close, fsync, fdatasync,
//               copy_file_range, sendfile, fread, fwrite, fclose, fchmod,
//               fchown; read-any
//               and write-any stand for every call that reads or writes file
//               data (copy_file_range and sendfile on their source or target
//               side, fread and fwrite included), close-any for close and
//               fclose. The 64-bit and v2 variants count as their base call.
//   FAIL_PATH   a call fails when the name of its descriptor (read from
//               /proc/self/fd) contains this text.
//   FAIL_ERRNO  EIO (the default), ENOSPC, EFBIG, EDQUOT, EPERM, EACCES,
//               ENOTSUP, ENOSYS, EXDEV or EINTR; or STALL: the call never returns, it waits for a
//               signal to end the program; or SHORT: a write or copy does not
//               fail but stores only the first half of what it is given (one
//               byte of one), and returns that count, as a write interrupted
//               by a signal or cut by a quota may.
//   FAIL_SKIP   so many matching calls succeed before the first one fails;
//               every matching call after them fails, or FAIL_TIMES of them.
//   FAIL_TIMES  so many matching calls fail, and then every call succeeds
//               again (EINTR once: a call interrupted by a signal).
//   FAIL_LOG    each failed call appends "call name\n" to this file.
//   FAIL_SHRINK the matching calls do not fail: the file is first cut to
//               this many bytes (by its name), as a writer elsewhere would
//               cut it, and then the call goes on.
//   FAIL_SHRINK_FILE  the file FAIL_SHRINK cuts instead of the call's own:
//               an input cut when a write to the output is made.
//   FAIL_REPLACE_WITH  the matching calls do not fail: the file named here is
//               first renamed over the descriptor's name, as another program
//               would replace it, and then the call goes on.
//   FAIL_REPLACE_AT  the one call of FAIL_CALL at which FAIL_REPLACE_WITH
//               replaces the file; the others fail as they would without it.
//
// rename, renameat2 and link are matched by their first name rather than a
// descriptor; FAIL_ERRNO takes EINVAL for renameat2 (a file system without
// such renames).
//
//   FAIL_PLANT  with or without FAIL_CALL: a file of this name, "%p" in it
//               replaced by the program's process id, is made empty as the
//               library is loaded, before the program starts: what an earlier
//               run of the same process id left behind.
//
//   FAIL_CLOCK_STEP  with or without FAIL_CALL: every call of clock_gettime
//               on a monotonic clock sees it that many seconds further on
//               than the call before, and is logged to FAIL_LOG.
//
// A failed close or fclose releases the descriptor all the same, as close
// does when it reports an error.
//
// Opens (of folders too), fstat, syncfs, unlink, ftruncate, linkat and flock are
// failed by the calls of the last block, which tells how they are matched.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum Call : unsigned {
    Read = 1u << 0,
    Pread = 1u << 1,
    Readv = 1u << 2,
    Preadv = 1u << 3,
    Write = 1u << 4,
    Pwrite = 1u << 5,
    Writev = 1u << 6,
    Pwritev = 1u << 7,
    Close = 1u << 8,
    Fsync = 1u << 9,
    Fdatasync = 1u << 10,
    CopyFileRange = 1u << 11,
    Sendfile = 1u << 12,
    Fread = 1u << 13,
    Fwrite = 1u << 14,
    Fclose = 1u << 15,
    Renameat2 = 1u << 18,
    Link = 1u << 19,
    Rename = 1u << 20,
    Fchmod = 1u << 21,
    Fchown = 1u << 22,
    // Sides of the calls that move data between two descriptors.
    CopyIn = 1u << 16,
    CopyOut = 1u << 17,
    // The calls of the block below the others: opens, stats, syncs of a
    // file system, removals and cuts.
    Open = 1u << 24,
    OpenFolder = 1u << 25,
    Fstat = 1u << 26,
    Syncfs = 1u << 27,
    Unlink = 1u << 28,
    Ftruncate = 1u << 29,
    Flock = 1u << 30,
};

constexpr unsigned ReadAny = Read | Pread | Readv | Preadv | CopyIn | Fread;
constexpr unsigned WriteAny = Write | Pwrite | Writev | Pwritev | CopyOut | Fwrite;

struct Config {
    unsigned Calls = 0;
    std::string Path;
    int Errno = EIO;
    bool Stall = false;
    bool Short = false;
    long Skip = 0;
    long Times = -1;  // every matching call after the skipped ones
    std::string Log;
    std::string ShrinkTo;
    std::string ShrinkFile;
    std::string ReplaceWith;
    unsigned ReplaceAt = 0;  // every call when 0
    // The calls that fail with an errno of their own.
    std::vector<std::pair<unsigned, int>> CallErrnos;
};

int ErrnoOfName(const std::string& name) {
    return name == "ENOSPC"    ? ENOSPC
           : name == "EFBIG"   ? EFBIG
           : name == "EDQUOT"  ? EDQUOT
           : name == "EINVAL"  ? EINVAL
           : name == "EPERM"   ? EPERM
           : name == "EACCES"  ? EACCES
           : name == "ENOTSUP" ? ENOTSUP
           : name == "EXDEV"   ? EXDEV
           : name == "EINTR"   ? EINTR
           : name == "ENODEV"  ? ENODEV
           : name == "ENOMEM"  ? ENOMEM
           : name == "EMFILE"  ? EMFILE
           : name == "ENOENT"  ? ENOENT
           : name == "ENOSYS"  ? ENOSYS
           : name == "EROFS"   ? EROFS
           : name == "ENOLCK"  ? ENOLCK
                               : EIO;
}

unsigned CallOfName(const std::string& name) {
    static const struct {
        const char* Name;
        unsigned Calls;
    } names[] = {
        {"read", Read},
        {"pread", Pread},
        {"readv", Readv},
        {"preadv", Preadv},
        {"write", Write},
        {"pwrite", Pwrite},
        {"writev", Writev},
        {"pwritev", Pwritev},
        {"close", Close},
        {"fsync", Fsync},
        {"fdatasync", Fdatasync},
        {"copy_file_range", CopyIn | CopyOut},
        {"sendfile", CopyIn | CopyOut},
        {"fread", Fread},
        {"fwrite", Fwrite},
        {"fclose", Fclose},
        {"rename", Rename},
        {"renameat2", Renameat2},
        {"fchmod", Fchmod},
        {"fchown", Fchown},
        {"link", Link},
        {"read-any", ReadAny},
        {"write-any", WriteAny},
        {"close-any", Close | Fclose},
        {"open", Open | OpenFolder},
        {"open-folder", OpenFolder},
        {"fstat", Fstat},
        {"syncfs", Syncfs},
        {"unlink", Unlink},
        {"ftruncate", Ftruncate},
        {"flock", Flock},
    };
    for (const auto& entry : names)
        if (name == entry.Name) return entry.Calls;
    return 0;
}

// Made once and never destroyed: calls still come after the library's
// static objects are gone (the coverage counters are written then).
const Config& Settings() {
    static const Config& config = *[] {
        auto* made = new Config;
        Config& c = *made;
        const char* calls = std::getenv("FAIL_CALL");
        const char* path = std::getenv("FAIL_PATH");
        if (calls == nullptr || path == nullptr) return made;
        std::string list = calls;
        for (std::size_t start = 0; start <= list.size();) {
            const std::size_t comma = std::min(list.find(',', start), list.size());
            const std::string entry = list.substr(start, comma - start);
            const std::size_t colon = entry.find(':');
            const unsigned call = CallOfName(entry.substr(0, colon));
            c.Calls |= call;
            if (colon != std::string::npos)
                c.CallErrnos.emplace_back(call, ErrnoOfName(entry.substr(colon + 1)));
            start = comma + 1;
        }
        c.Path = path;
        if (const char* error = std::getenv("FAIL_ERRNO")) {
            const std::string name = error;
            c.Errno = ErrnoOfName(name);
            c.Stall = name == "STALL";
            c.Short = name == "SHORT";
        }
        if (const char* skip = std::getenv("FAIL_SKIP")) c.Skip = std::strtol(skip, nullptr, 10);
        if (const char* times = std::getenv("FAIL_TIMES"))
            c.Times = std::strtol(times, nullptr, 10);
        if (const char* log = std::getenv("FAIL_LOG")) c.Log = log;
        if (const char* shrink = std::getenv("FAIL_SHRINK")) c.ShrinkTo = shrink;
        if (const char* file = std::getenv("FAIL_SHRINK_FILE")) c.ShrinkFile = file;
        if (const char* with = std::getenv("FAIL_REPLACE_WITH")) c.ReplaceWith = with;
        if (const char* at = std::getenv("FAIL_REPLACE_AT")) c.ReplaceAt = CallOfName(at);
        return made;
    }();
    return config;
}

template <typename Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using WriteFunction = ssize_t (*)(int, const void*, size_t);
using CloseFunction = int (*)(int);

std::string NameOfDescriptor(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    char name[4096];
    const ssize_t length = readlink(link.c_str(), name, sizeof name);
    return length > 0 ? std::string(name, static_cast<std::size_t>(length)) : std::string();
}

// A name as the descriptor of its file would show it: relative ones from the
// current folder on.
std::string AbsoluteName(const char* name) {
    if (name[0] == '/') return name;
    char folder[4096];
    if (getcwd(folder, sizeof folder) == nullptr) return name;
    return std::string(folder) + "/" + name;
}

// Straight to the kernel: the log passes through none of the calls this
// library wraps, and takes no lock nor memory, so that it may be written from
// inside a sanitizer's allocator, which reads the clock.
void AppendLine(const char* path, const std::string& line) {
    const long log =
        syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (log >= 0) {
        [[maybe_unused]] const long written = syscall(SYS_write, log, line.data(), line.size());
        syscall(SYS_close, log);
    }
}

// The errno the call that is failing now fails with.
int failingErrno = EIO;

// True when this call on the file of that name is to fail; logs it then. A
// call that is to shrink or replace the file does so and goes on.
bool ShouldFailOn(unsigned call, const std::string& name, const char* callName) {
    const Config& config = Settings();
    if (name.find(config.Path) == std::string::npos) return false;
    static long matched = 0;
    if (matched++ < config.Skip) return false;
    if (config.Times >= 0 && matched > config.Skip + config.Times) return false;
    if (!config.Log.empty())
        AppendLine(config.Log.c_str(), std::string(callName) + " " + name + "\n");
    if (!config.ShrinkTo.empty()) {
        [[maybe_unused]] const int cut =
            truncate(config.ShrinkFile.empty() ? name.c_str() : config.ShrinkFile.c_str(),
                     std::strtol(config.ShrinkTo.c_str(), nullptr, 10));
        return false;
    }
    if (!config.ReplaceWith.empty() && (config.ReplaceAt == 0 || (config.ReplaceAt & call) != 0)) {
        static const auto rename = Next<int (*)(const char*, const char*)>("rename");
        [[maybe_unused]] const int moved = rename(config.ReplaceWith.c_str(), name.c_str());
        return false;
    }
    if ((config.Calls & call) == 0) return false;
    failingErrno = config.Errno;
    for (const auto& [calls, error] : config.CallErrnos)
        if ((calls & call) != 0) failingErrno = error;
    return true;
}

bool ShouldFail(unsigned call, int fd, const char* callName) {
    const Config& config = Settings();
    if ((config.Calls & call) == 0 || fd < 0) return false;
    const int savedErrno = errno;
    const std::string name = NameOfDescriptor(fd);
    errno = savedErrno;
    return ShouldFailOn(call, name, callName);
}

// Fails the call: -1 with the configured errno.
template <typename Result = ssize_t>
Result Fail() {
    while (Settings().Stall) pause();
    errno = failingErrno;
    return static_cast<Result>(-1);
}

// The FILE's error indicator, as a failed write inside the C library sets it.
void MarkStreamError(FILE* stream) {
    stream->_flags |= _IO_ERR_SEEN;
}

// The count a short write stores of count bytes: the first half, and the
// one byte of one.
size_t ShortCount(size_t count) {
    return count > 1 ? count / 2 : count;
}

// The vectors cut to the first ShortCount of their bytes.
std::vector<iovec> ShortVectors(const iovec* vectors, int count) {
    size_t total = 0;
    for (int i = 0; i < count; ++i) total += vectors[i].iov_len;
    size_t left = ShortCount(total);
    std::vector<iovec> cut;
    for (int i = 0; i < count && left > 0; ++i) {
        const size_t length = std::min(vectors[i].iov_len, left);
        cut.push_back({vectors[i].iov_base, length});
        left -= length;
    }
    return cut;
}

// The file FAIL_PLANT names, made before the program runs.
__attribute__((constructor)) void Plant() {
    const char* plant = std::getenv("FAIL_PLANT");
    if (plant == nullptr) return;
    std::string name = plant;
    const std::size_t at = name.find("%p");
    if (at != std::string::npos) name.replace(at, 2, std::to_string(getpid()));
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) Next<CloseFunction>("close")(fd);
}

}  // namespace

#define PASS_ON(name, type, ...)               \
    static const auto next = Next<type>(name); \
    return next(__VA_ARGS__)

extern "C" {

ssize_t read(int fd, void* buffer, size_t count) {
    if (ShouldFail(Read, fd, "read")) return Fail();
    PASS_ON("read", ssize_t(*)(int, void*, size_t), fd, buffer, count);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    if (ShouldFail(Pread, fd, "pread")) return Fail();
    PASS_ON("pread", ssize_t(*)(int, void*, size_t, off_t), fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
    if (ShouldFail(Pread, fd, "pread64")) return Fail();
    PASS_ON("pread64", ssize_t(*)(int, void*, size_t, off64_t), fd, buffer, count, offset);
}

ssize_t readv(int fd, const iovec* vectors, int count) {
    if (ShouldFail(Readv, fd, "readv")) return Fail();
    PASS_ON("readv", ssize_t(*)(int, const iovec*, int), fd, vectors, count);
}

ssize_t preadv(int fd, const iovec* vectors, int count, off_t offset) {
    if (ShouldFail(Preadv, fd, "preadv")) return Fail();
    PASS_ON("preadv", ssize_t(*)(int, const iovec*, int, off_t), fd, vectors, count, offset);
}

ssize_t preadv64(int fd, const iovec* vectors, int count, off64_t offset) {
    if (ShouldFail(Preadv, fd, "preadv64")) return Fail();
    PASS_ON("preadv64", ssize_t(*)(int, const iovec*, int, off64_t), fd, vectors, count, offset);
}

ssize_t preadv2(int fd, const iovec* vectors, int count, off_t offset, int flags) {
    if (ShouldFail(Preadv, fd, "preadv2")) return Fail();
    PASS_ON("preadv2", ssize_t(*)(int, const iovec*, int, off_t, int), fd, vectors, count, offset,
            flags);
}

ssize_t preadv64v2(int fd, const iovec* vectors, int count, off64_t offset, int flags) {
    if (ShouldFail(Preadv, fd, "preadv64v2")) return Fail();
    PASS_ON("preadv64v2", ssize_t(*)(int, const iovec*, int, off64_t, int), fd, vectors, count,
            offset, flags);
}

// A write that is to fail fails, or with SHORT stores the first part of what
// it was given.
#define FAIL_OR_SHORTEN(call, fd, name, count) \
    if (ShouldFail(call, fd, name)) {          \
        if (!Settings().Short) return Fail();  \
        count = ShortCount(count);             \
    }

// The same for the calls that write vectors: count of them, cut to the
// first part of their bytes in vectors.
#define FAIL_OR_SHORTEN_VECTORS(call, fd, name, vectors, count) \
    std::vector<iovec> cut;                                     \
    if (ShouldFail(call, fd, name)) {                           \
        if (!Settings().Short) return Fail();                   \
        cut = ShortVectors(vectors, count);                     \
        vectors = cut.data();                                   \
        count = static_cast<int>(cut.size());                   \
    }

ssize_t write(int fd, const void* data, size_t count) {
    FAIL_OR_SHORTEN(Write, fd, "write", count);
    PASS_ON("write", WriteFunction, fd, data, count);
}

ssize_t pwrite(int fd, const void* data, size_t count, off_t offset) {
    FAIL_OR_SHORTEN(Pwrite, fd, "pwrite", count);
    PASS_ON("pwrite", ssize_t(*)(int, const void*, size_t, off_t), fd, data, count, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t count, off64_t offset) {
    FAIL_OR_SHORTEN(Pwrite, fd, "pwrite64", count);
    PASS_ON("pwrite64", ssize_t(*)(int, const void*, size_t, off64_t), fd, data, count, offset);
}

ssize_t writev(int fd, const iovec* vectors, int count) {
    FAIL_OR_SHORTEN_VECTORS(Writev, fd, "writev", vectors, count);
    PASS_ON("writev", ssize_t(*)(int, const iovec*, int), fd, vectors, count);
}

ssize_t pwritev(int fd, const iovec* vectors, int count, off_t offset) {
    FAIL_OR_SHORTEN_VECTORS(Pwritev, fd, "pwritev", vectors, count);
    PASS_ON("pwritev", ssize_t(*)(int, const iovec*, int, off_t), fd, vectors, count, offset);
}

ssize_t pwritev64(int fd, const iovec* vectors, int count, off64_t offset) {
    FAIL_OR_SHORTEN_VECTORS(Pwritev, fd, "pwritev64", vectors, count);
    PASS_ON("pwritev64", ssize_t(*)(int, const iovec*, int, off64_t), fd, vectors, count, offset);
}

ssize_t pwritev2(int fd, const iovec* vectors, int count, off_t offset, int flags) {
    FAIL_OR_SHORTEN_VECTORS(Pwritev, fd, "pwritev2", vectors, count);
    PASS_ON("pwritev2", ssize_t(*)(int, const iovec*, int, off_t, int), fd, vectors, count, offset,
            flags);
}

ssize_t pwritev64v2(int fd, const iovec* vectors, int count, off64_t offset, int flags) {
    FAIL_OR_SHORTEN_VECTORS(Pwritev, fd, "pwritev64v2", vectors, count);
    PASS_ON("pwritev64v2", ssize_t(*)(int, const iovec*, int, off64_t, int), fd, vectors, count,
            offset, flags);
}

int close(int fd) {
    static const auto next = Next<CloseFunction>("close");
    if (ShouldFail(Close, fd, "close")) {
        next(fd);
        return Fail<int>();
    }
    return next(fd);
}

int fsync(int fd) {
    if (ShouldFail(Fsync, fd, "fsync")) return Fail<int>();
    PASS_ON("fsync", int (*)(int), fd);
}

int fdatasync(int fd) {
    if (ShouldFail(Fdatasync, fd, "fdatasync")) return Fail<int>();
    PASS_ON("fdatasync", int (*)(int), fd);
}

ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t count,
                        unsigned flags) {
    if (ShouldFail(CopyIn, in, "copy_file_range") || ShouldFail(CopyOut, out, "copy_file_range")) {
        if (!Settings().Short) return Fail();
        count = ShortCount(count);
    }
    PASS_ON("copy_file_range", ssize_t(*)(int, off64_t*, int, off64_t*, size_t, unsigned), in,
            inOffset, out, outOffset, count, flags);
}

ssize_t sendfile(int out, int in, off_t* offset, size_t count) {
    if (ShouldFail(CopyIn, in, "sendfile") || ShouldFail(CopyOut, out, "sendfile")) {
        if (!Settings().Short) return Fail();
        count = ShortCount(count);
    }
    PASS_ON("sendfile", ssize_t(*)(int, int, off_t*, size_t), out, in, offset, count);
}

ssize_t sendfile64(int out, int in, off64_t* offset, size_t count) {
    if (ShouldFail(CopyIn, in, "sendfile64") || ShouldFail(CopyOut, out, "sendfile64")) {
        if (!Settings().Short) return Fail();
        count = ShortCount(count);
    }
    PASS_ON("sendfile64", ssize_t(*)(int, int, off64_t*, size_t), out, in, offset, count);
}

// The C library's streams read and write through calls of its own that
// LD_PRELOAD cannot replace: their entry points fail instead.
size_t fread(void* buffer, size_t size, size_t count, FILE* stream) {
    if (ShouldFail(Fread, fileno(stream), "fread")) {
        Fail();
        MarkStreamError(stream);
        return 0;
    }
    PASS_ON("fread", size_t(*)(void*, size_t, size_t, FILE*), buffer, size, count, stream);
}

size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
    if (ShouldFail(Fwrite, fileno(stream), "fwrite")) {
        Fail();
        MarkStreamError(stream);
        return 0;
    }
    PASS_ON("fwrite", size_t(*)(const void*, size_t, size_t, FILE*), data, size, count, stream);
}

int fclose(FILE* stream) {
    static const auto next = Next<int (*)(FILE*)>("fclose");
    if (ShouldFail(Fclose, fileno(stream), "fclose")) {
        next(stream);
        return Fail<int>() == -1 ? EOF : 0;
    }
    return next(stream);
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
    if ((Settings().Calls & Renameat2) != 0 &&
        ShouldFailOn(Renameat2, AbsoluteName(from), "renameat2"))
        return Fail<int>();
    PASS_ON("renameat2", int (*)(int, const char*, int, const char*, unsigned), fromFolder, from,
            toFolder, to, flags);
}

int rename(const char* from, const char* to) {
    if ((Settings().Calls & Rename) != 0 && ShouldFailOn(Rename, AbsoluteName(from), "rename"))
        return Fail<int>();
    PASS_ON("rename", int (*)(const char*, const char*), from, to);
}

int fchmod(int fd, mode_t mode) {
    if (ShouldFail(Fchmod, fd, "fchmod")) return Fail<int>();
    PASS_ON("fchmod", int (*)(int, mode_t), fd, mode);
}

int fchown(int fd, uid_t owner, gid_t group) {
    if (ShouldFail(Fchown, fd, "fchown")) return Fail<int>();
    PASS_ON("fchown", int (*)(int, uid_t, gid_t), fd, owner, group);
}

int link(const char* from, const char* to) {
    if ((Settings().Calls & Link) != 0 && ShouldFailOn(Link, AbsoluteName(from), "link"))
        return Fail<int>();
    PASS_ON("link", int (*)(const char*, const char*), from, to);
}

int clock_gettime(clockid_t clock, timespec* now) {
    static const auto next = Next<int (*)(clockid_t, timespec*)>("clock_gettime");
    const int result = next(clock, now);
    static const char* const step = std::getenv("FAIL_CLOCK_STEP");
    const bool monotonic =
        clock == CLOCK_MONOTONIC || clock == CLOCK_MONOTONIC_RAW || clock == CLOCK_BOOTTIME;
    if (step == nullptr || result != 0 || !monotonic) return result;
    static long calls = 0;
    now->tv_sec += static_cast<time_t>(calls++ * std::strtol(step, nullptr, 10));
    if (const char* log = std::getenv("FAIL_LOG")) AppendLine(log, "clock_gettime\n");
    return result;
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Opens, stats, syncs of a file system, removals and cuts:
//
//   open         open, openat, creat and their 64-bit and fortified
//                variants, matched by the name opened (from the current
//                folder, or the folder of openat's descriptor, on); a name
//                "." or ending in "/." is matched as its folder
//   open-folder  only the opens with O_DIRECTORY
//   fstat        fstat, __fxstat and fstatat with AT_EMPTY_PATH, by
//                descriptor; fstatat of a name by that name
//   syncfs       by descriptor
//   unlink       unlink and unlinkat, by the name removed
//   ftruncate    by descriptor
//   flock        by descriptor, as a file system without locks (NFS without
//                its lock service) fails it with ENOLCK
//   link         also linkat, by its first name
//
// FAIL_ERRNO takes EMFILE, ENOENT, ENOSYS, EROFS and ENOLCK too. A call the library makes
// itself (its log) is never failed.

namespace {

// True while the library makes a call of its own.
thread_local bool inLibrary = false;

// The name as the descriptor of its file would show it, a folder without a
// trailing "/.".
std::string OpenedName(int folder, const char* name) {
    std::string full;
    if (name[0] == '/' || folder == AT_FDCWD)
        full = AbsoluteName(name);
    else
        full = NameOfDescriptor(folder) + "/" + name;
    if (full.size() >= 2 && full.compare(full.size() - 2, 2, "/.") == 0)
        full.resize(full.size() - 2);
    return full;
}

bool ShouldFailName(unsigned call, int folder, const char* name, const char* callName) {
    if ((Settings().Calls & call) == 0 || inLibrary || name == nullptr) return false;
    inLibrary = true;
    const int savedErrno = errno;
    const bool fail = ShouldFailOn(call, OpenedName(folder, name), callName);
    errno = savedErrno;
    inLibrary = false;
    return fail;
}

bool ShouldFailDescriptor(unsigned call, int fd, const char* callName) {
    if (inLibrary) return false;
    inLibrary = true;
    const bool fail = ShouldFail(call, fd, callName);
    inLibrary = false;
    return fail;
}

bool ShouldFailOpen(int folder, const char* name, int flags, const char* callName) {
    return ShouldFailName((flags & O_DIRECTORY) != 0 ? OpenFolder : Open, folder, name, callName);
}

// The mode an open passes on: given only with O_CREAT or O_TMPFILE.
#define OPEN_MODE(flags)                                              \
    mode_t mode = 0;                                                  \
    if (((flags)&O_CREAT) != 0 || ((flags)&O_TMPFILE) == O_TMPFILE) { \
        va_list arguments;                                            \
        va_start(arguments, flags);                                   \
        mode = static_cast<mode_t>(va_arg(arguments, int));           \
        va_end(arguments);                                            \
    }

}  // namespace

extern "C" {

int open(const char* name, int flags, ...) {
    OPEN_MODE(flags);
    if (ShouldFailOpen(AT_FDCWD, name, flags, "open")) return Fail<int>();
    PASS_ON("open", int (*)(const char*, int, ...), name, flags, mode);
}

int open64(const char* name, int flags, ...) {
    OPEN_MODE(flags);
    if (ShouldFailOpen(AT_FDCWD, name, flags, "open64")) return Fail<int>();
    PASS_ON("open64", int (*)(const char*, int, ...), name, flags, mode);
}

int openat(int folder, const char* name, int flags, ...) {
    OPEN_MODE(flags);
    if (ShouldFailOpen(folder, name, flags, "openat")) return Fail<int>();
    PASS_ON("openat", int (*)(int, const char*, int, ...), folder, name, flags, mode);
}

int openat64(int folder, const char* name, int flags, ...) {
    OPEN_MODE(flags);
    if (ShouldFailOpen(folder, name, flags, "openat64")) return Fail<int>();
    PASS_ON("openat64", int (*)(int, const char*, int, ...), folder, name, flags, mode);
}

int creat(const char* name, mode_t mode) {
    if (ShouldFailOpen(AT_FDCWD, name, O_CREAT, "creat")) return Fail<int>();
    PASS_ON("creat", int (*)(const char*, mode_t), name, mode);
}

// The fortified opens, which _FORTIFY_SOURCE calls where it can check the
// flags: they take no mode.
int __open_2(const char* name, int flags) {
    if (ShouldFailOpen(AT_FDCWD, name, flags, "__open_2")) return Fail<int>();
    PASS_ON("__open_2", int (*)(const char*, int), name, flags);
}

int __open64_2(const char* name, int flags) {
    if (ShouldFailOpen(AT_FDCWD, name, flags, "__open64_2")) return Fail<int>();
    PASS_ON("__open64_2", int (*)(const char*, int), name, flags);
}

int __openat_2(int folder, const char* name, int flags) {
    if (ShouldFailOpen(folder, name, flags, "__openat_2")) return Fail<int>();
    PASS_ON("__openat_2", int (*)(int, const char*, int), folder, name, flags);
}

int __openat64_2(int folder, const char* name, int flags) {
    if (ShouldFailOpen(folder, name, flags, "__openat64_2")) return Fail<int>();
    PASS_ON("__openat64_2", int (*)(int, const char*, int), folder, name, flags);
}

int fstat(int fd, struct stat* info) {
    if (ShouldFailDescriptor(Fstat, fd, "fstat")) return Fail<int>();
    PASS_ON("fstat", int (*)(int, struct stat*), fd, info);
}

int fstat64(int fd, struct stat64* info) {
    if (ShouldFailDescriptor(Fstat, fd, "fstat64")) return Fail<int>();
    PASS_ON("fstat64", int (*)(int, struct stat64*), fd, info);
}

// What programs built against a C library before 2.33 call for fstat.
int __fxstat(int version, int fd, struct stat* info) {
    if (ShouldFailDescriptor(Fstat, fd, "__fxstat")) return Fail<int>();
    PASS_ON("__fxstat", int (*)(int, int, struct stat*), version, fd, info);
}

int __fxstat64(int version, int fd, struct stat64* info) {
    if (ShouldFailDescriptor(Fstat, fd, "__fxstat64")) return Fail<int>();
    PASS_ON("__fxstat64", int (*)(int, int, struct stat64*), version, fd, info);
}

// fstatat of the descriptor itself (AT_EMPTY_PATH with an empty name), as
// the C library makes fstat, else of a name.
bool ShouldFailStatAt(int folder, const char* name, int flags, const char* callName) {
    if ((flags & AT_EMPTY_PATH) != 0 && name != nullptr && name[0] == '\0')
        return ShouldFailDescriptor(Fstat, folder, callName);
    return ShouldFailName(Fstat, folder, name, callName);
}

int fstatat(int folder, const char* name, struct stat* info, int flags) {
    if (ShouldFailStatAt(folder, name, flags, "fstatat")) return Fail<int>();
    PASS_ON("fstatat", int (*)(int, const char*, struct stat*, int), folder, name, info, flags);
}

int fstatat64(int folder, const char* name, struct stat64* info, int flags) {
    if (ShouldFailStatAt(folder, name, flags, "fstatat64")) return Fail<int>();
    PASS_ON("fstatat64", int (*)(int, const char*, struct stat64*, int), folder, name, info, flags);
}

int syncfs(int fd) {
    if (ShouldFailDescriptor(Syncfs, fd, "syncfs")) return Fail<int>();
    PASS_ON("syncfs", int (*)(int), fd);
}

int unlink(const char* name) {
    if (ShouldFailName(Unlink, AT_FDCWD, name, "unlink")) return Fail<int>();
    PASS_ON("unlink", int (*)(const char*), name);
}

int unlinkat(int folder, const char* name, int flags) {
    if (ShouldFailName(Unlink, folder, name, "unlinkat")) return Fail<int>();
    PASS_ON("unlinkat", int (*)(int, const char*, int), folder, name, flags);
}

int ftruncate(int fd, off_t length) {
    if (ShouldFailDescriptor(Ftruncate, fd, "ftruncate")) return Fail<int>();
    PASS_ON("ftruncate", int (*)(int, off_t), fd, length);
}

int ftruncate64(int fd, off64_t length) {
    if (ShouldFailDescriptor(Ftruncate, fd, "ftruncate64")) return Fail<int>();
    PASS_ON("ftruncate64", int (*)(int, off64_t), fd, length);
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    if (ShouldFailName(Link, fromFolder, from, "linkat")) return Fail<int>();
    PASS_ON("linkat", int (*)(int, const char*, int, const char*, int), fromFolder, from, toFolder,
            to, flags);
}

int flock(int fd, int operation) {
    if (ShouldFailDescriptor(Flock, fd, "flock")) return Fail<int>();
    PASS_ON("flock", int (*)(int, int), fd, operation);
}

}  // extern "C"
