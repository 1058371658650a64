#include "zvinfo/check.h"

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
    if (summary.BaseAddress != NoBaseAddress && mcu.Layout.DataEnd > 0 && dataEnd > address) {
        pair.OverlapUpTo = dataEnd - 1;
        ++pair.Problems;
    }
    return pair;
}
