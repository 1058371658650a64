// Cutting of a Tovrik image into 8192-byte blocks of a Zolvane block file.
#pragma once

#include <cstdint>
#include <cstdio>

inline constexpr std::uint32_t PieceSize = 8192;

enum class EmitOutcome { Done, ReadFailed, WriteFailed };

// Reads size bytes (a multiple of PieceSize) from source and writes each piece
// behind its header to destination, the first at startAddress. Stops at the
// first read or write that comes up short.
EmitOutcome EmitBlocks(std::FILE* source, std::FILE* destination, std::uint32_t startAddress,
                       std::uint32_t size);
