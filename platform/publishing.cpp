// The portable half of publishing: the copy of a held file onto another file
// system, and the commit and discard of a replaced destination, over the
// system calls of posix/ and windows/.
#include "platform/publishing.h"

#include <new>
#include <string>
#include <utility>

#include "platform/system_calls.h"

void CopyHeldFile(const File& held, const std::string& to) {
    const std::int64_t size = SizeOf(held);
    if (size < 0) ThrowSystemFailure(FailureKind::CannotMove, to);
    File target;
    try {
        target = CreateNewFile(to);
    } catch (const Failure& failure) {
        if (failure.Kind == FailureKind::TargetExists) throw;
        throw Failure{FailureKind::CannotMove, to, failure.SystemError};
    }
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
    } catch (const std::bad_alloc&) {
        if (error == 0) error = -1;
    }
    if (error == 0) check(SyncFile(target));
    check(target.Close());
    if (error != 0) {
        // Removed by the very name bytes it was created with.
        RemoveFile(to);
        throw Failure{FailureKind::CannotMove, to, error < 0 ? 0 : error};
    }
}

Replacement::Replacement(Replacement&& other) noexcept
    : Handle(std::move(other.Handle)),
      Name(std::move(other.Name)),
      Target(std::move(other.Target)),
      Temporary(std::exchange(other.Temporary, {})),
      Direct(other.Direct) {}

Replacement::~Replacement() {
    DiscardReplacement(*this);
}

void CommitReplacement(Replacement& replacement) {
    if (replacement.Temporary.empty()) return;
    if (!replacement.Handle.Close() || !RenameOver(replacement.Temporary, replacement.Target)) {
        const int error = LastSystemError();
        DiscardReplacement(replacement);
        throw Failure{FailureKind::WriteFailed, replacement.Name, error};
    }
    RemoveOnInterrupt("");
    replacement.Temporary.clear();
}

void DiscardReplacement(Replacement& replacement) {
    if (replacement.Temporary.empty()) return;
    // Closed first: Windows removes no file that is still open.
    replacement.Handle.Close();
    RemoveFile(replacement.Temporary);
    RemoveOnInterrupt("");
    replacement.Temporary.clear();
}
