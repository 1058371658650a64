// Block reading and image assembly through AssembleImage, the template the
// program runs, over the memory doubles; the images keep only the bytes
// written.
//
// Input: byte 0 gives the alignator's length (its low 4 bits) and a chunk
// size (its high 4 bits), that many alignator bytes follow, the rest is the
// block file. Each input is assembled without an alignator, with the
// alignator, and once more on a disk one byte too small for the image: over
// an input that buffers everything with an image that copies at once, and
// over an input read in chunks of that size through a reused buffer, as
// FileReader reads, with an image that copies only on Flush. Every
// result is compared with an image worked out here from the bytes alone:
// every block's data at its offset (later blocks win), 0x00 in gaps, 0xFF up
// to the next multiple of 64 KiB and on to the alignator's first address, and
// the summary; after a block error or a block cut short, the blocks before
// it without fill.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "failure/failure.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/memory_stream.h"
#include "zv2tovrik/assemble_image.h"

namespace {

enum class Outcome { Summary, BlockError, ReadError, WriteError };

// A block error: BadMarker, or BelowBase with the block's address and the base.
struct BlockError {
    FailureKind Kind = FailureKind::BadMarker;
    std::optional<BlockBelowBase> Below = {};
};

struct Expected {
    Outcome Result = Outcome::Summary;
    BlockError Error{};  // of a block error
    SparseImage Image;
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
            e.Error = {FailureKind::BadMarker};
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
            e.Result = Outcome::BlockError;
            e.Error = {FailureKind::BelowBase,
                       BlockBelowBase{address, static_cast<std::uint32_t>(base)}};
            return e;
        }
        e.Summary.BaseAddress = static_cast<std::int32_t>(base);
        const auto offset = static_cast<std::size_t>(address - base);
        if (offset == 0 && length >= 41 && data[0] == 'P' && data[1] == 'P' && data[2] == 'M') {
            e.Summary.IsPpm = true;
            e.Summary.LanguageLetter = data[40];
        }
        e.Image.WriteAt(static_cast<std::int64_t>(offset), {data, length});
    }
    const std::int64_t dataEnd = e.Image.Size();
    e.Image.Fill(dataEnd, (dataEnd + 65535) / 65536 * 65536 - dataEnd, 0xFF);
    if (!alignator) return e;
    e.AlignatorOpened = true;
    if (alignator->size() < 9) {
        e.Result = Outcome::ReadError;
        return e;
    }
    const std::int64_t target = base == -1 ? 0 : std::int64_t{Address(alignator->data())} - base;
    e.Image.Fill(e.Image.Size(), target - e.Image.Size(), 0xFF);
    return e;
}

struct Actual {
    Outcome Result = Outcome::Summary;
    BlockError Error{};
    SparseImage Image;
    std::int64_t InputPosition = 0;
    std::int64_t InputSize = 0;
    ImageSummary Summary;
    bool AlignatorOpened = false;
};

