// tovrik2zv: cuts a raw Tovrik image into a Zolvane block file of 8192-byte
// blocks that start at a given hexadecimal address.
//
// Exit status: 0 on success, 2 on a wrong argument count, 1 on every failure.
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "arguments.h"
#include "emit_blocks.h"
#include "failures.h"
#include "info_option.h"
#include "program_start.h"
#include "publishing.h"

namespace {

// The image must fit below this address: block addresses are 24 bits.
constexpr std::int64_t AddressLimit = 0x1000000;

constexpr const char* Usage =
    "Usage:   tovrik2zv <start_addr> <src_file> <dst_file>\n\n"
    "Example: tovrik2zv 270000 NHM5_513_u27.fls NHM5_513_u.zv\n\n";

constexpr ProgramHelp Help = {
    "tovrik2zv", Usage,
    "Cuts a raw Tovrik flash image into a Zolvane block file of 8192-byte blocks."};

int Convert(std::uint32_t startAddress, const std::string& sourceName,
            const std::string& destinationName) {
    std::optional<InputFile> source = OpenInput(sourceName);
    if (!source) {
        std::printf("Cannot open source file \"%s\".\n\n", sourceName.c_str());
        return ExitFailure;
    }
    // Everything that can refuse the source is checked before the destination
    // is opened, so a refusal never touches an existing file.
    const std::int64_t size = source->Size;
    if (size % PieceSize != 0) {
        std::printf(
            "Source files of size that is not a multiple of 8192 bytes\n"
            "are not supported in this version.\n\n");
        return ExitFailure;
    }
    if (startAddress + size > AddressLimit) {
        std::printf("Error: Start address + source size exceeds the 24-bit address range.\n\n");
        return ExitFailure;
    }
    if (SameFile(sourceName, destinationName)) {
        std::printf("Error: Destination file \"%s\" is the source file itself.\n\n",
                    destinationName.c_str());
        return ExitFailure;
    }
    FileReader reader(std::move(*source), PiecesPerRead * PieceSize);

    // An empty name names nothing: refused before anything is made.
    std::optional<Replacement> destination =
        destinationName.empty() ? std::nullopt : CreateReplacement(destinationName);
    if (!destination) {
        std::printf("Cannot create destination file \"%s\".\n\n", destinationName.c_str());
        return ExitFailure;
    }
    FileWriter writer(std::move(destination->Handle), destination->Direct);
    const EmitOutcome outcome = EmitBlocks(reader, writer, startAddress);
    const bool read = reader.Close() && outcome != EmitOutcome::ReadFailed;
    const bool written = writer.Close() && outcome == EmitOutcome::Done;
    if (read && written && CommitReplacement(*destination)) {
        std::printf("Output written to \"%s\".\n\n", destinationName.c_str());
        return ExitSuccess;
    }
    // A block file is published whole or not at all; an earlier one stays.
    DiscardReplacement(*destination);
    if (!read)
        std::printf("Error: Cannot read source file \"%s\".\n\n", sourceName.c_str());
    else
        std::printf("Error: Cannot write destination file \"%s\".\n\n", destinationName.c_str());
    return ExitFailure;
}

int Run(const std::vector<std::string>& arguments) {
    // One argument is never a conversion, so --help and --version are safe.
    if (const std::optional<int> answered = AnswerInfoOption(arguments, Help)) return *answered;
    if (arguments.size() != 3) {
        std::printf("%s", Usage);
        return ExitUsage;
    }
    const std::optional<std::uint32_t> startAddress = ReadStartAddress(arguments[0]);
    if (!startAddress) {
        std::printf("Error: Invalid starting address.\n\n");
        return ExitFailure;
    }
    return RunReportingFailures([&] { return Convert(*startAddress, arguments[1], arguments[2]); });
}

}  // namespace

int main(int argc, char** argv) {
    const ProgramStart start = StartProgram(argc, argv, CommandLineRule::Arguments);
    return ConfirmOutput(Run(start.Arguments), "tovrik2zv", "message");
}
