// The two command-line splitters (SplitParams of zv2tovrik, SplitArguments
// of tovrik2zv) and the start-address reader of tovrik2zv.
//
// Input: a flags byte (bit 0: a lead-byte table of 32 bytes follows, one bit
// per byte value), the table if flagged, then the text. The text is split as
// a command line after a program name, read as a start address, and cut at
// line feeds into a list of arguments that is quoted, joined and split again.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/arguments.h"
#include "cli/params.h"
#include "fuzz/fuzz_input.h"

namespace {

void Require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

std::vector<std::string> CutAtLineFeeds(const std::string& text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        pieces.push_back(text.substr(start, end - start));
    pieces.push_back(text.substr(start));
    return pieces;
}

std::size_t TotalLength(const std::vector<std::string>& words) {
    std::size_t total = 0;
    for (const std::string& word : words) total += word.size();
    return total;
}

// Every double quote in a parameter is the second byte of a double-byte
// character: the rules have no escape, so no other double quote is kept.
bool QuotesOnlyAsTrailBytes(const std::string& param, const LeadByteTable& lead) {
    for (std::size_t i = 0; i < param.size(); ++i) {
        if (lead[static_cast<unsigned char>(param[i])] && i + 1 < param.size()) {
            ++i;
        } else if (param[i] == '"') {
            return false;
        }
    }
    return true;
}

void CheckSplitParams(const std::string& text, const LeadByteTable& lead) {
    const std::vector<std::string> params = SplitParams("prog " + text, lead);
    for (const std::string& param : params) {
        Require(!param.empty(), "SplitParams yields no empty parameter");
        Require(QuotesOnlyAsTrailBytes(param, lead), "SplitParams keeps no double quote");
    }
    Require(TotalLength(params) <= text.size(), "SplitParams adds no byte");

    // Round trip: non-empty words without double quotes or 0x00 bytes, each
    // inside double quotes, come back as they were.
    const LeadByteTable singleByte{};
    std::vector<std::string> words;
    std::string quoted = "prog";
    std::string plain = "prog";
    std::string paired = "prog";  // a lone pair of double quotes before every word
    bool plainFits = true;
    for (const std::string& piece : CutAtLineFeeds(text)) {
        std::string word;
        for (const char c : piece)
            if (c != '"' && c != '\0') word += c;
        if (word.empty()) continue;
        words.push_back(word);
        quoted += " \"" + word + "\"";
        plain += " " + word;
        paired += " \"\" \"" + word + "\"";
        for (const char c : word) plainFits = plainFits && static_cast<unsigned char>(c) > 32;
    }
    Require(SplitParams(quoted, singleByte) == words, "SplitParams undoes simple quoting");
    Require(SplitParams(paired + " \"\"", singleByte) == words,
            "a lone pair of double quotes is no parameter");
    if (plainFits) Require(SplitParams(plain, singleByte) == words, "SplitParams splits at blanks");
}

void CheckSplitArguments(const std::string& text, const LeadByteTable& lead) {
    const std::vector<std::string> arguments = SplitArguments("prog " + text, lead);
    Require(TotalLength(arguments) <= text.size(), "SplitArguments adds no byte");

    // Without double-byte characters every double quote kept stands for one
    // backslash-quote pair of the line; a bare double quote is never kept.
    const LeadByteTable singleByte{};
    std::size_t escaped = 0;
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '\\' && text[i + 1] == '"') ++escaped;
    std::size_t kept = 0;
    for (const std::string& argument : SplitArguments("prog " + text, singleByte))
        for (const char c : argument) kept += c == '"' ? 1 : 0;
    Require(kept == escaped, "SplitArguments keeps exactly the escaped double quotes");

    // Round trip: any words (empty ones too) that do not end in a backslash,
    // each inside double quotes with its own double quotes escaped.
    std::vector<std::string> words;
    std::string quoted = "prog";
    for (std::string word : CutAtLineFeeds(text)) {
        while (!word.empty() && word.back() == '\\') word.pop_back();
        words.push_back(word);
        quoted += " \"";
        for (const char c : word) quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
        quoted += '"';
    }
    Require(SplitArguments(quoted, singleByte) == words, "SplitArguments undoes simple quoting");
}

// Hexadecimal digits of either case; the value must fit in 24 bits.
std::optional<std::uint32_t> StartAddress(const std::string& text) {
    if (text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
    const std::size_t first = std::min(text.find_first_not_of('0'), text.size());
    const std::string_view digits = std::string_view(text).substr(first);
    if (digits.size() > 6) return std::nullopt;
    std::uint32_t value = 0;
    if (!digits.empty()) std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in{{data, size}};
    const std::uint8_t flags = in.Byte();
    LeadByteTable lead{};
    if ((flags & 1) != 0) {
        for (std::size_t i = 0; i < 32; ++i) {
            const std::uint8_t bits = in.Byte();
            for (std::size_t bit = 0; bit < 8; ++bit) lead[i * 8 + bit] = (bits >> bit & 1) != 0;
        }
    }
    const std::string text = in.RestAsString();

    CheckSplitParams(text, lead);
    CheckSplitArguments(text, lead);
    Require(ReadStartAddress(text) == StartAddress(text), "ReadStartAddress");
    return 0;
}
