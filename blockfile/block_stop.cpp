#include "blockfile/block_stop.h"

#include "blockfile/numbers.h"

std::string DescribeStop(const BlockRead& stop) {
    switch (stop.Status) {
    case BlockStatus::Whole:
    case BlockStatus::EndOfFile:
        return {};
    case BlockStatus::BadMarker:
        return "bad marker " + Hex(stop.Header[0], 2) + ", not 0B";
    case BlockStatus::EndsInHeader:
        return "the file ends inside a block header (" +
               Decimal(static_cast<std::uint64_t>(stop.BytesPresent)) + " of 9 bytes)";
    case BlockStatus::EndsInData:
        return "the file ends inside the data of the block at " +
               Hex(BlockAddress(stop.Header), AddressDigits) + " (" +
               Decimal(static_cast<std::uint64_t>(stop.BytesPresent)) + " of " +
               Decimal(BlockLength(stop.Header)) + " bytes)";
    }
    return {};
}

std::string StopDetail(const BlockRead& stop) {
    if (stop.Status == BlockStatus::BadMarker && stop.FileOffset == 0)
        return "no block marker at byte 0 (" + Hex(stop.Header[0], 2) +
               " stands there, not 0B): this is no Zolvane block file (tovrik2zv cuts a raw "
               "image into one)";
    return "at offset " + Hex(static_cast<std::uint64_t>(stop.FileOffset), OffsetDigits) + ": " +
           DescribeStop(stop);
}
