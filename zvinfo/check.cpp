#include "check.h"

BlockNotes CheckBlock(FileCheck& check, AddressCoverage& coverage, const BlockRead& block) {
    const std::uint32_t address = BlockAddress(block.Header);
    BlockNotes notes;
    notes.DataOk = DataChecksum(block.Data) == block.Header[4];
    notes.HeaderOk = HeaderChecksum(block.Header) == block.Header[8];
    notes.OutOfOrder = check.Blocks > 0 && address < check.LastAddress;
    notes.BelowBase = !PlaceBlock(check.Layout, block.Header, block.Data);
    coverage.Add(address, BlockLength(block.Header));
    check.LastAddress = address;
    ++check.Blocks;
    check.BadData += notes.DataOk ? 0 : 1;
    check.BadHeader += notes.HeaderOk ? 0 : 1;
    check.OutOfOrder += notes.OutOfOrder ? 1 : 0;
    check.BelowBase += notes.BelowBase ? 1 : 0;
    return notes;
}

PairCheck CheckPair(const FileCheck& mcu, const FileCheck& alignator) {
    PairCheck pair;
    pair.McuRefused = mcu.Layout.FirstBelowBase || mcu.Stop.Status != BlockStatus::EndOfFile;
    pair.AlignatorAddress = alignator.FirstAddress;
    if (!pair.AlignatorAddress) {
        ++pair.Problems;
        return pair;
    }
    const std::uint32_t address = *pair.AlignatorAddress;
    pair.AlignedLength = ImageLength(mcu.Layout, address);
    pair.AlignmentFill = pair.AlignedLength - ImageLength(mcu.Layout);
    const ImageSummary& summary = mcu.Layout.Summary;
    const std::int64_t dataEnd = summary.BaseAddress + mcu.Layout.DataEnd;
    if (summary.BaseAddress != -1 && mcu.Layout.DataEnd > 0 && dataEnd > address) {
        pair.OverlapUpTo = dataEnd - 1;
        ++pair.Problems;
    }
    return pair;
}