// chunk 0: a MemoryInput and an image that copies at once; else a
// ChunkedInput of that chunk size and a deferred image.
Actual Run(std::span<const std::uint8_t> file,
           std::optional<std::span<const std::uint8_t>> alignator, std::int64_t capacity,
           std::size_t chunk) {
    Actual a;
    a.Image.Capacity = capacity;
    a.Image.Deferred = chunk != 0;
    static const std::vector<std::uint8_t> fill(FillPiece, 0xFF);
    a.Image.Uniform = fill;
    AlignatorAddressRead alignatorAddress;
    if (alignator)
        alignatorAddress = [&] {
            Require(!a.AlignatorOpened, "the alignator is opened once");
            a.AlignatorOpened = true;
            MemoryInput stream{{alignator->begin(), alignator->end()}, NoLimit, "alignator"};
            return AlignatorAddress(stream);
        };
    auto assemble = [&](auto& input) {
        try {
            a.Summary = AssembleImage(input, a.Image, fill, alignatorAddress);
        } catch (const Failure& failure) {
            if (failure.Kind == FailureKind::BadMarker || failure.Kind == FailureKind::BelowBase) {
                a.Result = Outcome::BlockError;
                a.Error = {failure.Kind, failure.Below};
            } else if (failure.Kind == FailureKind::ReadFailed) {
                Require(failure.File == "input" || failure.File == "alignator",
                        "a read failure names the file read");
                a.Result = Outcome::ReadError;
            } else if (failure.Kind == FailureKind::WriteFailed) {
                a.Result = Outcome::WriteError;
            } else {
                Require(false, "only block errors and read and write failures arise here");
            }
        }
        a.InputPosition = input.Position();
        a.InputSize = input.Size();
    };
    const std::vector<std::uint8_t> bytes(file.begin(), file.end());
    if (chunk == 0) {
        MemoryInput input{bytes};
        assemble(input);
    } else {
        ChunkedInput input(bytes, chunk, MaxBlockSize);
        assemble(input);
    }
    if (a.Result != Outcome::WriteError)
        Require(a.Image.Pending() == 0, "every write is flushed when the assembly ends");
    return a;
}

void Check(std::span<const std::uint8_t> file,
           std::optional<std::span<const std::uint8_t>> alignator, std::size_t chunk) {
    const Expected e = Model(file, alignator);
    const Actual a = Run(file, alignator, NoLimit, chunk);
    Require(a.Result == e.Result, "the outcome is the one the bytes call for");
    if (e.Result == Outcome::BlockError) {
        Require(a.Error.Kind == e.Error.Kind, "the kind of block error");
        if (e.Error.Kind == FailureKind::BelowBase)
            Require(a.Error.Below && e.Error.Below &&
                        a.Error.Below->Address == e.Error.Below->Address &&
                        a.Error.Below->BaseAddress == e.Error.Below->BaseAddress,
                    "the block below the base and the base");
    }
    Require(a.AlignatorOpened == e.AlignatorOpened,
            "the alignator is opened once all blocks are placed, and only then");
    Require(a.Image.Size() == e.Image.Size(), "the image length");
    Require(SameBytes(a.Image, e.Image), "the image bytes");
    if (e.Result == Outcome::Summary) {
        Require(a.InputPosition == a.InputSize, "the input is read to its end");
        Require(a.Summary.BaseAddress == e.Summary.BaseAddress, "BaseAddress");
        Require(a.Summary.IsPpm == e.Summary.IsPpm, "IsPpm");
        Require(a.Summary.LanguageLetter == e.Summary.LanguageLetter, "LanguageLetter");
        if (!alignator) {
            Require(e.Image.Size() % 65536 == 0, "without alignator a multiple of 64 KiB");
        }
    }

    // A disk one byte too small for the image: the assembly must fail with the
    // write failure, having stored no more than fits, never return a summary.
    if (e.Result == Outcome::Summary && e.Image.Size() > 0) {
        const std::int64_t capacity = e.Image.Size() - 1;
        const Actual full = Run(file, alignator, capacity, chunk);
        Require(full.Result == Outcome::WriteError, "a full disk ends in the write failure");
        Require(full.Image.Size() <= capacity, "nothing is stored beyond the disk");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Chunk sizes from one byte to the smallest buffer a block file allows.
    static constexpr std::size_t Chunks[16] = {1,  2,  3,  5,   7,   8,    9,    10,
                                               16, 41, 64, 100, 512, 4096, 8192, MaxBlockSize};
    FuzzInput in{{data, size}};
    const std::uint8_t first = in.Byte();
    const std::size_t alignatorLength = first % 16;
    const std::size_t chunk = Chunks[first / 16];
    const auto alignator = in.Take(alignatorLength);
    const auto file = in.Rest();
    for (const std::size_t each : {std::size_t{0}, chunk}) {
        Check(file, std::nullopt, each);
        Check(file, alignator, each);
    }
    return 0;
}
