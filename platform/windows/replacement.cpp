// The replaced destination on Windows, and the console handler that removes
// its temporary file.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "names/names.h"
#include "platform/internal/system_calls.h"
#include "platform/internal/windows_handle.h"
#include "platform/process.h"
#include "platform/publishing.h"

namespace {

// The temporary file the console handler removes. The handler runs on a
// thread of its own while the program goes on, so the temporary file is
// opened shared for deletion, and the name is read and changed only under
// the lock.
char interruptedRemoves[MAX_PATH * 4] = {};
SRWLOCK interruptedRemovesLock = SRWLOCK_INIT;

// The lock stays held once a handler has it: the program is ending, and
// neither a second event (each runs on a thread of its own) nor the program
// makes or names another temporary file meanwhile.
BOOL WINAPI RemoveAndEnd(DWORD) {
    AcquireSRWLockExclusive(&interruptedRemovesLock);
    if (interruptedRemoves[0] != '\0') DeleteFileA(interruptedRemoves);
    interruptedRemoves[0] = '\0';
    // Not handled: the system's own handler ends the program as it would have.
    return FALSE;
}

void InstallHandler() {
    static bool installed = false;
    if (!installed) installed = SetConsoleCtrlHandler(RemoveAndEnd, TRUE) != 0;
}

// A destination that opens as no file on disk (a device, a pipe): written
// directly.
bool WrittenDirectly(const File& file) {
    return GetFileType(Handle(file)) != FILE_TYPE_DISK;
}

}  // namespace

File Replacement::Open(const std::string& temporaryPrefix) {
    const std::string& destination = name_;
    const auto refuse = [&](DWORD error = GetLastError()) {
        throw Failure{FailureKind::CannotCreate, destination, static_cast<int>(error)};
    };
    // An empty name names nothing, and no system call is asked.
    if (destination.empty()) throw Failure{FailureKind::CannotCreate, destination};
    // Refused before anything is made, as the name itself would be.
    if (HasCharacterWindowsRefuses(destination, SystemLeadBytes())) refuse(ERROR_INVALID_NAME);
    // The device names (NUL, CON, COM1, ...) and \\.\ names open devices.
    if (OpensWindowsDevice(destination)) {
        File device =
            Wrap(CreateFileA(destination.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!device.IsOpen()) refuse();
        return device;
    }
    target_ = destination;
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
            target_.clear();
            return existing;
        }
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileInformationByHandle(Handle(existing), &info) == 0) refuse();
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) refuse(ERROR_ACCESS_DENIED);
        // The link stays; the file it leads to is replaced, in its folder.
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
            LeadsElsewhere(existing, destination)) {
            target_ = FinalName(existing);
            if (target_.empty()) refuse();
        }
    }
    return CreateTemporaryBeside(target_, temporaryPrefix, destination, temporary_);
}

File CreateTemporaryBeside(const std::string& target, const std::string& prefix,
                           const std::string& destination, std::string& name) {
    std::string tried;
    for (int attempt = 0; attempt < 100; ++attempt) {
        tried = TemporaryName(target, prefix, GetCurrentProcessId(), attempt, "\\/:");
        if (tried.size() >= sizeof interruptedRemoves)
            throw Failure{FailureKind::CannotCreate, destination, ERROR_FILENAME_EXCED_RANGE};
        // Made under the handler's lock: no Ctrl-C comes between the file's
        // creation and its registration.
        InstallHandler();
        AcquireSRWLockExclusive(&interruptedRemovesLock);
        File file = Wrap(CreateFileA(tried.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        const DWORD error = GetLastError();
        if (file.IsOpen()) std::memcpy(interruptedRemoves, tried.c_str(), tried.size() + 1);
        ReleaseSRWLockExclusive(&interruptedRemovesLock);
        if (file.IsOpen()) {
            name = tried;
            return file;
        }
        if (error != ERROR_FILE_EXISTS)
            throw Failure{FailureKind::CannotCreate, destination, static_cast<int>(error)};
    }
    // Every name taken: the reason names the last one tried, which exists.
    Failure taken{FailureKind::CannotCreate, destination, ERROR_FILE_EXISTS};
    taken.SystemFile = tried;
    throw taken;
}

bool RenameOver(const std::string& from, const std::string& to) {
    // Returns once the move is on disk.
    return MoveFileExA(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void RemoveOnInterrupt(const std::string& name) {
    if (!name.empty()) InstallHandler();
    const std::size_t length = std::min(name.size(), sizeof interruptedRemoves - 1);
    AcquireSRWLockExclusive(&interruptedRemovesLock);
    std::memcpy(interruptedRemoves, name.c_str(), length);
    interruptedRemoves[length] = '\0';
    ReleaseSRWLockExclusive(&interruptedRemovesLock);
}
