// What the block readers and writers are written over, checked by the
// compiler: FileReader and FileWriter in the programs, the memory doubles in
// the tests. A call that fails throws its Failure.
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

// Memory an output hands out for its next bytes, from the highest end
// written so far on: At[i] is the byte for offset From + i, i below Size.
struct OutputRoom {
    std::uint8_t* At;
    std::int64_t From;
    std::size_t Size;  // 0 when the output has no room to give now
};

// Writes at offsets, as the image is written. The bytes of a write must stay
// as they are until the next Flush(). Room() hands out room for the bytes
// above all written, which the caller fills in place, every byte up to an
// end, and hands back with Take(end): that is one write of the bytes From to
// end (none when end is From). Any other call ends the room untaken.
template <class T>
concept PositionedOutput = requires(T& output, std::int64_t offset,
                                    std::span<const std::uint8_t> data) {
    output.WriteAt(offset, data);
    output.Flush();
    { output.Room() } -> std::same_as<OutputRoom>;
    output.Take(offset);
};

// Writes one after another, as the block file is written. The bytes of a
// write must stay as they are until the next Flush().
template <class T>
concept SequentialOutput = requires(T& output, std::span<const std::uint8_t> data) {
    output.Append(data);
    output.Flush();
};
