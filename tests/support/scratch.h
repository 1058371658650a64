// Scratch folders and small file helpers for the end-to-end tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// A byte-for-byte file name as a path, and back. The programs' names are
// bytes of the ANSI code page on Windows, where std::filesystem would take
// them as UTF-8; elsewhere the bytes are the name.
std::filesystem::path PathOf(const std::string& name);
std::string NameOf(const std::filesystem::path& path);

// A fresh empty folder in parent, removed with everything in it when the test
// ends.
class ScratchDir {
public:
    explicit ScratchDir(
        const std::filesystem::path& parent = std::filesystem::temp_directory_path());
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    // name is a byte-for-byte name, as the programs take and print it.
    std::filesystem::path operator/(const std::string& name) const { return path_ / PathOf(name); }

private:
    std::filesystem::path path_;
};

void WriteBytes(const std::filesystem::path& file, const Bytes& bytes);
Bytes ReadBytes(const std::filesystem::path& file);

// The bytes as text.
inline std::string Text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// size bytes of a pattern that differs from block to block and byte to byte.
Bytes Pattern(std::size_t size, std::uint8_t seed = 0);

// The names in folder as bytes, sorted.
std::vector<std::string> Listing(const std::filesystem::path& folder);
