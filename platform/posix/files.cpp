// Files on POSIX, in the calls POSIX and the BSDs share: opening inputs,
// reads, gathered writes, sizes and aligned buffers.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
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
    // F_GETFL and F_SETFL fail only on a descriptor that is not open.
    const int flags = fcntl(Fd(file), F_GETFL);
    // GCOVR_EXCL_START
    if (flags < 0 || fcntl(Fd(file), F_SETFL, flags & ~O_NONBLOCK) != 0)
        ThrowSystemFailure(FailureKind::CannotOpen, name);
    // GCOVR_EXCL_STOP
    return InputFile{std::move(file), name, size};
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
    // A folder the caller may write and search but not read (mode 0333)
    // cannot be opened to be synced: the new name is put on disk by syncing
    // the file system of the file in it instead, which costs more but only in
    // such a folder, and reports its failure as a sync does.
    if (errno != EACCES) return false;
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

void ZeroedFree::operator()(std::uint8_t*) const {
    munmap(Start, Size);
}

ZeroedBytes AllocateZeroed(std::size_t size) {
    // Huge pages lie on boundaries of their size: the mapping is made one
    // longer and the memory starts on the first boundary in it.
    constexpr std::size_t HugePage = 2 << 20;
    const std::size_t length = size + HugePage;
    void* const start =
        mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (start == MAP_FAILED) throw std::bad_alloc();
    const auto at = (reinterpret_cast<std::uintptr_t>(start) + HugePage - 1) / HugePage * HugePage;
#if defined(MADV_HUGEPAGE)
    madvise(reinterpret_cast<void*>(at), size, MADV_HUGEPAGE);  // a hint: it may be refused
#endif
    return ZeroedBytes(reinterpret_cast<std::uint8_t*>(at), ZeroedFree{start, length});
}
