// zv2tovrik: assembles a Zolvane block file (MCU firmware or PPM language
// pack) into a raw Tovrik image named after its content and base address.
//
// Exit status: 0 on success, 2 on a wrong parameter count, 1 on every failure.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "blockfile/numbers.h"
#include "blockfile/output_name.h"
#include "cli/params.h"
#include "cli/program_start.h"
#include "cli/run_reporting_failures.h"
#include "failure/failure.h"
#include "platform/process.h"
#include "platform/publishing.h"
#include "zv2tovrik/assemble_image.h"
#include "zv2tovrik/image_buffer.h"

namespace {

constexpr std::size_t InputBufferSize = 1 << 20;
// The alignator is read for its first header alone: one page holds it.
constexpr std::size_t AlignatorBufferSize = 4096;

constexpr const char* TempImageName = "tempdct3.tmp";
// A copy of the image onto another file system is written under a temporary
// name of this prefix beside the output name until it is whole.
constexpr const char* CopyPrefix = ".zv2tovrik-";

constexpr const char* Usage =
    "Usage: zv2tovrik <zv_mcu_file> [<zv_ppm_file>]\n"
    "       zv2tovrik <zv_ppm_file>\n\n";

constexpr ProgramHelp Help = {"zv2tovrik", Usage,
                              "Assembles a Zolvane block file into a raw Tovrik flash image."};

// The message of every way a run fails, and its exit status.
int ReportFailure(const Failure& failure) {
    if (PrintReaderMessage(failure)) return ExitFailure;
    const char* file = failure.File.c_str();
    switch (failure.Kind) {
    case FailureKind::WrongArgumentCount:
        std::printf("%s", Usage);
        return ExitUsage;
    case FailureKind::CannotCreate:
    case FailureKind::HeldElsewhere:
        std::printf("Error: Cannot create file %s.\n\n", file);
        break;
    case FailureKind::WriteFailed:
        std::printf("Error: Stream write error.\n\n");
        break;
    case FailureKind::BadMarker:
        std::printf("Error: Block error.\n\n");
        break;
    case FailureKind::BelowBase:
        std::printf("Error: Block at address %s lies below the first block's address %s.\n\n",
                    Hex(failure.Below->Address, AddressDigits).c_str(),
                    Hex(failure.Below->BaseAddress, AddressDigits).c_str());
        break;
    case FailureKind::TargetExists:
        std::printf("Error: %s already exists; the image is kept in %s.\n\n", file, TempImageName);
        break;
    case FailureKind::CannotMove:
        std::printf("Error: Cannot move the image to %s; it is kept in %s.\n\n", file,
                    TempImageName);
        break;
    // Worded by PrintReaderMessage above.
    case FailureKind::CannotOpen:
    case FailureKind::ReadFailed:
    case FailureKind::OutOfMemory:
    case FailureKind::InputMissing:
    case FailureKind::AlignatorMissing:
    // The checks of a cut into blocks, never raised here.
    case FailureKind::InvalidAddress:
    case FailureKind::SizeNotWhole:
    case FailureKind::BeyondAddressRange:
    case FailureKind::DestinationIsSource:
        break;
    }
    return ExitFailure;
}

// Tells on standard error what makes the image unsafe to flash, naming the
// file, the address and the check that shows more; and an empty input.
void WarnBeforeFlashing(const FlashWarnings& warnings, bool empty, const std::string& inputName,
                        const std::string& alignatorName) {
    const char* input = inputName.c_str();
    auto warnChecksum = [&](const char* which, std::uint64_t blocks, std::uint32_t first) {
        if (blocks == 0) return;
        std::fprintf(stderr,
                     "zv2tovrik: %s: warning: the %s checksum of the block at %s is wrong "
                     "(%s %s in all); check the file with zvinfo %s before flashing\n",
                     input, which, Hex(first, AddressDigits).c_str(), Decimal(blocks).c_str(),
                     blocks == 1 ? "block" : "blocks", input);
    };
    // The file formats allow an empty file, but it is seldom what was meant.
    if (empty)
        std::fprintf(
            stderr, "zv2tovrik: %s: warning: the file is empty; the image holds no block\n", input);
    warnChecksum("data", warnings.BadData, warnings.FirstBadData);
    warnChecksum("header", warnings.BadHeader, warnings.FirstBadHeader);
    if (warnings.OverlapUpTo)
        std::fprintf(stderr,
                     "zv2tovrik: %s: warning: its first block, at %s, lies inside the MCU "
                     "image, whose data reach %s; check the pair with zvinfo %s %s before "
                     "flashing\n",
                     alignatorName.c_str(), Hex(warnings.AlignatorAddress, AddressDigits).c_str(),
                     Hex(static_cast<std::uint64_t>(*warnings.OverlapUpTo), AddressDigits).c_str(),
                     input, alignatorName.c_str());
}

// Creates and holds the temporary image. Where the current folder refuses
// it, says that the image is built there, and how to build it elsewhere.
File CreateTempImage() {
    try {
        return CreateHeldFile(TempImageName);
    } catch (Failure& failure) {
        if (failure.Kind == FailureKind::CannotCreate && RefusesWriting(failure.SystemError))
            failure.AddDetail(
                "the image is built in the current folder first; cd to a folder you may write "
                "and give the input's path from there (the image still goes beside the input)");
        throw;
    }
}

// The temporary image, whole and written out, and what names it.
struct TempImage {
    File Image;
    ImageSummary Summary;
};

// Writes the image assembled so far into the temporary image, whose run of
// writes then ends. In writes of 1 MiB: for a longer write Linux gives the
// file's page cache pieces of 2 MiB, whose allocation (zeroed, and on a
// virtual machine often memory the host has taken back) made one 16 MiB
// write take 4-40 ms where sixteen of 1 MiB take 3.5-4.
void WriteTempImage(FileWriter& file, const ImageBuffer& image) {
    constexpr std::size_t WritePiece = std::size_t{1} << 20;
    for (std::span<const std::uint8_t> rest = image.Bytes(); !rest.empty();) {
        const std::size_t size = std::min(rest.size(), WritePiece);
        file.Append(rest.first(size));
        rest = rest.subspan(size);
    }
    file.Flush();
}

// Assembles the input into the temporary image, which this run holds from
// its creation until it has been moved. A run that fails leaves in it what
// was placed before the failure.
TempImage AssembleTempImage(const std::string& inputName, const std::string& alignatorName) {
    FileReader input(OpenInput(inputName), InputBufferSize);
    // Both inputs are open before anything is created: one that cannot be
    // read changes nothing.
    std::optional<FileReader> alignator;
    if (!alignatorName.empty()) alignator.emplace(OpenInput(alignatorName), AlignatorBufferSize);
    // Creating the temporary image empties it: never when it is the input or
    // the alignator under another name.
    if (SameFile(TempImageName, inputName) || (alignator && SameFile(TempImageName, alignatorName)))
        throw Failure{FailureKind::CannotCreate, TempImageName};
    const ZeroedBytes memory = AllocateZeroed(static_cast<std::size_t>(ImageBuffer::Capacity));
    ImageBuffer image(TempImageName,
                      {memory.get(), static_cast<std::size_t>(ImageBuffer::Capacity)});
    FileWriter file(CreateTempImage(), TempImageName);
    const std::vector<std::uint8_t> fill(FillPiece, 0xFF);

    AlignatorAddressRead alignatorAddress;
    if (alignator) alignatorAddress = [&] { return AlignatorAddress(*alignator); };
    FlashWarnings warnings;
    ImageSummary summary;
    try {
        summary = AssembleImage(input, image, fill, alignatorAddress, &warnings);
        // Closed first: an input cut short while read fails the run, and
        // what was read of it warns of nothing.
        input.Close();
        if (alignator) alignator->Close();
    } catch (const Failure&) {
        // The run's failure is told whether or not this write fails too.
        try {
            WriteTempImage(file, image);
        } catch (const Failure&) {
        }
        throw;
    }
    WriteTempImage(file, image);
    WarnBeforeFlashing(warnings, input.Size() == 0, inputName, alignatorName);
    // Written out; only what closing reports is left.
    ConfirmWritten(file.Handle(), TempImageName);
    return {file.ReleaseFile(), summary};
}

// Moves the finished temporary image to its name.
void PublishImage(File image, const std::string& outputName) {
    MoveHeldFile(std::move(image), TempImageName, outputName, CopyPrefix);
    std::printf("Output written to: %s\n\n", outputName.c_str());
}

int Run(const ProgramStart& start) {
    const std::optional<RunFiles> files = TakeParams(start.Arguments, Help, start.Unheld);
    if (!files) return ExitSuccess;
    TempImage assembled = AssembleTempImage(files->Input, files->Alignator);
    PublishImage(std::move(assembled.Image),
                 ComposeOutputName(files->Input, assembled.Summary, start.Lead));
    return ExitSuccess;
}

}  // namespace

int main(int argc, char** argv) {
    const ProgramStart start = StartProgram(argc, argv, CommandLineRule::Params);
    const int status = RunReportingFailures(
        "zv2tovrik", [&] { return Run(start); }, ReportFailure);
    return ConfirmOutput(status, "zv2tovrik", "message");
}
