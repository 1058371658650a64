// Writes a small seed corpus for every fuzz target: make_fuzz_seeds <folder>
// makes <folder>/<target>/<seed> files in the input layouts the targets read.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "tests/support/blocks.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Each char is converted to an unsigned byte, so "\x95" gives 0x95 whether or not char is signed.
// The braces pick the iterator-range constructor, as string iterators cannot be list elements.
Bytes Text(const std::string& text) {
    return {text.begin(), text.end()};
}

// The first argument is taken by value and extended, so a vector the seeds share, such as
// twoBlocks, is unchanged after it has been joined to something.
Bytes Join(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The values wrap at 256: Counting(256, 1) runs from 1 to 255 and ends in 0. A different start
// keeps blocks of one file distinguishable, so bytes put in the wrong place show.
Bytes Counting(std::size_t size, std::uint8_t from = 0) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(from + i);
    return bytes;
}

// A language pack's data: "PPM", then the letter at byte 40.
Bytes PpmData(std::uint8_t letter, std::size_t size = 64) {
    // With the default size the fill runs from 0x20 to 0x5F. A smaller size must still be at least
    // 41, or there is no byte 40 to hold the letter.
    return AsPpmPack(Counting(size, 0x20), letter);
}

// fuzz_assemble_image: alignator length, alignator, block file.
Bytes AssembleInput(const Bytes& alignator, const Bytes& file) {
    // The braces make a vector of one element, the length, and not a vector of that many bytes.
    // One byte holds the length, so an alignator may have at most 255 bytes; a bare header gives
    // 9.
    Bytes input{static_cast<std::uint8_t>(alignator.size())};
    return Join(Join(input, alignator), file);
}

// Returns the nine header bytes alone. The data of 0xFF bytes exists only while the header is
// encoded, to give it its length and checksum: Header(0x100, 16) announces 16 data bytes that do
// not follow.
Bytes Header(std::uint32_t address, std::size_t length) {
    const BlockHeader header = EncodeBlockHeader(address, Bytes(length, 0xFF));
    return {header.begin(), header.end()};
}

// fuzz_image_rules: flags, [alignator address], block file.
Bytes RulesInput(const Bytes& file, std::optional<std::uint32_t> alignator = std::nullopt) {
    // Bit 0 must agree with the presence of the address: the target reads four address bytes only
    // when it is set, and otherwise takes everything after the flags as the block file.
    Bytes input{static_cast<std::uint8_t>(alignator ? 1 : 0)};
    // Little-endian, as FuzzInput::Word reads it: 0x50000 becomes 00 00 05 00.
    if (alignator) PutWord(input, *alignator);
    return Join(input, file);
}

// fuzz_output_name: flags, letter, BaseAddress, [lead table], name.
Bytes NameInput(bool ppm, std::uint8_t letter, std::uint32_t base, const std::string& name,
                const std::vector<std::uint8_t>& leadBytes = {}) {
    // Bit 0 marks a PPM image and bit 1 announces the table. An empty leadBytes leaves bit 1 clear
    // and the table out, so the name follows the base address directly.
    Bytes input{static_cast<std::uint8_t>((ppm ? 1 : 0) | (leadBytes.empty() ? 0 : 2)), letter};
    PutWord(input, base);
    if (!leadBytes.empty()) {
        // Parentheses are needed here: braces would make a table of two bytes, 32 and 0, and the
        // target would take the start of the name as the rest of the table.
        Bytes table(32, 0);
        // One bit per byte value, lowest bit first, matching the target's lead[i * 8 + bit]. For
        // 0x95 (149), 149 / 8 = 18 and 149 % 8 = 5, so byte 18 becomes 0x20 and is read back as
        // entry 18 * 8 + 5 = 149.
        for (const std::uint8_t lead : leadBytes) table[lead / 8] |= std::uint8_t(1u << (lead % 8));
        input = Join(input, table);
    }
    return Join(input, Text(name));
}

