// ComposeOutputName with any input name, summary and lead-byte table.
//
// Input: a flags byte (bit 0: a PPM image, bit 1: a lead-byte table of 32
// bytes follows, one bit per byte value), the language letter, BaseAddress
// (4 bytes, little-endian), the table if flagged, then the name.
//
// The output name must keep the input's directory part (everything through the
// last '\', ':' or '/' that is not the second byte of a double-byte character)
// unchanged, gain no directory part of its own and end in ".fls"; in full it is
// the stem, the kind part, eight upper-case hexadecimal digits and ".fls".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "blockfile/output_name.h"
#include "fuzz/fuzz_input.h"

namespace {

void Require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

// trail[i] is true when name[i] is the second byte of a double-byte character,
// found by reading the characters from the front.
std::vector<bool> TrailBytes(const std::string& name, const LeadByteTable& lead) {
    std::vector<bool> trail(name.size(), false);
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (lead[static_cast<unsigned char>(name[i])] && i + 1 < name.size()) trail[++i] = true;
    }
    return trail;
}

// Length of the directory part: through the last delimiter that is no trail byte.
std::size_t DirectoryPartLength(const std::string& name, const LeadByteTable& lead) {
    const std::vector<bool> trail = TrailBytes(name, lead);
    for (std::size_t i = name.size(); i-- > 0;) {
        const char c = name[i];
        if ((c == '\\' || c == ':' || c == '/') && !trail[i]) return i + 1;
    }
    return 0;
}

std::string Stem(const std::string& name, const LeadByteTable& lead) {
    const std::vector<bool> trail = TrailBytes(name, lead);
    const std::size_t directory = DirectoryPartLength(name, lead);
    for (std::size_t i = name.size(); i-- > directory;) {
        if (name[i] == '.' && !trail[i]) return name.substr(0, i);
    }
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in{{data, size}};
    const std::uint8_t flags = in.Byte();
    ImageSummary summary;
    summary.IsPpm = (flags & 1) != 0;
    summary.LanguageLetter = in.Byte();
    summary.BaseAddress = static_cast<std::int32_t>(in.Word());
    LeadByteTable lead{};
    if ((flags & 2) != 0) {
        for (std::size_t i = 0; i < 32; ++i) {
            const std::uint8_t bits = in.Byte();
            for (std::size_t bit = 0; bit < 8; ++bit) lead[i * 8 + bit] = (bits >> bit & 1) != 0;
        }
    }
    const std::string input = in.RestAsString();

    const std::string output = ComposeOutputName(input, summary, lead);

    const std::size_t directory = DirectoryPartLength(input, lead);
    Require(output.size() >= 4 && output.compare(output.size() - 4, 4, ".fls") == 0,
            "the output name ends in .fls");
    Require(output.compare(0, directory, input, 0, directory) == 0,
            "the input's directory part is kept");
    Require(DirectoryPartLength(output, lead) == directory, "no directory part is added");

    std::string kind = "_MCU_";
    if (summary.IsPpm) {
        char letter = static_cast<char>(summary.LanguageLetter);
        if (letter == '\\' || letter == '/' || letter == ':' || letter == '\0') letter = '_';
        kind = std::string("_PPM_") + letter + "_";
    }
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(summary.BaseAddress));
    Require(output == Stem(input, lead) + kind + digits + ".fls",
            "stem, kind part, eight hexadecimal digits, .fls");
    return 0;
}
