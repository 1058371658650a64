#include "check.h"

void CheckBlock(FileCheck& check, AddressCoverage& coverage, const BlockRead& block,
                ReportOut& report) {
    const std::uint32_t address = BlockAddress(block.Header);
    BlockNotes notes;
    notes.DataOk = DataChecksum(block.Data) == block.Header[4];
    notes.HeaderOk = HeaderChecksum(block.Header) == block.Header[8];
    notes.OutOfOrder = check.Blocks > 0 && address < check.LastAddress;
    notes.BelowBase = !PlaceBlock(check.Layout, block.Header, block.Data);
    WriteBlockRow(report, check.Blocks, block, notes);
    coverage.Add(address, BlockLength(block.Header));
    check.LastAddress = address;
    ++check.Blocks;
    check.BadData += notes.DataOk ? 0 : 1;
    check.BadHeader += notes.HeaderOk ? 0 : 1;
    check.OutOfOrder += notes.OutOfOrder ? 1 : 0;
    check.BelowBase += notes.BelowBase ? 1 : 0;
}

std::uint64_t ProblemCount(const FileCheck& check) {
    return check.BadData + check.BadHeader + check.BelowBase +
           (check.Stop.Status == BlockStatus::EndOfFile ? 0 : 1);
}
