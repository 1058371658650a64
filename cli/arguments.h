// The command line of tovrik2zv: the splitting of one command-line string into
// arguments, and the reading of the start address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "names/names.h"

// The arguments after the program name. Blanks and tabs separate them; a
// double quote opens or closes a quoted run and is dropped; a backslash right
// before a double quote puts that double quote in, any other backslash is
// kept. An empty quoted run is an empty argument.
std::vector<std::string> SplitArguments(std::string_view commandLine, const LeadByteTable& lead);

// Hexadecimal digits, either case, no prefix; empty means 0. None when a
// character is no digit or the value does not fit in 24 bits.
std::optional<std::uint32_t> ReadStartAddress(std::string_view text);
