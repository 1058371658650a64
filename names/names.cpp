// The name rules of names.h: pure string code.
#include "names/names.h"

#include <cctype>
#include <string_view>

// Works on the bytes of a name alone, without asking the system about the file. Temporary names
// are built on the folder part, and the last check widens the device-name check with a prefix
// test.
std::string FolderPart(const std::string& name, const char* separators) {
    const std::size_t last = name.find_last_of(separators);
    return last == std::string::npos ? "" : name.substr(0, last + 1);
}

std::string TemporaryName(const std::string& target, const std::string& prefix,
                          std::uint32_t processId, int attempt, const char* separators) {
    return FolderPart(target, separators) + prefix + std::to_string(processId) + "-" +
           std::to_string(attempt) + ".tmp";
}

bool HasCharacterWindowsRefuses(const std::string& name, const LeadByteTable& lead) {
    for (std::size_t at = 0; at < name.size(); ++at) {
        const auto byte = static_cast<unsigned char>(name[at]);
        if (lead[byte]) {
            // Steps over the second byte unseen, since it may equal a refused character such as |
            // (0x7C).
            ++at;
            continue;
        }
        if (byte < 0x20 || std::string_view("\"<>|*?").find(name[at]) != std::string_view::npos)
            return true;
    }
    return false;
}

bool IsWindowsDeviceName(const std::string& name) {
    const std::size_t last = name.find_last_of("\\/:");
    std::string_view base = name;
    if (last != std::string::npos) base.remove_prefix(last + 1);
    // Cuts at the first dot, so C:\nul.tar.gz leaves nul; without a dot, npos keeps the whole
    // part.
    base = base.substr(0, base.find('.'));
    // Spaces before the extension are dropped by the system too.
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    std::string upper;
    for (const char c : base)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "NUL" || upper == "CON" || upper == "AUX" || upper == "PRN") return true;
    // The length test comes first so that upper[3] exists: COM10 fails it, COM0 fails the digit
    // range.
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
           upper[3] >= '1' && upper[3] <= '9';
}

bool OpensWindowsDevice(const std::string& name) {
    // The prefix catches \\.\pipe\x, whose last part, x, is no device name.
    return IsWindowsDeviceName(name) || name.starts_with("\\\\.\\");
}
