// A header encoded and read back, through the readers and through ReadBlock,
// the block reader of zv2tovrik and zvinfo.
//
// Input: the address (4 bytes, little-endian; its top 8 bits, which a header
// does not hold, pick the chunk size of a second reading), the data length
// (4 bytes; its low 17 bits count, so lengths beyond the 16 bits a reader
// takes occur, shifted right by the next 5 bits), then bytes that are
// repeated to make up the data. The first nine input bytes are also read as
// a header as they stand.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "block/block_header.h"
#include "blockfile/block_reader.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/memory_stream.h"

namespace {

void Require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzInput in{{bytes, size}};
    const std::uint32_t address = in.Word();
    // The bits above them shift the length down, so that most inputs are
    // short and fast while every length up to 0x1FFFF still occurs.
    const std::uint32_t lengthWord = in.Word();
    const std::uint32_t length = (lengthWord & 0x1FFFF) >> (lengthWord >> 17) % 32;
    const auto pattern = in.Rest();
    // The pattern once, then what is filled copied after itself: a few
    // copies, where a loop over the bytes would cost most of the run.
    std::vector<std::uint8_t> data(length, 0x00);
    std::size_t filled = std::min<std::size_t>(pattern.size(), data.size());
    std::copy_n(pattern.begin(), filled, data.begin());
    for (; filled > 0 && filled < data.size(); filled *= 2)
        std::copy_n(data.begin(), std::min(filled, data.size() - filled),
                    data.begin() + static_cast<std::ptrdiff_t>(filled));
    const std::vector<std::uint8_t> before = data;

    const BlockHeader header = EncodeBlockHeader(address, data);
    Require(data == before, "the data is left unchanged");
    Require(header[0] == 0x0B && IsBlockHeader(header), "the marker");
    Require(BlockAddress(header) == (address & 0xFFFFFF), "the address reads back");
    Require(BlockLength(header) == (length & 0xFFFF), "the length reads back (16 bits)");
    const std::uint32_t stored =
        std::uint32_t{header[5]} << 16 | std::uint32_t{header[6]} << 8 | header[7];
    Require(stored == length, "all 24 bits of the length are stored");

    // The sum of the data from the pattern: whole repeats, then a part.
    unsigned patternSum = 0;
    unsigned partSum = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        patternSum += pattern[i];
        if (i < length % pattern.size()) partSum += pattern[i];
    }
    const std::size_t repeats = pattern.empty() ? 0 : length / pattern.size();
    const unsigned dataSum =
        header[4] + static_cast<unsigned>(repeats % 256) * patternSum + partSum;
    Require(dataSum % 256 == 0, "the data bytes and byte 4 sum to 0");
    unsigned headerSum = 0;
    for (std::size_t i = 1; i <= 8; ++i) headerSum += header[i];
    Require(headerSum % 256 == 0xFF, "bytes 1 to 8 sum to 0xFF");
    Require(DataChecksum(data) == header[4] && HeaderChecksum(header) == header[8],
            "the checksum helpers agree with the header");

    // The block written out reads back whole, and not a byte further, from a
    // buffer holding everything and from one filled a few bytes at a time.
    if (length <= 0xFFFF) {
        std::vector<std::uint8_t> file(header.begin(), header.end());
        file.insert(file.end(), data.begin(), data.end());
        file.push_back(0x0B);  // the start of a next block
        auto readBack = [&](auto& input) {
            const BlockRead read = ReadBlock(input, [] {});
            Require(read.Status == BlockStatus::Whole, "ReadBlock accepts the block");
            Require(read.FileOffset == 0, "the block starts the file");
            Require(read.Header == header, "ReadBlock reads the header");
            Require(
                read.Data.size() == data.size() &&
                    (data.empty() || std::memcmp(read.Data.data(), data.data(), data.size()) == 0),
                "ReadBlock reads the data");
            Require(input.Position() == static_cast<std::int64_t>(9 + data.size()),
                    "ReadBlock stops at the end of the block");
            const BlockRead next = ReadBlock(input, [] {});
            Require(next.Status == BlockStatus::EndsInHeader && next.BytesPresent == 1 &&
                        next.FileOffset == static_cast<std::int64_t>(9 + data.size()),
                    "the byte after it is a header cut short");
        };
        MemoryInput whole{file};
        readBack(whole);
        ChunkedInput chunked(file, 1 + (address >> 24) % 64, MaxBlockSize);
        readBack(chunked);
    }

    // Any nine bytes: the readers widen every byte as unsigned.
    if (size >= 9) {
        BlockHeader raw;
        std::copy(bytes, bytes + 9, raw.begin());
        Require(IsBlockHeader(raw) == (raw[0] == 11), "IsBlockHeader tests byte 0 only");
        Require(BlockAddress(raw) == raw[1] * 65536u + raw[2] * 256u + raw[3], "BlockAddress");
        Require(BlockLength(raw) == raw[6] * 256u + raw[7], "BlockLength ignores byte 5");
    }
    return 0;
}
