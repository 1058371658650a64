/*
 * Gives tests a folder that removes itself, along with helpers that convert names, write, read and
 * generate bytes, and list folders. On Windows names pass through the ANSI code page, and one that
 * cannot be converted throws; elsewhere the bytes are used as they are. ScratchDir and Listing
 * rely on that conversion for the names they take and return.
 */
#include "tests/support/scratch.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#endif

#ifdef _WIN32
std::filesystem::path PathOf(const std::string& name) {
    if (name.empty()) return {};
    const int size = static_cast<int>(name.size());
    // The first call only asks for the length in wide characters, and 0 means failure; the second
    // call fills the buffer.
    const int wide = MultiByteToWideChar(CP_ACP, 0, name.data(), size, nullptr, 0);
    std::wstring text(static_cast<std::size_t>(wide), L'\0');
    if (wide == 0 || MultiByteToWideChar(CP_ACP, 0, name.data(), size, text.data(), wide) != wide)
        throw std::runtime_error("not a name in the ANSI code page: " + name);
    return std::filesystem::path(text);
}

std::string NameOf(const std::filesystem::path& path) {
    const std::wstring& text = path.native();
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int narrow =
        WideCharToMultiByte(CP_ACP, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string name(static_cast<std::size_t>(narrow), '\0');
    // A character without a byte of its own would turn into '?' unnoticed.
    BOOL lost = FALSE;
    BOOL* check = GetACP() == CP_UTF8 ? nullptr : &lost;  // UTF-8 loses none and takes no flag
    if (narrow == 0 ||
        WideCharToMultiByte(CP_ACP, 0, text.data(), size, name.data(), narrow, nullptr, check) !=
            narrow ||
        lost)
        throw std::runtime_error("a name outside the ANSI code page: " + path.string());
    return name;
}
#else
std::filesystem::path PathOf(const std::string& name) {
    return name;
}

std::string NameOf(const std::filesystem::path& path) {
    return path.native();
}
#endif

ScratchDir::ScratchDir(const std::filesystem::path& parent) {
    std::random_device random;
    for (;;) {
        path_ = parent / ("zolvane-test-" + std::to_string(random()) + std::to_string(random()));
        // create_directory returns false when the name is already taken, and the loop draws
        // another. Other errors, such as a missing parent, throw and end it.
        if (std::filesystem::create_directory(path_)) return;
    }
}

ScratchDir::~ScratchDir() {
    // Every call here takes an error_code, since an exception leaving a destructor would end the
    // test program.
    std::error_code ignored;
    // Tests may leave read-only folders behind; make them writable to remove them.
    // Links are passed over: they may point out of the folder (at /dev/full).
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        if (!it->is_symlink(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

void WriteBytes(const std::filesystem::path& file, const Bytes& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + NameOf(file));
}

Bytes ReadBytes(const std::filesystem::path& file) {
    // Opened at the end, so that tellg gives the size to allocate.
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error("cannot read " + NameOf(file));
    Bytes bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file that yields fewer bytes than its size sets the fail bit and throws instead of
    // returning a partly filled buffer.
    if (!in) throw std::runtime_error("cannot read " + NameOf(file));
    return bytes;
}

Bytes Pattern(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    // With seed 0 the bytes start 0, 131, 11 (262 % 251). Each block of 8192 adds another 17, so
    // byte 8192 is 144 where the first term alone would give 127. Values stay within 0 to 250.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 131 + i / 8192 * 17 + seed) % 251);
    return bytes;
}

std::vector<std::string> Listing(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(NameOf(entry.path().filename()));
    // directory_iterator gives no fixed order; sorting lets tests compare the list directly.
    // Subfolders are listed by name but not entered.
    std::sort(names.begin(), names.end());
    return names;
}
