// Files on POSIX, in the calls POSIX and the BSDs share: opening inputs,
// reads, mapped windows of inputs, gathered writes, sizes and aligned
// buffers.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "names/names.h"
#include "platform/file_layer.h"
#include "platform/internal/posix_descriptor.h"
#include "platform/internal/system_calls.h"

bool FileExists(const std::string& name) {
    struct stat info {};
    if (stat(name.c_str(), &info) != 0) return false;
    if (!S_ISDIR(info.st_mode)) return true;
    errno = EISDIR;  // the reason RequireExisting tells
    return false;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat first {
    }, second{};
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
           SameInode(first, second);
}

bool RemoveFile(const std::string& name) {
    return unlink(name.c_str()) == 0;
}

int LastSystemError() {
    return errno;
}

bool File::Close() {
    if (!IsOpen()) return true;
    // The descriptor is gone after close whatever it reports, EINTR included.
    return close(static_cast<int>(std::exchange(handle_, Invalid))) == 0;
}

InputFile OpenInput(const std::string& name) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer.
    File file = Wrap(open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file.IsOpen()) ThrowSystemFailure(FailureKind::CannotOpen, name);
    struct stat info {};
    if (fstat(Fd(file), &info) != 0) ThrowSystemFailure(FailureKind::CannotOpen, name);
    std::int64_t size = info.st_size;
    if (S_ISBLK(info.st_mode)) {
        const off_t end = lseek(Fd(file), 0, SEEK_END);
        if (end < 0 || lseek(Fd(file), 0, SEEK_SET) != 0)
            ThrowSystemFailure(FailureKind::CannotOpen, name);
        size = end;
    } else if (S_ISDIR(info.st_mode)) {
        throw Failure{FailureKind::CannotOpen, name, EISDIR};
    } else if (!S_ISREG(info.st_mode)) {
        // A socket is never opened: open refuses it.
        ThrowWithoutSize(name, S_ISCHR(info.st_mode)    ? "a character device"
                               : S_ISFIFO(info.st_mode) ? "a FIFO"
                                                        : "no regular file");
    }
    if (size == 0) RequireEmptyWhenRead(file, name);
    const int flags = fcntl(Fd(file), F_GETFL);
    if (flags < 0 || fcntl(Fd(file), F_SETFL, flags & ~O_NONBLOCK) != 0)
        ThrowSystemFailure(FailureKind::CannotOpen, name);
    return InputFile{std::move(file), name, size, S_ISREG(info.st_mode)};
}

bool SeekTo(const File& file, std::int64_t offset) {
    return lseek(Fd(file), offset, SEEK_SET) == offset;
}

