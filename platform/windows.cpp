// Windows side of the platform layer, through the 8-bit ("A") functions, so
// that every name passes in the ANSI code page unconverted, the same way in
// every call. Inputs are opened with others allowed to read only, and the
// temporary image is held unshared.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/file_layer.h"
#include "platform/process.h"
#include "platform/publishing.h"

namespace {

HANDLE Handle(const File& file) {
    return reinterpret_cast<HANDLE>(file.Handle());
}

File Wrap(HANDLE handle) {
    if (handle == INVALID_HANDLE_VALUE) return File();
    return File(reinterpret_cast<std::intptr_t>(handle));
}

bool HasWildcard(const std::string& name) {
    return name.find_first_of("*?") != std::string::npos;
}

// The volume and file index of name. Opened for no data access, so that no
// share mode of another handle stands in the way.
bool FileIdentity(const std::string& name, BY_HANDLE_FILE_INFORMATION& info) {
    const HANDLE file =
        CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool known = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    return known;
}

OVERLAPPED At(std::int64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    return at;
}

constexpr std::size_t MaxTransfer = 1u << 30;

bool WriteAll(HANDLE file, const std::uint8_t* bytes, std::size_t count, std::int64_t offset) {
    while (count > 0) {
        const auto ask = static_cast<DWORD>(std::min(count, MaxTransfer));
        OVERLAPPED at = At(offset);
        DWORD written = 0;
        if (WriteFile(file, bytes, ask, &written, offset == AtPosition ? nullptr : &at) == 0 ||
            written == 0)
            return false;
        bytes += written;
        count -= written;
        if (offset != AtPosition) offset += written;
    }
    return true;
}

}  // namespace

LeadByteTable SystemLeadBytes() {
    LeadByteTable lead{};
    CPINFO info{};
    if (GetCPInfo(CP_ACP, &info) == 0 || info.MaxCharSize < 2) return lead;
    // Pairs of first and last byte of each range, ended by a pair of zeros.
    for (int i = 0; i + 1 < MAX_LEADBYTES && info.LeadByte[i] != 0; i += 2)
        for (unsigned b = info.LeadByte[i]; b <= info.LeadByte[i + 1]; ++b) lead[b] = true;
    return lead;
}

std::optional<std::string> RawCommandLine() {
    return std::string(GetCommandLineA());
}

void PrepareProcess() {}

bool FileExists(const std::string& name) {
    // A name is never a search pattern here.
    if (HasWildcard(name)) return false;
    const DWORD attributes = GetFileAttributesA(name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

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

std::string SystemErrorText(int error) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string line = length > 0 && text != nullptr ? std::string(text, length)
                                                     : "Error " + std::to_string(error);
    LocalFree(text);
    // One line as strerror gives it: no line end, no closing period.
    while (!line.empty() &&
           (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' || line.back() == '.'))
        line.pop_back();
    return line;
}

bool File::Close() {
    if (!IsOpen()) return true;
    return CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, Invalid))) != 0;
}

InputFile OpenInput(const std::string& name) {
    if (HasWildcard(name)) throw Failure{FailureKind::CannotOpen, name, ERROR_INVALID_NAME};
    File file = Wrap(CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsOpen()) ThrowSystemFailure(FailureKind::CannotOpen, name);
    // Pipes and character devices (CON, NUL, COM1) have no size to read to.
    if (GetFileType(Handle(file)) != FILE_TYPE_DISK) throw Failure{FailureKind::CannotOpen, name};
    const std::int64_t size = SizeOf(file);
    if (size < 0) ThrowSystemFailure(FailureKind::CannotOpen, name);
    if (size == 0 && !EmptyWhenRead(file)) throw Failure{FailureKind::CannotOpen, name};
    return InputFile{std::move(file), name, size};
}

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
    if (ReadFile(Handle(file), buffer, ask, &got, &at) == 0)
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return got;
}

