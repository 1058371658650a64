// The lead bytes of a code page, for the pure string code that splits command
// lines and composes names; platform.h tells the system's own. Includes
// nothing of the system.
#pragma once

#include <array>

// lead[b] is true when byte b starts a double-byte character in the system's
// 8-bit code page. All false on single-byte code pages and on POSIX systems.
using LeadByteTable = std::array<bool, 256>;
