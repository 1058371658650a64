// The portable half of publishing: the copy of a held file onto another file
// system, and the commit and discard of a replaced destination, over the
// system calls of posix/ and windows/.
#include "platform/publishing.h"

#include <new>
#include <string>
#include <utility>

#include "platform/internal/system_calls.h"

void CopyHeldFile(const File& held, const std::string& to, const std::string& temporaryPrefix) {
    const std::int64_t size = SizeOf(held);
    if (size < 0) ThrowSystemFailure(FailureKind::CannotMove, to);
    std::string temporary;
    File target;
    try {
        target = CreateTemporaryBeside(to, temporaryPrefix, to, temporary);
    } catch (const Failure& failure) {
        throw Failure{FailureKind::CannotMove, to, failure.SystemError};
    }
    // Closed first, as Windows removes no file that is still open.
    const auto discard = [&] {
        target.Close();
        RemoveFile(temporary);
        RemoveOnInterrupt("");
    };
    // The code of the first failure, read at its call; -1 for one without.
    int error = 0;
    const auto check = [&](bool ok) {
        if (!ok && error == 0) {
            const int code = LastSystemError();
            error = code != 0 ? code : -1;
        }
        return ok;
    };
    try {
        constexpr std::size_t Piece = 1 << 20;
        const AlignedBytes buffer = AllocateAligned(Piece);
        for (std::int64_t offset = 0; offset < size;) {
            const std::int64_t got = ReadAt(held, buffer.get(), Piece, offset);
            if (!check(got >= 0)) break;
            // A read that ends before the size is a failure, never the end.
            if (got == 0) {
                error = -1;
                break;
            }
            const ConstBuffer piece{buffer.get(), static_cast<std::size_t>(got)};
            if (!check(WriteGathered(target, offset, {&piece, 1}))) break;
            offset += got;
        }
        if (error == 0) check(SyncFile(target));
        if (error == 0) ConfirmWritten(target, to);
    } catch (const std::bad_alloc&) {
        if (error == 0) error = -1;
    } catch (const Failure& failure) {
        error = failure.SystemError != 0 ? failure.SystemError : -1;
    }
    if (error != 0) {
        discard();
        throw Failure{FailureKind::CannotMove, to, error < 0 ? 0 : error};
    }
    try {
        NameCopy(target, temporary, to);
    } catch (const Failure&) {
        // A copy refused its name goes; one that has its name (its folder's
        // sync failed) stays published, and only a second name it may still
        // have goes.
        discard();
        throw;
    }
    RemoveOnInterrupt("");
}

Replacement::Replacement(const std::string& destination) : name_(destination) {}

Replacement::Replacement(const std::string& destination, const std::string& temporaryPrefix)
    : Replacement(destination) {
    File file = Open(temporaryPrefix);
    // Written directly when there is no temporary file: in order, as a
    // device, FIFO or socket takes it.
    writer_.emplace(std::move(file), name_,
                    temporary_.empty() ? WritePlacement::InOrder : WritePlacement::AtOffsets);
}

Replacement::~Replacement() {
    if (temporary_.empty()) return;
    // Closed first, unflushed: Windows removes no file that is still open.
    if (writer_) writer_->ReleaseFile().Close();
    RemoveFile(temporary_);
    RemoveOnInterrupt("");
}

void Replacement::Commit() {
    FileWriter& writer = *writer_;
    writer.Flush();
    // The data reach the storage device before a name gives them out, so
    // that a power cut never leaves the name on an empty or partial file.
    if (!SyncFile(writer.Handle())) ThrowSystemFailure(FailureKind::WriteFailed, name_);
    if (temporary_.empty()) {
        writer.Close();
        return;
    }
    // Kept open until the name is on disk: a folder that cannot be opened is
    // synced through it.
    ConfirmWritten(writer.Handle(), name_);
    const File file = writer.ReleaseFile();
    if (!RenameOver(temporary_, target_)) ThrowSystemFailure(FailureKind::WriteFailed, name_);
    RemoveOnInterrupt("");
    temporary_.clear();
    // The new name, too: the file stays published if this fails.
    if (!SyncFolderOf(target_, file)) ThrowSystemFailure(FailureKind::WriteFailed, name_);
}