bool WriteGathered(const File& file, std::int64_t offset, std::span<const ConstBuffer> pieces) {
    for (const ConstBuffer& piece : pieces) {
        if (!WriteAll(Handle(file), static_cast<const std::uint8_t*>(piece.Data), piece.Size,
                      offset))
            return false;
        if (offset != AtPosition) offset += static_cast<std::int64_t>(piece.Size);
    }
    return true;
}

bool SyncFile(const File& file) {
    return FlushFileBuffers(Handle(file)) != 0;
}

std::int64_t SizeOf(const File& file) {
    LARGE_INTEGER size{};
    return GetFileSizeEx(Handle(file), &size) != 0 ? size.QuadPart : -1;
}

File CreateNewFile(const std::string& name) {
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
    _aligned_free(bytes);
}

AlignedBytes AllocateAligned(std::size_t size) {
    void* bytes = _aligned_malloc(size, BufferAlignment);
    if (bytes == nullptr) throw std::bad_alloc();
    return AlignedBytes(static_cast<std::uint8_t*>(bytes));
}

namespace {

// One attempt at the name: true when file is the file this run may write,
// false when someone holds the file open meanwhile. Throws CannotCreate.
bool TakeHeldFile(const std::string& name, File& file) {
    const auto refuse = [&](DWORD error = GetLastError()) {
        throw Failure{FailureKind::CannotCreate, name, static_cast<int>(error)};
    };
    // The name's own entry, opened unshared: a file that anyone holds open,
    // another run or the input among them, makes this fail and is left as it
    // is. A link is opened itself, not the file it leads to. Deleting alone
    // is shared, so that this run can move its file while it still holds it.
    File existing = Wrap(
        CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!existing.IsOpen()) {
        const DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION) return false;
        if (error != ERROR_FILE_NOT_FOUND) refuse(error);
    } else {
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileInformationByHandle(Handle(existing), &info) == 0) refuse();
        const bool sharedData =
            (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || info.nNumberOfLinks > 1;
        if (!sharedData) {
            // A file of its own is emptied in place: CREATE_ALWAYS would
            // refuse an existing hidden or system file.
            if (SetEndOfFile(Handle(existing)) == 0) refuse();
            file = std::move(existing);
            return true;
        }
        // Emptying a link or one name of a hard-linked file would write
        // through into another file: the name goes, and a new file takes it.
        existing.Close();
        if (DeleteFileA(name.c_str()) == 0) refuse();
    }
    // A name that appeared meanwhile is not taken over.
    file = Wrap(CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsOpen()) {
        const DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION) return false;
        refuse(error);
    }
    return true;
}

}  // namespace

