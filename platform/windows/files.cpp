// Files on Windows: opening inputs, with others allowed to read only, reads,
// gathered writes, sizes and aligned buffers.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>

#include "names/names.h"
#include "platform/file_layer.h"
#include "platform/internal/system_calls.h"
#include "platform/internal/windows_handle.h"

namespace {

// The volume and file index of name. Opened for no data access, so that no
// share mode of another handle stands in the way. A device is no file, and
// is never opened here: a named pipe would take the open for its client.
bool FileIdentity(const std::string& name, BY_HANDLE_FILE_INFORMATION& info) {
    if (OpensWindowsDevice(name)) return false;
    const HANDLE file =
        CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool known = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    return known;
}

// Splits a 64-bit offset into the two 32-bit halves that ReadFile and WriteFile take: 5 GiB,
// 0x140000000, becomes Offset 0x40000000 and OffsetHigh 1.
OVERLAPPED At(std::int64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    return at;
}

// The most asked of one system call. The calls take a 32-bit count, and an uncapped 4 GiB would be
// cut to 0 by the cast to DWORD.
constexpr std::size_t MaxTransfer = 1u << 30;

// Repeats until every byte is stored, so 2.5 GiB takes at least three calls. A count of 0 succeeds
// without any call.
bool WriteAll(HANDLE file, const std::uint8_t* bytes, std::size_t count, std::int64_t offset) {
    while (count > 0) {
        const auto ask = static_cast<DWORD>(std::min(count, MaxTransfer));
        OVERLAPPED at = At(offset);
        DWORD written = 0;
        // A call that succeeds but stores nothing counts as a failure, since the loop would
        // otherwise never end.
        if (WriteFile(file, bytes, ask, &written, offset == AtPosition ? nullptr : &at) == 0 ||
            written == 0)
            return false;
        bytes += written;
        count -= written;
        // AtPosition is -1 and must stay so: adding to it would turn the next round into a write
        // at a real offset. The system advances the file's own position itself.
        if (offset != AtPosition) offset += written;
    }
    return true;
}

}  // namespace

// Each false leaves its reason in the last error: set by hand for a wildcard or a folder, by
// GetFileAttributesA otherwise.
bool FileExists(const std::string& name) {
    // A name is never a search pattern here.
    if (HasWildcard(name)) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    const DWORD attributes = GetFileAttributesA(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return true;
    // As opening a directory for reading is refused.
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
}

// Two hard links to one file compare equal, and so do a link and its target. The index is unique
// only within a volume, hence the serial number. False also when either name can't be opened.
bool SameFile(const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION first{}, second{};
    return FileIdentity(a, first) && FileIdentity(b, second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

bool RemoveFile(const std::string& name) {
    return DeleteFileA(name.c_str()) != 0;
}

int LastSystemError() {
    return static_cast<int>(GetLastError());
}

bool File::Close() {
    if (!IsOpen()) return true;
    // The handle is marked closed before the system call, so a failed close is reported once and
    // never repeated on a stale handle.
    return CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, Invalid))) != 0;
}

InputFile OpenInput(const std::string& name) {
    if (HasWildcard(name)) throw Failure{FailureKind::CannotOpen, name, ERROR_INVALID_NAME};
    File file = Wrap(CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsOpen()) ThrowSystemFailure(FailureKind::CannotOpen, name);
    // Pipes and character devices (CON, NUL, COM1) have no size to read to.
    const DWORD type = GetFileType(Handle(file));
    if (type != FILE_TYPE_DISK)
        ThrowWithoutSize(name, type == FILE_TYPE_CHAR   ? "a character device"
                               : type == FILE_TYPE_PIPE ? "a pipe"
                                                        : "no file on a disk");
    const std::int64_t size = SizeOf(file);
    if (size < 0) ThrowSystemFailure(FailureKind::CannotOpen, name);
    if (size == 0) RequireEmptyWhenRead(file, name);
    return InputFile{std::move(file), name, size};
}

// One call yields at most MaxTransfer bytes, so a caller that wants more has to ask again.
std::int64_t ReadSome(const File& file, void* buffer, std::size_t count) {
    const auto ask = static_cast<DWORD>(std::min(count, MaxTransfer));
    DWORD got = 0;
    if (ReadFile(Handle(file), buffer, ask, &got, nullptr) == 0) return -1;
    return got;
}

std::int64_t ReadAt(const File& file, void* buffer, std::size_t count, std::int64_t offset) {
    const auto ask = static_cast<DWORD>(std::min(count, MaxTransfer));
    OVERLAPPED at = At(offset);
    DWORD got = 0;
    // With an offset given, reading at or past the end fails with ERROR_HANDLE_EOF instead of
    // succeeding with 0 bytes; it is turned into the 0 that ReadSome gives there.
    if (ReadFile(Handle(file), buffer, ask, &got, &at) == 0)
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return got;
}

bool WriteGathered(const File& file, std::int64_t offset, std::span<const ConstBuffer> pieces) {
    for (const ConstBuffer& piece : pieces) {
        if (!WriteAll(Handle(file), static_cast<const std::uint8_t*>(piece.Data), piece.Size,
                      offset))
            return false;
        // Each piece starts where the last one ended: from offset 100, pieces of 10 and 20 bytes
        // go to 100 and 110. WriteAll advances only its own copy of the offset.
        if (offset != AtPosition) offset += static_cast<std::int64_t>(piece.Size);
    }
    return true;
}

bool SyncFile(const File& file) {
    // A device or a pipe takes no flush: a pipe's would wait for its reader.
    if (GetFileType(Handle(file)) != FILE_TYPE_DISK) return true;
    // The flush needs a handle opened with write access.
    return FlushFileBuffers(Handle(file)) != 0;
}

bool SyncFolderOf(const std::string&, const File&) {
    // The moves are made with MOVEFILE_WRITE_THROUGH.
    return true;
}

std::int64_t SizeOf(const File& file) {
    LARGE_INTEGER size{};
    return GetFileSizeEx(Handle(file), &size) != 0 ? size.QuadPart : -1;
}

File CreateNewFile(const std::string& name) {
    // CREATE_NEW tests for the name and makes the file in one step, so an existing file is never
    // opened or emptied. With share mode 0 nobody else can open it until it is closed.
    File file = Wrap(CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsOpen()) {
        const DWORD error = GetLastError();
        const bool exists = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        throw Failure{exists ? FailureKind::TargetExists : FailureKind::CannotCreate, name,
                      static_cast<int>(error)};
    }
    return file;
}

// Closing reports nothing more before the move, which closes the file first.
void ConfirmWritten(const File&, const std::string&) {}

void AlignedFree::operator()(std::uint8_t* bytes) const {
    // Memory from _aligned_malloc must come back through this call; free or delete would corrupt
    // the heap.
    _aligned_free(bytes);
}

AlignedBytes AllocateAligned(std::size_t size) {
    void* bytes = _aligned_malloc(size, BufferAlignment);
    if (bytes == nullptr) throw std::bad_alloc();
    return AlignedBytes(static_cast<std::uint8_t*>(bytes));
}

void ZeroedFree::operator()(std::uint8_t*) const {
    VirtualFree(Start, 0, MEM_RELEASE);
}

ZeroedBytes AllocateZeroed(std::size_t size) {
    // Committed memory reads as zeros; its pages are taken as they are touched.
    void* const start = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (start == nullptr) throw std::bad_alloc();
    return ZeroedBytes(static_cast<std::uint8_t*>(start), ZeroedFree{start, size});
}
