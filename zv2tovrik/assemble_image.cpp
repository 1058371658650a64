/*
 * Formats the error text for a block below the base address, both addresses padded to six
 * hexadecimal digits.
 */
#include "assemble_image.h"

#include <cstdio>

std::string BlockBelowBaseMessage(std::uint32_t address, std::int32_t baseAddress) {
    char text[128];
    std::snprintf(text, sizeof text,
                  "Error: Block at address %06X lies below the first block's address %06X.\n\n",
                  static_cast<unsigned>(address), static_cast<unsigned>(baseAddress));
    return text;
}