File CreateHeldFile(const std::string& name) {
    if (HasWildcard(name)) throw Failure{FailureKind::CannotCreate, name, ERROR_INVALID_NAME};
    // A file held open elsewhere is tried again, for at most 60 seconds.
    const ULONGLONG start = GetTickCount64();
    DWORD pause = 1;
    for (;;) {
        File file;
        if (TakeHeldFile(name, file)) return file;
        if (GetTickCount64() - start >= 60'000)
            throw Failure{FailureKind::HeldElsewhere, name, ERROR_SHARING_VIOLATION};
        Sleep(pause);
        pause = std::min<DWORD>(pause * 2, 100);
    }
}

void MoveHeldFile(File held, const std::string& from, const std::string& to) {
    // Moved while still held, so that no other run can take the file over
    // between its release and the move. The system's copying move would
    // leave a partial target behind on failure, so a move onto another volume
    // is our own copy.
    if (MoveFileExA(from.c_str(), to.c_str(), 0) != 0) return;
    const DWORD error = GetLastError();
    // A folder in the way is reported as existing too.
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        throw Failure{FailureKind::TargetExists, to, static_cast<int>(error)};
    if (error != ERROR_NOT_SAME_DEVICE)
        throw Failure{FailureKind::CannotMove, to, static_cast<int>(error)};
    CopyHeldFile(held, to);
    RemoveFile(from);
}

namespace {

// The temporary file the console handler removes. The handler runs on a
// thread of its own while the program goes on, so the temporary file is
// opened shared for deletion.
char interruptedRemoves[MAX_PATH * 4] = {};

BOOL WINAPI RemoveAndEnd(DWORD) {
    if (interruptedRemoves[0] != '\0') DeleteFileA(interruptedRemoves);
    // Not handled: the system's own handler ends the program as it would have.
    return FALSE;
}

// A destination that opens as no file on disk (a device, a pipe): written
// directly.
bool WrittenDirectly(const File& file) {
    return GetFileType(Handle(file)) != FILE_TYPE_DISK;
}

// The full name of the file an open handle reaches, a link followed.
std::string FinalName(const File& file) {
    std::string name(32768, '\0');
    const DWORD length =
        GetFinalPathNameByHandleA(Handle(file), name.data(), static_cast<DWORD>(name.size()), 0);
    if (length == 0 || length >= name.size()) return "";
    name.resize(length);
    return name;
}

}  // namespace

Replacement CreateReplacement(const std::string& destination, const std::string& temporaryPrefix) {
    const auto refuse = [&](DWORD error = GetLastError()) {
        throw Failure{FailureKind::CannotCreate, destination, static_cast<int>(error)};
    };
    // An empty name names nothing, and no system call is asked.
    if (destination.empty()) throw Failure{FailureKind::CannotCreate, destination};
    if (HasWildcard(destination)) refuse(ERROR_INVALID_NAME);
    Replacement replacement;
    replacement.Name = destination;
    // The device names (NUL, CON, COM1, ...) and \\.\ names open devices.
    if (IsWindowsDeviceName(destination) || destination.starts_with("\\\\.\\")) {
        replacement.Direct = true;
        replacement.Handle =
            Wrap(CreateFileA(destination.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!replacement.Handle.IsOpen()) refuse();
        return replacement;
    }
    replacement.Target = destination;
    const DWORD attributes = GetFileAttributesA(destination.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) refuse(ERROR_ACCESS_DENIED);
        // Refused as opening it for writing would refuse it; a link is
        // followed to its file.
        File existing = Wrap(CreateFileA(destination.c_str(), GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!existing.IsOpen()) refuse();
        if (WrittenDirectly(existing)) {
            replacement.Direct = true;
            replacement.Target.clear();
            replacement.Handle = std::move(existing);
            return replacement;
        }
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileInformationByHandle(Handle(existing), &info) == 0) refuse();
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) refuse(ERROR_ACCESS_DENIED);
        // The link stays; the file it leads to is replaced, in its folder.
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            replacement.Target = FinalName(existing);
            if (replacement.Target.empty()) refuse();
        }
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = TemporaryName(replacement.Target, temporaryPrefix,
                                               GetCurrentProcessId(), attempt, "\\/:");
        if (name.size() >= sizeof interruptedRemoves) refuse(ERROR_FILENAME_EXCED_RANGE);
        replacement.Handle = Wrap(CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE,
                                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (replacement.Handle.IsOpen()) {
            replacement.Temporary = name;
            RemoveOnInterrupt(name);
            return replacement;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) refuse();
    }
    refuse(ERROR_FILE_EXISTS);
    return replacement;
}

bool RenameOver(const std::string& from, const std::string& to) {
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

void RemoveOnInterrupt(const std::string& name) {
    static bool installed = false;
    const std::size_t length = std::min(name.size(), sizeof interruptedRemoves - 1);
    std::memcpy(interruptedRemoves, name.c_str(), length);
    interruptedRemoves[length] = '\0';
    if (installed || name.empty()) return;
    installed = SetConsoleCtrlHandler(RemoveAndEnd, TRUE) != 0;
}
