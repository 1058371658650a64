// The handles of the Windows side of the platform layer, shared by its
// sources. Every call goes through the 8-bit ("A") functions, so that every
// name passes in the ANSI code page unconverted, the same way in every call.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/file_layer.h"

inline HANDLE Handle(const File& file) {
    return reinterpret_cast<HANDLE>(file.Handle());
}

inline File Wrap(HANDLE handle) {
    if (handle == INVALID_HANDLE_VALUE) return File();
    return File(reinterpret_cast<std::intptr_t>(handle));
}

inline bool HasWildcard(const std::string& name) {
    return name.find_first_of("*?") != std::string::npos;
}