// fuzz_command_line: flags, [lead table], text.
Bytes LineInput(const std::string& text, const std::vector<std::uint8_t>& leadBytes = {}) {
    // The table flag is bit 0 in this layout, while NameInput has it in bit 1.
    Bytes input{static_cast<std::uint8_t>(leadBytes.empty() ? 0 : 1)};
    if (!leadBytes.empty()) {
        Bytes table(32, 0);
        // Same packing as in NameInput: 0x81 (129) sets bit 1 of byte 16.
        for (const std::uint8_t lead : leadBytes) table[lead / 8] |= std::uint8_t(1u << (lead % 8));
        input = Join(input, table);
    }
    return Join(input, Text(text));
}

// fuzz_block_header: address, length, pattern.
Bytes HeaderInput(std::uint32_t address, std::uint32_t length, const Bytes& pattern) {
    Bytes input;
    // The top 8 bits reach only the chunk size of the second reading: 0xFF270000 gives 1 + 255 %
    // 64 = 64 bytes, and the header holds 0x270000.
    PutWord(input, address);
    // The target shifts the low 17 bits right by the bits above them, so a length up to 0x1FFFF
    // arrives unchanged. 0x10000 is stored in the header but is too long for the read-back through
    // ReadBlock.
    PutWord(input, length);
    return Join(input, pattern);
}

// Target is the folder and Name the file in it, so a pair must occur once: a second seed with the
// same pair would overwrite the first.
struct Seed {
    const char* Target;
    const char* Name;
    Bytes Input;
};

