// The text zvinfo prints for a block file: a table with one row per block, the
// line of the problem where reading stopped, and a summary of "Label: value"
// lines; for an MCU file with its alignator, a summary of the pair. Pure
// formatting of what the check found; the layout is described in the README
// and in zvinfo(1).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "blockfile/block_reader.h"
#include "zvinfo/coverage.h"
#include "zvinfo/findings.h"

// How much of what is held Spill hands on.
enum class SpillAmount { WholePieces, All };

// The report as it is made, handed on to Write in pieces of PieceSize, so
// that no more than a piece of it is ever held. Rows are written straight
// into the buffer, which has room for one row past a piece.
struct ReportOut {
    static constexpr std::size_t PieceSize = 1 << 16;
    static constexpr std::size_t RowRoom = 128;  // the longest row is about 80 characters

    std::function<void(std::string_view)> Write;
    std::unique_ptr<char[]> Buffer{new char[PieceSize + RowRoom]};
    std::size_t Used = 0;  // of Buffer, below PieceSize between calls
    // The last row's block number and length and their columns as written
    // (a length takes 16 bits, 6 characters): a row mostly numbers the block
    // after the last one, and the blocks of a file mostly have one length.
    std::uint64_t LastRow = ~std::uint64_t{0};
    char LastRowText[24] = {};
    std::size_t LastRowWidth = 0;
    std::uint32_t LastLength = ~std::uint32_t{0};
    char LastLengthText[6] = {};

    // What is held and not yet handed on.
    std::string_view Held() const { return {Buffer.get(), Used}; }
    void Append(std::string_view text);
    // Hands on a whole piece once one is held, or all that is held. Inline:
    // it runs for every line.
    void Spill(SpillAmount amount = SpillAmount::WholePieces) {
        if (amount == SpillAmount::All || Used >= PieceSize) HandOn(amount);
    }
    // Spill's work once there is something to hand on.
    void HandOn(SpillAmount amount);
};

void WriteTableHeading(ReportOut& report);
void WriteBlockRow(ReportOut& report, std::uint64_t index, const BlockRead& block,
                   const BlockNotes& notes);
// The problem line for a file that stopped before its end; nothing otherwise.
void WriteStopLine(ReportOut& report, const BlockRead& stop);
// The summary; imageName is what zv2tovrik would name the image.
void WriteSummary(ReportOut& report, const FileCheck& check, const AddressCoverage& coverage,
                  const std::string& imageName);
// What follows the rows of a file: the problem line, an empty line, the
// summary and an empty line.
void WriteFileEnd(ReportOut& report, const FileCheck& check, const AddressCoverage& coverage,
                  const std::string& imageName);

// What zv2tovrik makes of an MCU file with its alignator, then an empty line.
// imageName is what zv2tovrik would name the image, problems those of both
// files and of the pair.
void WritePairSummary(ReportOut& report, const PairCheck& pair, const std::string& alignatorName,
                      const std::string& imageName, std::uint64_t problems);

// "Label:" and the value in the column of all values.
void WriteLine(ReportOut& report, std::string_view label, std::string_view value);
