// Cutting of a Tovrik image into 8192-byte blocks of a Zolvane block file.
//
// Written over any BufferedInput source and SequentialOutput destination
// (FileReader and FileWriter in the program, memory streams in the tests).
// The destination is handed the pieces where they lie in the source's
// buffer, behind their headers, and writes a whole buffer of them at once. A read or write that
// fails throws its Failure from the source or destination.
#pragma once

#include <array>
#include <cstdint>

#include "block/block_header.h"
#include "block/streams.h"
#include "failure/failure.h"

inline constexpr std::uint32_t PieceSize = 8192;
// Pieces handed over between two reads of the source: 1 MiB.
inline constexpr std::size_t PiecesPerRead = 128;

// Reads the source (its size a multiple of PieceSize) from its position to
// its end and writes each piece behind its header to destination, the first
// at startAddress. Stops at the first read or write that fails. The
// source's buffer holds at least PiecesPerRead pieces.
template <BufferedInput Source, SequentialOutput Destination>
void EmitBlocks(Source& source, Destination& destination, std::uint32_t startAddress) {
    std::array<BlockHeader, PiecesPerRead> headers;
    std::uint32_t address = startAddress;
    while (source.Position() < source.Size()) {
        source.Fill(PiecesPerRead * PieceSize);
        const auto bytes = source.Buffered();
        const std::size_t pieces = std::min(bytes.size() / PieceSize, PiecesPerRead);
        // Less than a piece left: the source ends inside one.
        if (pieces == 0) throw Failure{FailureKind::ReadFailed, source.Name()};
        for (std::size_t i = 0; i < pieces; ++i, address += PieceSize) {
            const auto piece = bytes.subspan(i * PieceSize, PieceSize);
            headers[i] = EncodeBlockHeader(address, piece);
            destination.Append(headers[i]);
            destination.Append(piece);
        }
        // The source reads into the same buffer next.
        destination.Flush();
        source.Consume(pieces * PieceSize);
    }
}