namespace {

// The watches over mapped inputs: the window each maps now, which the
// SIGBUS handler reaches, and what tells the input's failure.
struct InputWatch {
    std::atomic<std::uintptr_t> Start{0};
    std::atomic<std::size_t> Length{0};  // 0: no window
    std::atomic<bool> Faulted{false};
    bool Taken = false;
    // Ended, its input found cut: kept for CutInputFailure.
    bool Cut = false;
    int CutError = 0;
    int Fd = -1;
    std::int64_t Size = 0;
    std::string Name;
};
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free &&
              std::atomic<std::size_t>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

// zv2tovrik reads two inputs at once.
InputWatch watches[4];
std::uintptr_t pageSize = 0;
struct sigaction formerBusAction {};

// A fault on a mapped window: the page faulted and those after it in the
// window become zeros, and the fault is noted. Any other fault is left to
// what handled SIGBUS before.
void OnBusError(int signal, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (InputWatch& watch : watches) {
        const std::uintptr_t start = watch.Start.load();
        const std::size_t length = watch.Length.load();
        // Only a fault made by the system is one on a window, not a
        // SIGBUS another process sent.
        if (info->si_code <= 0 || length == 0 || address - start >= length) continue;
        const std::uintptr_t page = address / pageSize * pageSize;
        const int savedErrno = errno;
        const void* zeros = mmap(reinterpret_cast<void*>(page), start + length - page, PROT_READ,
                                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        errno = savedErrno;
        if (zeros == MAP_FAILED) break;
        watch.Faulted.store(true);
        return;
    }
    if ((formerBusAction.sa_flags & SA_SIGINFO) != 0) {
        formerBusAction.sa_sigaction(signal, info, context);
        return;
    }
    if (formerBusAction.sa_handler != SIG_DFL && formerBusAction.sa_handler != SIG_IGN) {
        formerBusAction.sa_handler(signal);
        return;
    }
    // The default: the program ends by the signal once the handler returns.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(SIGBUS, &fallback, nullptr);
    raise(SIGBUS);
}

void UnmapWindow(InputWatch& watch) {
    const std::size_t length = watch.Length.exchange(0);
    if (length != 0) munmap(reinterpret_cast<void*>(watch.Start.load()), length);
}

// True when watch's file is shorter now than its size.
bool Shorter(const InputWatch& watch) {
    struct stat info {};
    return fstat(watch.Fd, &info) == 0 && info.st_size < watch.Size;
}

// The read failure of watch's input: no system error when it is shorter
// than its size now (as a read path finds it), else what a failing device
// gives.
Failure CutFailure(const InputWatch& watch) {
    return Failure{FailureKind::ReadFailed, watch.Name, Shorter(watch) ? 0 : EIO};
}

// True when a fault on the window was noted, or the file is shorter than
// its size: the part of its last page past its new end reads as zeros
// without a fault.
bool IsCut(const InputWatch& watch) {
    return watch.Faulted.load() || Shorter(watch);
}

// True when every page of the length bytes mapped at window is in memory.
bool InMemory(void* window, std::size_t length) {
    const std::size_t pages = (length + pageSize - 1) / pageSize;
    std::unique_ptr<unsigned char[]> resident(new (std::nothrow) unsigned char[pages]);
    if (!resident || mincore(window, length, resident.get()) != 0) return false;
    return std::all_of(resident.get(), resident.get() + pages,
                       [](unsigned char page) { return (page & 1) != 0; });
}

}  // namespace

int WatchInput(const File& file, const std::string& name, std::int64_t size) {
    if (pageSize == 0) {
        const long page = sysconf(_SC_PAGESIZE);
        if (page <= 0) return -1;
        pageSize = static_cast<std::uintptr_t>(page);
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        if (sigaction(SIGBUS, &action, &formerBusAction) != 0) {
            pageSize = 0;
            return -1;
        }
    }
    for (int i = 0; i < static_cast<int>(std::size(watches)); ++i) {
        InputWatch& watch = watches[i];
        if (watch.Taken) continue;
        watch.Taken = true;
        watch.Faulted.store(false);
        watch.Fd = Fd(file);
        watch.Size = size;
        watch.Name = name;
        return i;
    }
    return -1;
}

std::size_t PageSize() {
    return static_cast<std::size_t>(pageSize);
}

const std::uint8_t* MapWindow(int index, const File& file, std::int64_t offset,
                              std::size_t length) {
    InputWatch& watch = watches[index];
    UnmapWindow(watch);
    void* const window =
        mmap(nullptr, length, PROT_READ, MAP_PRIVATE, Fd(file), static_cast<off_t>(offset));
    if (window == MAP_FAILED) return nullptr;
    // A file whose start is not in memory is read: the reads' read-ahead
    // keeps the device busy while the program works, where the faults of a
    // mapping wait for each piece in turn.
    if (offset == 0 && !InMemory(window, length)) {
        munmap(window, length);
        return nullptr;
    }
    watch.Start.store(reinterpret_cast<std::uintptr_t>(window));
    watch.Length.store((length + pageSize - 1) / pageSize * pageSize);
    return static_cast<const std::uint8_t*>(window);
}

void ThrowIfCut(int index) {
    const InputWatch& watch = watches[index];
    if (IsCut(watch)) throw CutFailure(watch);
}

void EndWatch(int index, bool noteCut) {
    InputWatch& watch = watches[index];
    UnmapWindow(watch);
    if (noteCut && IsCut(watch)) {
        watch.CutError = CutFailure(watch).SystemError;
        watch.Cut = true;
        return;
    }
    watch.Taken = false;
    watch.Name.clear();
}

std::optional<Failure> CutInputFailure() {
    for (const InputWatch& watch : watches)
        if (watch.Cut) return Failure{FailureKind::ReadFailed, watch.Name, watch.CutError};
    return std::nullopt;
}

std::int64_t ReadSome(const File& file, void* buffer, std::size_t count) {
    for (;;) {
        const ssize_t got = read(Fd(file), buffer, count);
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

std::int64_t ReadAt(const File& file, void* buffer, std::size_t count, std::int64_t offset) {
    for (;;) {
        const ssize_t got = pread(Fd(file), buffer, count, offset);
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

bool WriteGathered(const File& file, std::int64_t offset, std::span<const ConstBuffer> pieces) {
    static_assert(sizeof(ConstBuffer) == sizeof(iovec));
    std::size_t first = 0;
    std::size_t skip = 0;  // bytes of pieces[first] already written
    iovec vector[IOV_MAX];
    while (first < pieces.size()) {
        const std::size_t count = std::min<std::size_t>(pieces.size() - first, IOV_MAX);
        for (std::size_t i = 0; i < count; ++i)
            vector[i] = {const_cast<void*>(pieces[first + i].Data), pieces[first + i].Size};
        vector[0].iov_base = static_cast<char*>(vector[0].iov_base) + skip;
        vector[0].iov_len -= skip;
        const ssize_t written = offset == AtPosition
                                    ? writev(Fd(file), vector, static_cast<int>(count))
                                    : pwritev(Fd(file), vector, static_cast<int>(count), offset);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        if (offset != AtPosition) offset += written;
        // Step over what was stored; a partial write goes on inside a piece.
        auto rest = static_cast<std::size_t>(written);
        while (first < pieces.size() && rest >= pieces[first].Size - skip) {
            rest -= pieces[first].Size - skip;
            skip = 0;
            ++first;
        }
        skip += rest;
    }
    return true;
}

namespace {

// fsync, where the error it reports says that this kind of file takes none
// (EINVAL, ENOTSUP, EROFS: a FIFO, a socket, a character device, a pipe, a
// folder on some file systems) counted a success. A regular file and a block
// device have no such excuse.
bool SyncDescriptor(int fd) {
    if (fsync(fd) == 0) return true;
    const int error = errno;
    struct stat info {};
    const bool takesNone = (error == EINVAL || error == ENOTSUP || error == EROFS) &&
                           fstat(fd, &info) == 0 && !S_ISREG(info.st_mode) &&
                           !S_ISBLK(info.st_mode);
    errno = error;
    return takesNone;
}

}  // namespace

bool SyncFile(const File& file) {
    return SyncDescriptor(Fd(file));
}

bool SyncFolderOf(const std::string& name, const File& onIt) {
    const std::string folder = FolderPart(name, "/");
    const File opened =
        Wrap(open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (opened.IsOpen()) return SyncDescriptor(Fd(opened));
    if (errno != EACCES) return false;
        // A folder the caller may write and search but not read (mode 0333)
        // cannot be opened to be synced: the new name is put on disk by syncing
        // the file system of the file in it instead, which costs more but only
        // in such a folder, and reports its failure as a sync does.
#if ZOLVANE_HAVE_SYNCFS
    return syncfs(Fd(onIt)) == 0;
#else
    // POSIX has no sync of one file system: every one is synced, and no
    // failure is told.
    static_cast<void>(onIt);
    sync();
    return true;
#endif
}

std::int64_t SizeOf(const File& file) {
    struct stat info {};
    return fstat(Fd(file), &info) == 0 ? info.st_size : -1;
}

File CreateNewFile(const std::string& name) {
    File file = Wrap(open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!file.IsOpen())
        ThrowSystemFailure(errno == EEXIST ? FailureKind::TargetExists : FailureKind::CannotCreate,
                           name);
    return file;
}

void ConfirmWritten(const File& file, const std::string& name) {
    // Closing a second descriptor of the file reports its errors; the lock
    // stays with the first.
    const int second = fcntl(Fd(file), F_DUPFD_CLOEXEC, 0);
    if (second < 0 || close(second) != 0) ThrowSystemFailure(FailureKind::WriteFailed, name);
}

void AlignedFree::operator()(std::uint8_t* bytes) const {
    std::free(bytes);
}

AlignedBytes AllocateAligned(std::size_t size) {
    void* bytes = nullptr;
    if (posix_memalign(&bytes, BufferAlignment, size) != 0) throw std::bad_alloc();
    return AlignedBytes(static_cast<std::uint8_t*>(bytes));
}
