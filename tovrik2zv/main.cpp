// tovrik2zv: cuts a raw Tovrik image into a Zolvane block file of 8192-byte
// blocks that start at a given hexadecimal address.
//
// Exit status: 0 on success, 2 on a wrong argument count, 1 on every failure.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "blockfile/numbers.h"
#include "cli/arguments.h"
#include "cli/info_option.h"
#include "cli/program_start.h"
#include "cli/run_reporting_failures.h"
#include "failure/failure.h"
#include "platform/publishing.h"
#include "tovrik2zv/emit_blocks.h"

namespace {

// The image must fit below this address: block addresses are 24 bits.
constexpr std::int64_t AddressLimit = 0x1000000;

// The block file is written under a temporary name of this prefix beside it.
constexpr const char* TemporaryPrefix = ".tovrik2zv-";

constexpr const char* Usage =
    "Usage:   tovrik2zv <start_addr> <src_file> <dst_file>\n\n"
    "Example: tovrik2zv 270000 NHM5_513_u27.fls NHM5_513_u.zv\n\n";

constexpr ProgramHelp Help = {
    "tovrik2zv", Usage,
    "Cuts a raw Tovrik flash image into a Zolvane block file of 8192-byte blocks."};

// The message of every way a run fails, and its exit status.
int ReportFailure(const Failure& failure) {
    const char* file = failure.File.c_str();
    switch (failure.Kind) {
    case FailureKind::WrongArgumentCount:
        std::printf("%s", Usage);
        return ExitUsage;
    case FailureKind::InvalidAddress:
        std::printf("Error: Invalid starting address.\n\n");
        break;
    case FailureKind::CannotOpen:
        std::printf("Cannot open source file \"%s\".\n\n", file);
        break;
    case FailureKind::SizeNotWhole:
        std::printf(
            "Source files of size that is not a multiple of 8192 bytes\n"
            "are not supported in this version.\n\n");
        break;
    case FailureKind::BeyondAddressRange:
        std::printf("Error: Start address + source size exceeds the 24-bit address range.\n\n");
        break;
    case FailureKind::DestinationIsSource:
        std::printf("Error: Destination file \"%s\" is the source file itself.\n\n", file);
        break;
    case FailureKind::CannotCreate:
        std::printf("Cannot create destination file \"%s\".\n\n", file);
        break;
    case FailureKind::ReadFailed:
        std::printf("Error: Cannot read source file \"%s\".\n\n", file);
        break;
    case FailureKind::WriteFailed:
        std::printf("Error: Cannot write destination file \"%s\".\n\n", file);
        break;
    case FailureKind::OutOfMemory:
        std::printf("Error: Out of memory.\n\n");
        break;
    // Raised only where a block file is read or a file is held and moved.
    case FailureKind::HeldElsewhere:
    case FailureKind::TargetExists:
    case FailureKind::CannotMove:
    case FailureKind::BadMarker:
    case FailureKind::BelowBase:
    case FailureKind::InputMissing:
    case FailureKind::AlignatorMissing:
        break;
    }
    return ExitFailure;
}

// Whether the source begins as a block file does: the likely mistake behind
// a source that is refused by its size or its range. Reads the head of the
// source only; a read that fails here leaves the refusal as it is.
bool LooksLikeBlockFile(FileReader& reader) {
    try {
        reader.Fill(static_cast<std::size_t>(
            std::min<std::int64_t>(reader.Size(), BlockHeaderSize + 0xFFFF)));
        return BeginsWithBlock(reader.Buffered());
    } catch (const Failure&) {
        return false;
    }
}

void Convert(std::uint32_t startAddress, const std::string& sourceName,
             const std::string& destinationName) {
    FileReader reader(OpenInput(sourceName), PiecesPerRead * PieceSize);
    // Everything that can refuse the source is checked before the destination
    // is opened, so a refusal never touches an existing file.
    const std::int64_t size = reader.Size();
    std::optional<Failure> refusal;
    if (size % PieceSize != 0) {
        const std::int64_t below = size / PieceSize * PieceSize;
        refusal =
            Failure(FailureKind::SizeNotWhole, sourceName)
                .WithDetail("its size, " + std::to_string(size) +
                            " bytes, is not a multiple of 8192; the multiples nearest are " +
                            std::to_string(below) + " and " + std::to_string(below + PieceSize));
    } else if (startAddress + size > AddressLimit) {
        const std::string fit =
            size <= AddressLimit
                ? "runs past FFFFFF from " + Hex(startAddress, AddressDigits) +
                      "; the highest start address that fits is " +
                      Hex(static_cast<std::uint64_t>(AddressLimit - size), AddressDigits)
                : std::string("is more than the 24-bit address range holds: no start address fits");
        refusal = Failure(FailureKind::BeyondAddressRange, sourceName)
                      .WithDetail("its size, " + std::to_string(size) + " bytes, " + fit);
    }
    if (refusal) {
        if (LooksLikeBlockFile(reader))
            refusal->AddDetail(
                "it looks like a Zolvane block file (it begins with a block whose checksums "
                "hold): zv2tovrik and zvinfo read those; tovrik2zv cuts a raw image");
        throw *refusal;
    }
    if (SameFile(sourceName, destinationName))
        throw Failure{FailureKind::DestinationIsSource, destinationName};

    // Until committed, the block file is removed on any failure: it is
    // published whole or not at all, and an earlier one stays. Once
    // committed, it and its name are on disk.
    Replacement destination(destinationName, TemporaryPrefix);
    EmitBlocks(reader, destination.Writer(), startAddress);
    reader.Close();
    destination.Commit();
    // The file formats allow an empty file, but it is seldom what was meant
    // (a download that failed, say).
    if (size == 0)
        std::fprintf(stderr,
                     "tovrik2zv: %s: warning: the file is empty; the block file holds no block\n",
                     sourceName.c_str());
    std::printf("Output written to \"%s\".\n\n", destinationName.c_str());
}

int Run(const ProgramStart& start) {
    const std::vector<std::string>& arguments = start.Arguments;
    // One argument is never a conversion, so --help and --version are safe.
    if (AnswerInfoOption(arguments, Help)) return ExitSuccess;
    if (arguments.size() != 3) throw Failure{FailureKind::WrongArgumentCount};
    // A start address with such a character is no hexadecimal number anyway.
    if (start.Unheld == 1) throw UnheldNameFailure(FailureKind::CannotOpen, arguments[1]);
    if (start.Unheld == 2) throw UnheldNameFailure(FailureKind::CannotCreate, arguments[2]);
    const std::optional<std::uint32_t> startAddress = ReadStartAddress(arguments[0]);
    if (!startAddress)
        throw Failure(FailureKind::InvalidAddress, arguments[0])
            .WithDetail(
                "the start address is hexadecimal without a prefix (270000, not 0x270000), at "
                "most FFFFFF");
    Convert(*startAddress, arguments[1], arguments[2]);
    return ExitSuccess;
}

}  // namespace

int main(int argc, char** argv) {
    const ProgramStart start = StartProgram(argc, argv, CommandLineRule::Arguments);
    const int status = RunReportingFailures(
        "tovrik2zv", [&] { return Run(start); }, ReportFailure);
    return ConfirmOutput(status, "tovrik2zv", "message");
}