std::vector<Seed> Seeds() {
    const Bytes noAlignator;
    // The first block ends at 0x10080 and the second starts at 0x10100, leaving a gap of 0x80
    // bytes. The alignator address 0x10080 is the first byte of that gap.
    const Bytes twoBlocks = BlockFile({{0x10000, Counting(0x80)}, {0x10100, Counting(0x80, 7)}});
    // The 64 bytes of the pack end at 0x20040, just where the second block starts, so there is no
    // gap.
    const Bytes ppm = BlockFile({{0x20000, PpmData('E')}, {0x20040, Counting(200)}});
    // Three adjoining blocks that are also cut short below: 9 + 256 + 4 bytes keep the first block
    // and 4 bytes of the second header, 9 + 100 bytes keep one header and 100 of its 256 data
    // bytes.
    const Bytes cut = BlockFile(
        {{0x270000, Counting(256)}, {0x270100, Counting(256, 1)}, {0x270200, Counting(256, 2)}});
    // Each input must be built by the helper for its target's layout; the compiler cannot tell a
    // mix-up, as all of them return Bytes. In "bad-checksums" both sums are wrong: the data and
    // byte 4 give 0x55 + 1 + 2 = 0x58 instead of 0, and bytes 1 to 8 give 0x58 instead of 0xFF.
    return {
        {"fuzz_assemble_image", "empty", AssembleInput(noAlignator, {})},
        {"fuzz_assemble_image", "gap", AssembleInput(noAlignator, twoBlocks)},
        {"fuzz_assemble_image", "ppm-aligned", AssembleInput(Header(0x50000, 0), ppm)},
        {"fuzz_assemble_image", "aligned-5-beyond-64k",
         AssembleInput(Header(0x10000 + 0x10000 + 5, 0), twoBlocks)},
        {"fuzz_assemble_image", "alignator-short", AssembleInput(Bytes{0x0B, 0x02}, twoBlocks)},
        {"fuzz_assemble_image", "alignator-below", AssembleInput(Header(0x100, 16), ppm)},
        {"fuzz_assemble_image", "three-blocks", AssembleInput(noAlignator, cut)},
        {"fuzz_assemble_image", "cut-in-header",
         AssembleInput(noAlignator, Bytes(cut.begin(), cut.begin() + 9 + 256 + 4))},
        {"fuzz_assemble_image", "cut-in-data",
         AssembleInput(noAlignator, Bytes(cut.begin(), cut.begin() + 9 + 100))},
        {"fuzz_assemble_image", "bad-marker",
         AssembleInput(noAlignator, Join(twoBlocks, Bytes{0x0A, 1, 2, 3, 4, 5, 6, 7, 8}))},
        {"fuzz_assemble_image", "below-base",
         AssembleInput(noAlignator, BlockFile({{0x8000, Counting(10)}, {0x7000, Counting(10)}}))},
        {"fuzz_assemble_image", "overlap",
         AssembleInput(noAlignator,
                       BlockFile({{0x1000, Counting(100)}, {0x1010, Counting(20, 9)}}))},
        {"fuzz_assemble_image", "ppm-replaced",
         AssembleInput(noAlignator, BlockFile({{0, PpmData('E')}, {0, PpmData('F')}}))},
        {"fuzz_assemble_image", "empty-block-first",
         AssembleInput(noAlignator, BlockFile({{0x30000, {}}, {0x3FFFF, Counting(2)}}))},
        {"fuzz_assemble_image", "far-apart",
         AssembleInput(noAlignator, BlockFile({{0, Counting(1)}, {0xFFFF00, Counting(16)}}))},

        {"fuzz_image_rules", "empty", RulesInput({})},
        {"fuzz_image_rules", "empty-aligned", RulesInput({}, 0x50000)},
        {"fuzz_image_rules", "gap", RulesInput(twoBlocks)},
        {"fuzz_image_rules", "gap-aligned-5-beyond-64k",
         RulesInput(twoBlocks, 0x10000 + 0x10000 + 5)},
        {"fuzz_image_rules", "gap-alignator-inside", RulesInput(twoBlocks, 0x10080)},
        {"fuzz_image_rules", "ppm", RulesInput(ppm)},
        {"fuzz_image_rules", "ppm-aligned", RulesInput(ppm, 0x50000)},
        {"fuzz_image_rules", "three-blocks", RulesInput(cut, 0x280000)},
        {"fuzz_image_rules", "cut-in-header",
         RulesInput(Bytes(cut.begin(), cut.begin() + 9 + 256 + 4))},
        {"fuzz_image_rules", "cut-in-data",
         RulesInput(Bytes(cut.begin(), cut.begin() + 9 + 100), 0x280000)},
        {"fuzz_image_rules", "bad-marker",
         RulesInput(Join(twoBlocks, Bytes{0x0A, 1, 2, 3, 4, 5, 6, 7, 8}))},
        {"fuzz_image_rules", "below-base",
         RulesInput(BlockFile({{0x8000, Counting(10)}, {0x7000, Counting(10)}}), 0x9000)},
        {"fuzz_image_rules", "below-base-then-cut",
         RulesInput(
             Join(BlockFile({{0x8000, Counting(10)}, {0x7000, Counting(10)}}), Bytes{0x0B, 0}))},
        {"fuzz_image_rules", "bad-checksums",
         RulesInput(
             Join(Bytes{0x0B, 0x01, 0x00, 0x00, 0x55, 0x00, 0x00, 0x02, 0x00}, Bytes{1, 2}))},
        {"fuzz_image_rules", "overlap",
         RulesInput(BlockFile({{0x1000, Counting(100)}, {0x1010, Counting(20, 9)}}))},
        {"fuzz_image_rules", "ppm-replaced",
         RulesInput(BlockFile({{0, PpmData('E')}, {0, PpmData('F')}}))},
        {"fuzz_image_rules", "ppm-slash", RulesInput(BlockFile({{0x20000, PpmData('/')}}))},
        {"fuzz_image_rules", "far-apart",
         RulesInput(BlockFile({{0, Counting(1)}, {0xFFFF00, Counting(16)}}), 0xFFFFFF)},

        {"fuzz_output_name", "plain", NameInput(false, 0x40, 0x10000, "Phone.zv")},
        {"fuzz_output_name", "backslash-dir", NameInput(false, 0x40, 0x10000, "Data\\Phone.zv")},
        {"fuzz_output_name", "dot-in-dir", NameInput(false, 0x40, 0x10000, "Old.fw\\Phone")},
        {"fuzz_output_name", "slash-dot-in-dir", NameInput(false, 0x40, 0x10000, "Old.fw/Phone")},
        {"fuzz_output_name", "dots", NameInput(false, 0x40, 0x10000, "Phone.old.zv")},
        {"fuzz_output_name", "all-extension", NameInput(false, 0x40, 0x10000, "Data\\.zv")},
        {"fuzz_output_name", "drive", NameInput(false, 0x40, 0x10000, "C:Phone.zv")},
        {"fuzz_output_name", "no-blocks", NameInput(false, 0x40, 0xFFFFFFFF, "Empty.zv")},
        {"fuzz_output_name", "ppm", NameInput(true, 'E', 0x20000, "Lang.zv")},
        {"fuzz_output_name", "ppm-slash", NameInput(true, '/', 0x20000, "dir/Lang.zv")},
        {"fuzz_output_name", "ppm-backslash", NameInput(true, '\\', 0x20000, "Lang.zv")},
        {"fuzz_output_name", "ppm-nul", NameInput(true, 0, 0x20000, "Lang.zv")},
        {"fuzz_output_name", "ppm-high", NameInput(true, 0xC8, 0x20000, "Lang.zv")},
        {"fuzz_output_name", "double-byte",
         NameInput(false, 0x40, 0x10000, "Phone.\x95\\", {0x95})},
        {"fuzz_output_name", "double-byte-dot",
         NameInput(true, 0x95, 0x10000, "a\\b\x95.zv\x95", {0x95})},

        {"fuzz_command_line", "quoted", LineInput("\"a b\" c.zv\td")},
        {"fuzz_command_line", "escaped-quote", LineInput("a\\\"b \"c d\\\" e\" f")},
        {"fuzz_command_line", "empty-quotes", LineInput("\"\" Phone.zv \"")},
        {"fuzz_command_line", "joined", LineInput("x\"y z\"w \"\"\"\"k")},
        {"fuzz_command_line", "list", LineInput("270000\nimage.fls\nout \"1\".zv")},
        {"fuzz_command_line", "address", LineInput("27abCD")},
        {"fuzz_command_line", "address-long", LineInput("0000000270000")},
        {"fuzz_command_line", "address-prefix", LineInput("0x270000")},
        {"fuzz_command_line", "address-wide", LineInput("123456789")},
        {"fuzz_command_line", "double-byte", LineInput("\x81\" \x81\\\"x \"\x81\"\" y", {0x81})},

        {"fuzz_block_header", "all-ff", HeaderInput(0x270000, 8192, {0xFF})},
        {"fuzz_block_header", "abc", HeaderInput(0, 3, Text("abc"))},
        {"fuzz_block_header", "empty", HeaderInput(0x123456, 0, {})},
        {"fuzz_block_header", "high-bits", HeaderInput(0xFF270000, 0x10000, {0x01, 0x80})},
        {"fuzz_block_header", "longest", HeaderInput(0xFFFFFF, 0xFFFF, {0x01})},
    };
}

}  // namespace

// Returns 2 for a wrong number of arguments and 1 at the first stream found failed, which leaves
// the seeds written before it in place.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::printf("Usage: make_fuzz_seeds <folder>\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    for (const Seed& seed : Seeds()) {
        const std::filesystem::path target = folder / seed.Target;
        // Makes missing parent folders too, and accepts a folder that exists, as it does from the
        // second seed of a target on.
        std::filesystem::create_directories(target);
        // Binary mode keeps a 0x0A byte from becoming two bytes on Windows, which would shift the
        // fields after it. Truncating replaces a seed from an earlier run; other files in the
        // folder stay.
        std::ofstream out(target / seed.Name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(seed.Input.data()),
                  static_cast<std::streamsize>(seed.Input.size()));
        if (!out) {
            std::printf("Error: Cannot write %s.\n", (target / seed.Name).c_str());
            return 1;
        }
    }
    return 0;
}
