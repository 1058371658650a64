/*
 * Combines the finished checks of an MCU file and its alignator; a refused MCU file is flagged but
 * not added to the problems.
 */
#include "zvinfo/check.h"

PairCheck CheckPair(const FileCheck& mcu, const FileCheck& alignator) {
    PairCheck pair;
    pair.McuRefused = mcu.Layout.FirstBelowBase || mcu.Stop.Status != BlockStatus::EndOfFile;
    pair.AlignatorAddress = alignator.FirstAddress;
    // Without a first address there is nothing to align to, so the lengths and overlap stay unset.
    if (!pair.AlignatorAddress) {
        ++pair.Problems;
        return pair;
    }
    const std::uint32_t address = *pair.AlignatorAddress;
    pair.AlignedLength = ImageLength(mcu.Layout, address);
    pair.AlignmentFill = pair.AlignedLength - ImageLength(mcu.Layout);
    pair.OverlapUpTo = OverlapWithAlignator(mcu.Layout, address);
    if (pair.OverlapUpTo) ++pair.Problems;
    return pair;
}
