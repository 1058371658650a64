// Throughput of the in-memory work per block: encoding a header over its data,
// and assembling a block file into an image without the file system.
#include <benchmark/benchmark.h>

#include <variant>
#include <vector>

#include "block/block_header.h"
#include "tests/support/blocks.h"
#include "tests/support/memory_stream.h"
#include "zv2tovrik/assemble_image.h"

namespace {

void EncodeHeader(benchmark::State& state) {
    const std::vector<std::uint8_t> data(static_cast<std::size_t>(state.range(0)), 0xA5);
    std::uint32_t address = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(EncodeBlockHeader(address, data));
        address += 8192;
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(EncodeHeader)->Arg(256)->Arg(8192)->Arg(65535);

void AssembleInMemory(benchmark::State& state) {
    const auto blockSize = static_cast<std::size_t>(state.range(0));
    // 15 MiB from 0x100000: every address fits in the header's 24 bits, so the
    // whole file is assembled rather than stopped at a block that wrapped
    // around below the base.
    std::vector<TestBlock> blocks;
    for (std::uint32_t offset = 0; offset < 15u << 20;
         offset += static_cast<std::uint32_t>(blockSize))
        blocks.push_back({0x100000 + offset, std::vector<std::uint8_t>(blockSize, 0x3C)});
    const std::vector<std::uint8_t> file = BlockFile(blocks);
    const std::vector<std::uint8_t> fill(FillPiece, 0xFF);
    for (auto _ : state) {
        MemoryInput input{file};
        MemoryImage image;
        image.Bytes.reserve(17u << 20);
        try {
            AssembleImage(input, image, fill, {});
        } catch (const Failure&) {
            state.SkipWithError("block error");
        }
        benchmark::DoNotOptimize(image.Bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.size()));
}
BENCHMARK(AssembleInMemory)->Arg(256)->Arg(8192)->Unit(benchmark::kMillisecond);

}  // namespace
