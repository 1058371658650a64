// zv2tovrik: assembles a Zolvane block file (MCU firmware or PPM language
// pack) into a raw Tovrik image named after its content and base address.
//
// Exit status: 0 on success, 2 on a wrong parameter count, 1 on every failure.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "assemble_image.h"
#include "failures.h"
#include "output_name.h"
#include "params.h"
#include "program_start.h"
#include "publishing.h"
#include "stream_failure.h"

namespace {

constexpr std::size_t InputBufferSize = 1 << 20;

constexpr const char* TempImageName = "tempdct3.tmp";

constexpr const char* Usage =
    "Usage: zv2tovrik <zv_mcu_file> [<zv_ppm_file>]\n"
    "       zv2tovrik <zv_ppm_file>\n\n";

constexpr ProgramHelp Help = {"zv2tovrik", Usage,
                              "Assembles a Zolvane block file into a raw Tovrik flash image."};

FileReader OpenReader(const std::string& name, std::size_t bufferSize) {
    std::optional<InputFile> input = OpenInput(name);
    if (!input) throw StreamFailure{StreamFailureKind::CannotOpen, name};
    return FileReader(std::move(*input), bufferSize);
}

void CloseInput(FileReader& reader) {
    if (!reader.Close()) throw StreamFailure{StreamFailureKind::ReadFailed, {}};
}

// Assembles the input into the temporary image, which this run holds from
// its creation until it has been moved. Returns the image file, whole and
// written out, with what names it; none after a block error, whose message
// has been printed.
std::optional<File> AssembleTempImage(const std::string& inputName,
                                      const std::string& alignatorName, ImageSummary& summary) {
    FileReader input = OpenReader(inputName, InputBufferSize);
    // Both inputs are open before anything is created: one that cannot be
    // read changes nothing.
    std::optional<FileReader> alignator;
    if (!alignatorName.empty()) alignator.emplace(OpenReader(alignatorName, 4096));
    // Creating the temporary image empties it: never when it is the input or
    // the alignator under another name.
    if (SameFile(TempImageName, inputName) || (alignator && SameFile(TempImageName, alignatorName)))
        throw StreamFailure{StreamFailureKind::CannotCreate, TempImageName};
    std::optional<File> held = CreateHeldFile(TempImageName);
    if (!held) throw StreamFailure{StreamFailureKind::CannotCreate, TempImageName};
    // The held file is new or emptied, and only this run writes it.
    FileWriter image(std::move(*held), UnwrittenBytes::ReadAsZero);
    const std::vector<std::uint8_t> fill(FillPiece, 0xFF);

    const AssemblyResult result =
        AssembleImage(input, image, fill, alignatorName,
                      [&](const std::string&) { return AlignatorAddress(*alignator); });
    CloseInput(input);
    if (alignator) CloseInput(*alignator);
    if (const auto* error = std::get_if<BlockError>(&result)) {
        if (error->Why == BlockError::Kind::BadMarker)
            std::printf("Error: Block error.\n\n");
        else
            std::printf(
                "Error: Block at address %06X lies below the first block's address %06X.\n\n",
                static_cast<unsigned>(error->Address), static_cast<unsigned>(error->BaseAddress));
        return std::nullopt;
    }
    summary = std::get<ImageSummary>(result);
    // The assembly has written everything out; only what closing reports is left.
    if (!ConfirmWritten(image.Handle())) throw StreamFailure{StreamFailureKind::WriteFailed, {}};
    return image.ReleaseFile();
}

// Moves the finished temporary image to its name; reports the outcome.
int PublishImage(File image, const std::string& outputName) {
    switch (MoveHeldFile(std::move(image), TempImageName, outputName)) {
    case MoveOutcome::Moved:
        std::printf("Output written to: %s\n\n", outputName.c_str());
        return ExitSuccess;
    case MoveOutcome::TargetExists:
        std::printf("Error: %s already exists; the image is kept in %s.\n\n", outputName.c_str(),
                    TempImageName);
        return ExitFailure;
    case MoveOutcome::Failed:
        break;
    }
    std::printf("Error: Cannot move the image to %s; it is kept in %s.\n\n", outputName.c_str(),
                TempImageName);
    return ExitFailure;
}

int Run(const ProgramStart& start) {
    const std::variant<RunFiles, int> taken = TakeParams(start.Arguments, Help, ExitFailure);
    if (const int* status = std::get_if<int>(&taken)) return *status;
    const RunFiles& files = std::get<RunFiles>(taken);

    return RunReportingFailures([&] {
        ImageSummary summary;
        std::optional<File> image = AssembleTempImage(files.Input, files.Alignator, summary);
        if (!image) return ExitFailure;
        return PublishImage(std::move(*image), ComposeOutputName(files.Input, summary, start.Lead));
    });
}

}  // namespace

int main(int argc, char** argv) {
    const ProgramStart start = StartProgram(argc, argv, CommandLineRule::Params);
    return ConfirmOutput(Run(start), "zv2tovrik", "message");
}
