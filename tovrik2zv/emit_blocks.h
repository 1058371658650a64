// Cutting of a Tovrik image into 8192-byte blocks of a Zolvane block file.
//
// Written over any source with Position, Size, Buffered, Fill and Consume and
// any destination with Append and Flush (FileReader and FileWriter in the
// program, memory streams in the tests). The destination is handed the
// pieces where they lie in the source's buffer, behind their headers, and
// writes a whole buffer of them at once.
#pragma once

#include <array>
#include <cstdint>

#include "block_header.h"

inline constexpr std::uint32_t PieceSize = 8192;
// Pieces handed over between two reads of the source: 1 MiB.
inline constexpr std::size_t PiecesPerRead = 128;

enum class EmitOutcome { Done, ReadFailed, WriteFailed };

// Reads the source (its size a multiple of PieceSize) from its position to
// its end and writes each piece behind its header to destination, the first
// at startAddress. Stops at the first read or write that fails. The
// source's buffer holds at least PiecesPerRead pieces.
template <class Source, class Destination>
EmitOutcome EmitBlocks(Source& source, Destination& destination, std::uint32_t startAddress) {
    std::array<BlockHeader, PiecesPerRead> headers;
    std::uint32_t address = startAddress;
    while (source.Position() < source.Size()) {
        if (!source.Fill(PiecesPerRead * PieceSize)) return EmitOutcome::ReadFailed;
        const auto bytes = source.Buffered();
        const std::size_t pieces = std::min(bytes.size() / PieceSize, PiecesPerRead);
        if (pieces == 0) return EmitOutcome::ReadFailed;
        for (std::size_t i = 0; i < pieces; ++i, address += PieceSize) {
            const auto piece = bytes.subspan(i * PieceSize, PieceSize);
            headers[i] = EncodeBlockHeader(address, piece);
            if (!destination.Append(headers[i]) || !destination.Append(piece))
                return EmitOutcome::WriteFailed;
        }
        // The source reads into the same buffer next.
        if (!destination.Flush()) return EmitOutcome::WriteFailed;
        source.Consume(pieces * PieceSize);
    }
    return EmitOutcome::Done;
}
