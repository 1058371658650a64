/*
 * Turns one whole block into a record, comparing both computed checksums with the values its
 * header stores.
 */
#include "block_scan.h"

BlockRecord RecordBlock(std::uint32_t index, std::int64_t fileOffset, const BlockHeader& header,
                        std::span<const std::uint8_t> data) {
    BlockRecord record;
    record.Index = index;
    record.FileOffset = fileOffset;
    record.Address = BlockAddress(header);
    record.Length = BlockLength(header);
    record.DataChecksumOk = DataChecksum(data) == header[4];
    record.HeaderChecksumOk = HeaderChecksum(header) == header[8];
    record.IsPpm = IsPpmPack(data);
    // Byte 40 is read only once IsPpmPack accepts the data; other blocks keep letter 0.
    if (record.IsPpm) record.LanguageLetter = data[40];
    return record;
}
