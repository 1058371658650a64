// The handles of the Windows side of the platform layer, shared by its
// sources. Every call goes through the 8-bit ("A") functions, so that every
// name passes in the ANSI code page unconverted, the same way in every call.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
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

// The full name of the file an open handle reaches, a link followed; empty
// when the system cannot tell.
inline std::string FinalName(const File& file) {
    std::string name(32768, '\0');
    const DWORD length =
        GetFinalPathNameByHandleA(Handle(file), name.data(), static_cast<DWORD>(name.size()), 0);
    if (length == 0 || length >= name.size()) return "";
    name.resize(length);
    return name;
}

// True when the file opened by name has another name of its own: name is a
// link. Wine shows a symbolic link of the Unix side as the file it leads to,
// with no reparse point, but its final name is the target's.
inline bool LeadsElsewhere(const File& file, const std::string& name) {
    const std::string final = FinalName(file);
    if (final.empty()) return false;
    const auto lastPart = [](const std::string& path) {
        const std::size_t last = path.find_last_of("\\/:");
        return last == std::string::npos ? path : path.substr(last + 1);
    };
    return _stricmp(lastPart(final).c_str(), lastPart(name).c_str()) != 0;
}
