// Block reading and image assembly through AssembleImage, the template the
// program runs, over in-memory streams.
//
// Input: byte 0 gives the alignator's length (mod 16), that many alignator
// bytes follow, the rest is the block file. Each input is assembled without an
// alignator, with the alignator, and once more on a disk one byte too small
// for the image. Every result is compared with an image worked out here
// from the bytes alone: every block's data at its offset (later blocks win),
// 0x00 in gaps, 0xFF up to the next multiple of 64 KiB and on to the
// alignator's first address, and the summary.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "assemble_image.h"
#include "fuzz_input.h"
#include "memory_stream.h"
#include "stream_error.h"

namespace {

enum class Outcome { Summary, BlockError, ReadError, WriteError };

struct Expected {
    Outcome Result = Outcome::Summary;
    std::string Message;  // of a block error
    std::vector<std::uint8_t> Image;
    ImageSummary Summary;
    bool AlignatorOpened = false;
};

void Require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

std::uint32_t Address(const std::uint8_t* header) {
    return std::uint32_t{header[1]} * 65536 + std::uint32_t{header[2]} * 256 + header[3];
}

// The image the layout calls for, read from the bytes without the block library.
Expected Model(std::span<const std::uint8_t> file,
               std::optional<std::span<const std::uint8_t>> alignator) {
    Expected e;
    std::int64_t base = -1;
    std::size_t at = 0;
    while (at < file.size()) {
        if (file.size() - at < 9) {
            e.Result = Outcome::ReadError;
            return e;
        }
        const std::uint8_t* header = file.data() + at;
        if (header[0] != 0x0B) {
            e.Result = Outcome::BlockError;
            e.Message = "Error: Block error.\n\n";
            return e;
        }
        const std::size_t length = std::size_t{header[6]} * 256 + header[7];
        if (file.size() - at - 9 < length) {
            e.Result = Outcome::ReadError;
            return e;
        }
        const std::uint32_t address = Address(header);
        const std::uint8_t* data = header + 9;
        at += 9 + length;
        if (base == -1) base = address;
        if (address < base) {
            char text[128];
            std::snprintf(text, sizeof text,
                          "Error: Block at address %06X lies below the first block's address "
                          "%06X.\n\n",
                          static_cast<unsigned>(address), static_cast<unsigned>(base));
            e.Result = Outcome::BlockError;
            e.Message = text;
            return e;
        }
        e.Summary.BaseAddress = static_cast<std::int32_t>(base);
        const auto offset = static_cast<std::size_t>(address - base);
        if (offset == 0 && length >= 41 && data[0] == 'P' && data[1] == 'P' && data[2] == 'M') {
            e.Summary.IsPpm = true;
            e.Summary.LanguageLetter = data[40];
        }
        if (length == 0) continue;
        if (e.Image.size() < offset + length) e.Image.resize(offset + length, 0x00);
        std::copy(data, data + length, e.Image.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    e.Image.resize((e.Image.size() + 65535) / 65536 * 65536, 0xFF);
    if (!alignator) return e;
    e.AlignatorOpened = true;
    if (alignator->size() < 9) {
        e.Result = Outcome::ReadError;
        return e;
    }
    const std::int64_t target = base == -1 ? 0 : std::int64_t{Address(alignator->data())} - base;
    if (target > static_cast<std::int64_t>(e.Image.size()))
        e.Image.resize(static_cast<std::size_t>(target), 0xFF);
    return e;
}

struct Actual {
    Outcome Result = Outcome::Summary;
    std::string Message;
    MemoryStream Image;
    MemoryStream Input;
    ImageSummary Summary;
    bool AlignatorOpened = false;
};

Actual Run(std::span<const std::uint8_t> file,
           std::optional<std::span<const std::uint8_t>> alignator, std::int64_t capacity) {
    Actual a;
    a.Input.Bytes.assign(file.begin(), file.end());
    a.Image.Capacity = capacity;
    // The program's buffer holds whatever the allocator gave it.
    std::vector<std::uint8_t> buffer(DataBufferSize, 0xA5);
    try {
        const AssemblyResult result = AssembleImage(
            a.Input, a.Image, buffer, alignator ? "alignator" : "", [&](const std::string& name) {
                Require(name == "alignator", "the alignator is opened by its name");
                Require(!a.AlignatorOpened, "the alignator is opened once");
                a.AlignatorOpened = true;
                MemoryStream stream;
                stream.Bytes.assign(alignator->begin(), alignator->end());
                return stream;
            });
        if (const auto* error = std::get_if<BlockError>(&result)) {
            a.Result = Outcome::BlockError;
            a.Message = error->Message;
        } else {
            a.Summary = std::get<ImageSummary>(result);
        }
    } catch (const StreamError& error) {
        Require(
            error.Kind == StreamErrorKind::EReadError || error.Kind == StreamErrorKind::EWriteError,
            "only read and write errors arise over memory streams");
        a.Result =
            error.Kind == StreamErrorKind::EReadError ? Outcome::ReadError : Outcome::WriteError;
    }
    return a;
}

void Check(std::span<const std::uint8_t> file,
           std::optional<std::span<const std::uint8_t>> alignator) {
    const Expected e = Model(file, alignator);
    const Actual a = Run(file, alignator, INT64_MAX);
    Require(a.Result == e.Result, "the outcome is the one the bytes call for");
    Require(a.Message == e.Message, "the block error message");
    Require(a.AlignatorOpened == e.AlignatorOpened,
            "the alignator is opened once all blocks are placed, and only then");
    Require(a.Image.Bytes.size() == e.Image.size(), "the image length");
    Require(a.Image.Bytes == e.Image, "the image bytes");
    if (e.Result == Outcome::Summary) {
        Require(a.Input.Position() == a.Input.Size(), "the input is read to its end");
        Require(a.Summary.BaseAddress == e.Summary.BaseAddress, "BaseAddress");
        Require(a.Summary.IsPpm == e.Summary.IsPpm, "IsPpm");
        Require(a.Summary.LanguageLetter == e.Summary.LanguageLetter, "LanguageLetter");
        if (!alignator) {
            Require(e.Image.size() % 65536 == 0, "without alignator a multiple of 64 KiB");
        }
    }

    // A disk one byte too small for the image: the assembly must fail with the
    // write error, having stored no more than fits, never return a summary.
    if (e.Result == Outcome::Summary && !e.Image.empty()) {
        const auto capacity = static_cast<std::int64_t>(e.Image.size()) - 1;
        const Actual full = Run(file, alignator, capacity);
        Require(full.Result == Outcome::WriteError, "a full disk ends in the write error");
        Require(full.Image.Size() <= capacity, "nothing is stored beyond the disk");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in{{data, size}};
    const std::size_t alignatorLength = in.Byte() % 16;
    const auto alignator = in.Take(alignatorLength);
    const auto file = in.Rest();
    Check(file, std::nullopt);
    Check(file, alignator);
    return 0;
}
