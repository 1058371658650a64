/*
 * Copies size bytes from source to destination in PieceSize pieces, each written behind a header
 * made from its address and contents.
 */
#include "emit_blocks.h"

#include <array>

#include "block_header.h"

EmitOutcome EmitBlocks(std::FILE* source, std::FILE* destination, std::uint32_t startAddress,
                       std::uint32_t size) {
    std::array<std::uint8_t, PieceSize> piece;
    for (std::uint32_t offset = 0; offset < size; offset += PieceSize) {
        // A short read, end of file included, returns before anything of that piece is written.
        if (std::fread(piece.data(), 1, piece.size(), source) != piece.size())
            return EmitOutcome::ReadFailed;
        const BlockHeader header = EncodeBlockHeader(startAddress + offset, piece);
        if (std::fwrite(header.data(), 1, header.size(), destination) != header.size() ||
            std::fwrite(piece.data(), 1, piece.size(), destination) != piece.size())
            return EmitOutcome::WriteFailed;
    }
    return EmitOutcome::Done;
}
