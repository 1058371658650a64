// Naming of the finished image: the input name without its extension (its
// directory part kept, so the image lies beside the input), "_MCU_" or
// "_PPM_<letter>_", the base address in eight hexadecimal digits, ".fls".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "blockfile/image_rules.h"
#include "names/names.h"

// True when name[index] is the second byte of a double-byte character: the
// bytes right before it are an odd-length run of lead bytes.
bool IsTrailByte(std::string_view name, std::size_t index, const LeadByteTable& lead);

// Position of the last byte of name that is one of delimiters and not the
// second byte of a double-byte character; none when there is no such byte.
std::optional<std::size_t> LastDelimiter(std::string_view name, std::string_view delimiters,
                                         const LeadByteTable& lead);

std::string ComposeOutputName(const std::string& inputName, const ImageSummary& summary,
                              const LeadByteTable& lead);
