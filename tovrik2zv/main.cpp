// tovrik2zv: cuts a raw Tovrik image into a Zolvane block file of 8192-byte
// blocks that start at a given hexadecimal address.
//
// Exit status: 0 on success, 2 on a wrong argument count, 1 on every failure.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "arguments.h"
#include "emit_blocks.h"
#include "platform.h"

namespace {

constexpr int ExitSuccess = 0;
constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;

// The image must fit below this address: block addresses are 24 bits.
constexpr std::int64_t AddressLimit = 0x1000000;

constexpr std::size_t StreamBufferSize = 64 * 1024;

}  // namespace

int main(int argc, char** argv) {
    const std::optional<std::string> commandLine = RawCommandLine();
    const std::vector<std::string> arguments =
        commandLine ? SplitArguments(*commandLine, SystemLeadBytes())
                    : std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);

    if (arguments.size() != 3) {
        std::printf("Usage:   tovrik2zv <start_addr> <src_file> <dst_file>\n\n"
                    "Example: tovrik2zv 270000 NHM5_513_u27.fls NHM5_513_u.zv\n\n");
        return ExitUsage;
    }
    const std::optional<std::uint32_t> startAddress = ReadStartAddress(arguments[0]);
    if (!startAddress) {
        std::printf("Error: Invalid starting address.\n\n");
        return ExitFailure;
    }
    const char* sourceName = arguments[1].c_str();
    const char* destinationName = arguments[2].c_str();

    std::FILE* source = FileExists(sourceName) ? std::fopen(sourceName, "rb") : nullptr;
    if (source == nullptr) {
        std::printf("Cannot open source file \"%s\".\n\n", sourceName);
        return ExitFailure;
    }
    // Larger stream buffers than the default: fewer system calls per block.
    std::vector<char> sourceBuffer(StreamBufferSize);
    std::setvbuf(source, sourceBuffer.data(), _IOFBF, sourceBuffer.size());
    std::fseek(source, 0, SEEK_END);
    const long size = std::ftell(source);
    std::fseek(source, 0, SEEK_SET);

    // Everything that can refuse the source is checked before the destination
    // is created, so a refusal never empties an existing file.
    const bool sizeRefused = size < 0 || size % static_cast<long>(PieceSize) != 0;
    if (sizeRefused || std::int64_t{*startAddress} + size > AddressLimit ||
        SameFile(sourceName, destinationName)) {
        std::fclose(source);
        if (sizeRefused)
            std::printf("Source files of size that is not a multiple of 8192 bytes\n"
                        "are not supported in this version.\n\n");
        else if (std::int64_t{*startAddress} + size > AddressLimit)
            std::printf("Error: Start address + source size exceeds the 24-bit address range.\n\n");
        else
            std::printf("Error: Destination file \"%s\" is the source file itself.\n\n",
                        destinationName);
        return ExitFailure;
    }

    std::vector<char> destinationBuffer(StreamBufferSize);
    std::FILE* destination = std::fopen(destinationName, "wb");
    if (destination == nullptr) {
        std::fclose(source);
        std::printf("Cannot create destination file \"%s\".\n\n", destinationName);
        return ExitFailure;
    }
    std::setvbuf(destination, destinationBuffer.data(), _IOFBF, destinationBuffer.size());

    const EmitOutcome outcome =
        EmitBlocks(source, destination, *startAddress, static_cast<std::uint32_t>(size));
    std::fclose(source);
    const bool closed = std::fclose(destination) == 0;
    if (outcome != EmitOutcome::Done || !closed) {
        // Never leave a half-written block file behind as if it were one. Only
        // a regular file is removed: a device given as the destination
        // (/dev/full) is no block file and must stay.
        std::error_code ignored;
        if (std::filesystem::is_regular_file(destinationName, ignored))
            std::remove(destinationName);
        if (outcome == EmitOutcome::ReadFailed)
            std::printf("Error: Cannot read source file \"%s\".\n\n", sourceName);
        else
            std::printf("Error: Cannot write destination file \"%s\".\n\n", destinationName);
        return ExitFailure;
    }
    std::printf("Output written to \"%s\".\n\n", destinationName);
    return ExitSuccess;
}
