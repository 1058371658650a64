// Reading of a Zolvane block file into a list of block records: one record
// per whole block, checksums verified as each block passes through the one
// data buffer, and where and why reading stopped.
//
// Written over any stream with Position, Size and ReadBuffer (FileStream in
// the program, memory streams in the tests).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "assemble_image.h"
#include "block_header.h"
#include "stream_error.h"

// One whole block: where its header lies in the file, where its data goes in
// flash, and whether its two checksums hold.
struct BlockRecord {
    std::uint32_t Index = 0;  // its place in the list of whole blocks, from 0
    std::int64_t FileOffset = 0;
    std::uint32_t Address = 0;
    std::uint32_t Length = 0;
    bool DataChecksumOk = true;
    bool HeaderChecksumOk = true;
    bool IsPpm = false;               // its data is a PPM language pack
    std::uint8_t LanguageLetter = 0;  // data byte 40 when IsPpm
};

enum class StopKind {
    EndOfFile,     // the file ends right after a whole block (or is empty)
    BadMarker,     // a header without the 0x0B marker
    EndsInHeader,  // fewer than 9 bytes left for a header
    EndsInData,    // a whole header, but fewer data bytes than its length
};

struct ScanStop {
    StopKind Kind = StopKind::EndOfFile;
    // Where the header of the block that could not be read begins; the file
    // size at EndOfFile.
    std::int64_t FileOffset = 0;
    // Bytes of the header (EndsInHeader) or of the data (EndsInData) present.
    std::int64_t BytesPresent = 0;
    // The header as read (BadMarker, EndsInData).
    BlockHeader Header{};
};

struct FileScan {
    std::vector<BlockRecord> Blocks;
    ScanStop Stop;
};

BlockRecord RecordBlock(std::uint32_t index, std::int64_t fileOffset, const BlockHeader& header,
                        std::span<const std::uint8_t> data);

// Reads input from its position to its end, or to the first block that is
// not whole; buffer holds at least 65535 bytes. Errors other than a file that
// ends too early propagate.
template <class Input>
FileScan ScanBlocks(Input& input, std::span<std::uint8_t> buffer) {
    FileScan scan;
    BlockHeader header{};
    while (input.Position() < input.Size()) {
        const std::int64_t offset = input.Position();
        const std::int64_t rest = input.Size() - offset;
        if (rest < static_cast<std::int64_t>(BlockHeaderSize)) {
            scan.Stop = {StopKind::EndsInHeader, offset, rest, {}};
            return scan;
        }
        header = {};
        bool marked = false;
        try {
            marked = ReadBlock(input, header, buffer);
        } catch (const StreamError& error) {
            // With 9 bytes left the header came whole; only its data can be short.
            const std::int64_t dataPresent = rest - static_cast<std::int64_t>(BlockHeaderSize);
            if (error.Kind != StreamErrorKind::EReadError || BlockLength(header) <= dataPresent)
                throw;
            scan.Stop = {StopKind::EndsInData, offset, dataPresent, header};
            return scan;
        }
        if (!marked) {
            scan.Stop = {StopKind::BadMarker, offset, 0, header};
            return scan;
        }
        const auto index = static_cast<std::uint32_t>(scan.Blocks.size());
        scan.Blocks.push_back(
            RecordBlock(index, offset, header, buffer.first(BlockLength(header))));
    }
    scan.Stop.FileOffset = input.Position();
    return scan;
}
