// Windows side of the platform layer, through the 8-bit ("A") functions, so
// that names pass in the ANSI code page unconverted. The input is opened with
// others allowed to read only, and the temporary image is held unshared.
#include "platform.h"

#include <windows.h>

#include <algorithm>

namespace {

HANDLE Handle(NativeFile file) { return reinterpret_cast<HANDLE>(file.handle); }

NativeFile Wrap(HANDLE handle) {
    if (handle == INVALID_HANDLE_VALUE) return NativeFile{};
    return NativeFile{reinterpret_cast<std::intptr_t>(handle)};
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

std::optional<std::string> RawCommandLine() { return std::string(GetCommandLineA()); }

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

NativeFile OpenForReading(const std::string& name) {
    if (HasWildcard(name)) return NativeFile{};
    return Wrap(CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
}

NativeFile CreateForReadWrite(const std::string& name) {
    if (HasWildcard(name)) return NativeFile{};
    // The name's own entry, opened unshared: a file that anyone holds open,
    // the input among them, makes this fail and is left as it is. A link is
    // opened itself, not the file it leads to.
    const HANDLE existing =
        CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (existing == INVALID_HANDLE_VALUE) {
        if (GetLastError() != ERROR_FILE_NOT_FOUND) return NativeFile{};
    } else {
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileInformationByHandle(existing, &info) == 0) {
            CloseHandle(existing);
            return NativeFile{};
        }
        const bool sharedData =
            (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || info.nNumberOfLinks > 1;
        if (!sharedData) {
            // A file of its own is emptied in place: CREATE_ALWAYS would
            // refuse an existing hidden or system file.
            if (SetEndOfFile(existing) == 0) {  // the position is 0 after opening
                CloseHandle(existing);
                return NativeFile{};
            }
            return Wrap(existing);
        }
        // Emptying a link or one name of a hard-linked file would write
        // through into another file: the name goes, and a new file takes it.
        CloseHandle(existing);
        if (DeleteFileA(name.c_str()) == 0) return NativeFile{};
    }
    // A name that appeared meanwhile is not taken over.
    return Wrap(CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::int64_t FileSize(NativeFile file) {
    LARGE_INTEGER size{};
    if (GetFileSizeEx(Handle(file), &size) == 0) return -1;
    return size.QuadPart;
}

std::int64_t ReadSome(NativeFile file, void* buffer, std::size_t count) {
    const auto ask = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
    DWORD got = 0;
    if (ReadFile(Handle(file), buffer, ask, &got, nullptr) == 0) return -1;
    return got;
}

bool WriteAt(NativeFile file, const void* data, std::size_t count, std::int64_t offset) {
    // A positioned write moves the file pointer of a synchronous handle; put
    // it back, so that reads go on where they were.
    LARGE_INTEGER current{};
    const LARGE_INTEGER zero{};
    if (SetFilePointerEx(Handle(file), zero, &current, FILE_CURRENT) == 0) return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    bool stored = true;
    while (count > 0) {
        const auto ask = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
        DWORD written = 0;
        if (WriteFile(Handle(file), bytes, ask, &written, &at) == 0 || written == 0) {
            stored = false;
            break;
        }
        bytes += written;
        count -= written;
        offset += written;
    }
    const bool restored = SetFilePointerEx(Handle(file), current, nullptr, FILE_BEGIN) != 0;
    return stored && restored;
}

bool CloseFile(NativeFile file) { return CloseHandle(Handle(file)) != 0; }

MoveOutcome MoveWithoutReplacing(const std::string& from, const std::string& to) {
    // Without MOVEFILE_REPLACE_EXISTING the move never replaces anything;
    // onto another volume it copies and then removes the source.
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_COPY_ALLOWED) != 0)
        return MoveOutcome::Moved;
    const DWORD error = GetLastError();
    // A folder in the way is reported as existing too.
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        return MoveOutcome::TargetExists;
    return MoveOutcome::Failed;
}
