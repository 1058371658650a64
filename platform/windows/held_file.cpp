// The held file on Windows: a handle that shares nothing but deletion, moved
// while it is still held.
#include <windows.h>

#include <algorithm>
#include <string>
#include <utility>

#include "platform/internal/system_calls.h"
#include "platform/internal/windows_handle.h"
#include "platform/publishing.h"

namespace {

// One attempt at the name: true when file is the file this run may write,
// false when someone holds the file open meanwhile or another run made the
// name between two calls of this one. Throws CannotCreate.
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
        // A symbolic link of the Unix side, as Wine shows it: opened as the
        // file it leads to, which removing the name would remove too. Refused,
        // with nothing touched.
        const bool reparsePoint = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if (!reparsePoint && LeadsElsewhere(existing, name)) refuse(ERROR_CANT_RESOLVE_FILENAME);
        const bool sharedData = reparsePoint || info.nNumberOfLinks > 1;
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
        if (DeleteFileA(name.c_str()) == 0) {
            // Another run removed it first, or holds what took its place.
            const DWORD error = GetLastError();
            if (error == ERROR_SHARING_VIOLATION) return false;
            if (error != ERROR_FILE_NOT_FOUND) refuse(error);
        }
    }
    // A name that appeared meanwhile is not taken over: another run made it,
    // and holds it until it is done.
    file = Wrap(CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsOpen()) {
        const DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_FILE_EXISTS ||
            error == ERROR_ALREADY_EXISTS)
            return false;
        refuse(error);
    }
    return true;
}

}  // namespace

File CreateHeldFile(const std::string& name) {
    if (HasWildcard(name)) throw Failure{FailureKind::CannotCreate, name, ERROR_INVALID_NAME};
    // A file held open elsewhere is tried again, for at most the wait's bound.
    const ULONGLONG start = GetTickCount64();
    DWORD pause = 1;
    for (;;) {
        File file;
        if (TakeHeldFile(name, file)) return file;
        if (GetTickCount64() - start >= HeldFileWaitSeconds * 1000ULL)
            throw Failure{FailureKind::HeldElsewhere, name, ERROR_SHARING_VIOLATION};
        Sleep(pause);
        pause = std::min<DWORD>(pause * 2, 100);
    }
}

namespace {

// A move that never replaces, refused: TargetExists or CannotMove naming to.
[[noreturn]] void ThrowMoveRefused(const std::string& to, DWORD error) {
    // A folder in the way is reported as existing too.
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        throw Failure{FailureKind::TargetExists, to, static_cast<int>(error)};
    throw Failure{FailureKind::CannotMove, to, static_cast<int>(error)};
}

}  // namespace

void NameCopy(const File&, const std::string& temporary, const std::string& to) {
    // The copy, held open with deletion shared, is moved without replacing
    // anything; the move returns once it is on disk.
    if (MoveFileExA(temporary.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) == 0)
        ThrowMoveRefused(to, GetLastError());
}

void MoveHeldFile(File held, const std::string& from, const std::string& to,
                  const std::string& temporaryPrefix) {
    // Moved while still held, so that no other run can take the file over
    // between its release and the move. The system's copying move would
    // copy into the target's name in place, where a failure or Ctrl-C leaves
    // part of the image, so a move onto another volume is our own copy into
    // a temporary file beside the target, flushed and then moved.
    // The data reach the storage device before a name gives them out, and
    // the move returns once it is on disk.
    if (!SyncFile(held)) ThrowSystemFailure(FailureKind::WriteFailed, from);
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0) return;
    const DWORD error = GetLastError();
    if (error != ERROR_NOT_SAME_DEVICE) ThrowMoveRefused(to, error);
    // A name taken already is refused before the copy, not after it.
    if (GetFileAttributesA(to.c_str()) != INVALID_FILE_ATTRIBUTES)
        ThrowMoveRefused(to, ERROR_FILE_EXISTS);
    CopyHeldFile(held, to, temporaryPrefix);
    RemoveFile(from);
}
