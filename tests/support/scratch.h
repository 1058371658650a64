// Scratch folders and small file helpers for the end-to-end tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// A fresh empty folder, removed with everything in it when the test ends.
class ScratchDir {
public:
    ScratchDir();
    // A fresh folder under root instead of the system's temporary folder.
    explicit ScratchDir(const std::filesystem::path& root);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void WriteBytes(const std::filesystem::path& file, const Bytes& bytes);
Bytes ReadBytes(const std::filesystem::path& file);

// size bytes of a pattern that differs from block to block and byte to byte.
Bytes Pattern(std::size_t size, std::uint8_t seed = 0);

// The names in folder, sorted.
std::vector<std::string> Listing(const std::filesystem::path& folder);
