// The process on Windows: its raw command line, the lead bytes of its code
// page and the system's error texts.
#include "platform/process.h"

#include <windows.h>

#include <optional>
#include <string>

LeadByteTable SystemLeadBytes() {
    LeadByteTable lead{};
    CPINFO info{};
    if (GetCPInfo(CP_ACP, &info) == 0 || info.MaxCharSize < 2) return lead;
    // Pairs of first and last byte of each range, ended by a pair of zeros.
    for (int i = 0; i + 1 < MAX_LEADBYTES && info.LeadByte[i] != 0; i += 2)
        for (unsigned b = info.LeadByte[i]; b <= info.LeadByte[i + 1]; ++b) lead[b] = true;
    return lead;
}

std::optional<std::string> RawCommandLine() {
    return std::string(GetCommandLineA());
}

std::optional<std::string> CommandLineMarkingUnheld(char mark) {
    const wchar_t* const wide = GetCommandLineW();
    const char standIn[2] = {mark, '\0'};
    // Without best fit, a character the code page lacks becomes the stand-in
    // and is told, instead of turning silently into a look-alike ('u' for
    // U+0171) that names another file. A code page that takes no stand-in
    // (UTF-8) fails the call: it holds every character.
    BOOL unheld = FALSE;
    const int size =
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, nullptr, 0, standIn, &unheld);
    if (size <= 0 || !unheld) return std::nullopt;
    std::string line(static_cast<std::size_t>(size), '\0');
    if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, line.data(), size, standIn,
                            nullptr) != size)
        return std::nullopt;
    line.pop_back();  // the terminating zero
    return line;
}

unsigned SystemCodePage() {
    return GetACP();
}

void PrepareProcess() {}

std::string SystemErrorText(int error) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string line = length > 0 && text != nullptr ? std::string(text, length)
                                                     : "Error " + std::to_string(error);
    LocalFree(text);
    // One line as strerror gives it: no line end, no closing period.
    while (!line.empty() &&
           (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' || line.back() == '.'))
        line.pop_back();
    return line;
}

bool RefusesWriting(int error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT;
}
