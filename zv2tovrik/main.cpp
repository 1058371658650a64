// zv2tovrik: assembles a Zolvane block file (MCU firmware or PPM language
// pack) into a raw Tovrik image named after its content and base address.
//
// Exit status: 0 on success, 2 on a wrong parameter count, 1 on every failure.
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "assemble_image.h"
#include "file_stream.h"
#include "output_name.h"
#include "params.h"
#include "platform.h"
#include "stream_error.h"

namespace {

constexpr int ExitSuccess = 0;
constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;

// Opens the input, creates the temporary image and assembles it. The buffer,
// the input and the temporary image are released in that order on every way
// out; a stream error leaves after them.
AssemblyResult AssembleToTempImage(const std::string& inputName, const std::string& alignatorName) {
    std::optional<FileStream> image;
    FileStream input = FileStream::OpenRead(inputName);
    // Creating the temporary image empties it: never when it is the input or
    // the alignator under another name.
    if (SameFile(TempImageName, inputName) ||
        (!alignatorName.empty() && SameFile(TempImageName, alignatorName)))
        throw FileCreateError(TempImageName);
    image.emplace(FileStream::Create(TempImageName));
    std::vector<std::uint8_t> buffer(DataBufferSize);

    const AssemblyResult result =
        AssembleImage(input, *image, buffer, alignatorName,
                      [](const std::string& name) { return FileStream::OpenRead(name); });
    if (std::holds_alternative<ImageSummary>(result)) image->Close();
    return result;
}

// Moves the finished temporary image to its name; reports the outcome.
int PublishImage(const std::string& outputName) {
    switch (MoveWithoutReplacing(TempImageName, outputName)) {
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

}  // namespace

int main(int argc, char** argv) {
    const LeadByteTable lead = SystemLeadBytes();
    const std::vector<std::string> params = ProgramParams(argc, argv, lead);

    if (params.empty() || params.size() > 2) {
        std::printf("Usage: zv2tovrik <zv_mcu_file> [<zv_ppm_file>]\n"
                    "       zv2tovrik <zv_ppm_file>\n\n");
        return ExitUsage;
    }
    const std::string& inputName = params[0];
    const std::string alignatorName = params.size() == 2 ? params[1] : std::string();
    if (!FileExists(inputName)) {
        std::printf("Error: Input file does not exist.\n\n");
        return ExitFailure;
    }
    if (!alignatorName.empty() && !FileExists(alignatorName)) {
        std::printf("Error: Alignator file does not exist.\n\n");
        return ExitFailure;
    }

    AssemblyResult result;
    try {
        result = AssembleToTempImage(inputName, alignatorName);
    } catch (const StreamError& error) {
        std::printf("Error: %s.\n\n", error.what());
        return ExitFailure;
    } catch (const std::bad_alloc&) {
        std::printf("Error: Out of memory.\n\n");
        return ExitFailure;
    }
    if (const auto* blockError = std::get_if<BlockError>(&result)) {
        std::printf("%s", blockError->Message.c_str());
        return ExitFailure;
    }
    return PublishImage(ComposeOutputName(inputName, std::get<ImageSummary>(result), lead));
}
