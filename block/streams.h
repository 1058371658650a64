// What the block readers and writers are written over, checked by the
// compiler: FileReader, FileWriter and zv2tovrik's ImageBuffer in the
// programs, the memory doubles in the tests. A call that fails throws its Failure.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// Sequential reads through a buffer. Buffered() is what is buffered from
// Position() on; Fill(need) makes at least need bytes buffered, or all that
// is left of the Size() bytes, and may move them (spans taken before are no
// longer valid); Consume(count) moves the position past count of them.
template <class T>
concept BufferedInput = requires(T& input, const T& read, std::size_t count) {
    { read.Name() } -> std::convertible_to<const std::string&>;
    { read.Position() } -> std::same_as<std::int64_t>;
    { read.Size() } -> std::same_as<std::int64_t>;
    { read.Buffered() } -> std::same_as<std::span<const std::uint8_t>>;
    input.Fill(count);
    input.Consume(count);
};

// Writes at offsets, as the image is written: a later write over an earlier
// one holds the later bytes. The bytes of a write must stay as they are
// until the next Flush().
template <class T>
concept PositionedOutput = requires(T& output, std::int64_t offset,
                                    std::span<const std::uint8_t> data) {
    output.WriteAt(offset, data);
    output.Flush();
};

// Writes one after another, as the block file is written. The bytes of a
// write must stay as they are until the next Flush().
template <class T>
concept SequentialOutput = requires(T& output, std::span<const std::uint8_t> data) {
    output.Append(data);
    output.Flush();
};
