/*
 * Turns the one command-line string into separate arguments in a single left-to-right pass, and
 * hexadecimal text into a start address. Inside an argument the lead-byte table is asked before a
 * backslash or quote is looked for, so the second byte of a double-byte character is never
 * mistaken for either. The two functions share no state.
 */
#include "cli/arguments.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

std::vector<std::string> SplitArguments(std::string_view line, const LeadByteTable& lead) {
    std::size_t at = 0;
    while (at < line.size() && IsBlank(line[at])) ++at;
    // The program name follows simpler rules: when quoted, it ends at the next quote, with no
    // backslash escapes. An unclosed quote takes the whole line, leaving no arguments.
    if (at < line.size() && line[at] == '"') {
        const std::size_t close = line.find('"', at + 1);
        at = close == std::string_view::npos ? line.size() : close + 1;
    } else {
        while (at < line.size() && !IsBlank(line[at])) ++at;
    }

    std::vector<std::string> arguments;
    for (;;) {
        while (at < line.size() && IsBlank(line[at])) ++at;
        if (at == line.size()) return arguments;
        std::string argument;
        bool quoted = false;
        // An unclosed quote makes the argument run to the end of the line, blanks included.
        while (at < line.size() && (quoted || !IsBlank(line[at]))) {
            const char c = line[at];
            if (lead[static_cast<unsigned char>(c)] && at + 1 < line.size()) {
                argument += line.substr(at, 2);
                at += 2;
            } else if (c == '\\' && at + 1 < line.size() && line[at + 1] == '"') {
                argument += '"';
                at += 2;
            } else if (c == '"') {
                quoted = !quoted;
                ++at;
            } else {
                argument += c;
                ++at;
            }
        }
        arguments.push_back(std::move(argument));
    }
}

std::optional<std::uint32_t> ReadStartAddress(std::string_view text) {
    std::uint32_t value = 0;
    for (const char c : text) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else {
            return std::nullopt;
        }
        // Checking after each digit keeps this from wrapping: value is at most 0xFFFFFF
        // beforehand, so the result is at most 0xFFFFFFF. For "1F" it goes 1, then 1 * 16 + 15 =
        // 31.
        value = value * 16 + digit;
        // Block addresses are 24 bits wide: more would be cut without notice.
        if (value > 0xFFFFFF) return std::nullopt;
    }
    return value;
}
