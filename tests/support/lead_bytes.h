// Lead-byte tables for the tests of the splitters and the name composition.
#pragma once

#include "names/names.h"

// A single-byte code page: every byte stands for itself.
inline LeadByteTable NoLeadBytes() {
    return {};
}

// 0x95 starts a double-byte character, as in the Japanese and Chinese code pages.
inline LeadByteTable LeadBytes95() {
    LeadByteTable lead{};
    lead[0x95] = true;
    return lead;
}
