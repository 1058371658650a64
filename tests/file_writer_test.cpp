// FileWriter over real files: which bytes it writes, and what the file holds
// afterwards. A file filled with 0xAA beforehand shows every byte the writer
// touched.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/file_layer.h"
#include "tests/support/scratch.h"

namespace {

constexpr std::uint8_t Untouched = 0xAA;

struct Write {
    std::int64_t Offset;
    Bytes Data;
    bool FlushAfter = false;
};

// A new file under name: empty, or filled with size bytes of 0xAA.
// Throws the Failure of a call that fails.
File NewFile(const ScratchDir& dir, const std::string& name, std::size_t prefilled) {
    FileWriter prefill(CreateNewFile(NameOf(dir / name)), name);
    const Bytes sentinels(prefilled, Untouched);
    prefill.WriteAt(0, sentinels);
    prefill.Flush();
    return prefill.ReleaseFile();
}

// False, with the failure told, when a call fails.
bool WriteAll(FileWriter& writer, const std::vector<Write>& writes) {
    try {
        for (const Write& write : writes) {
            writer.WriteAt(write.Offset, write.Data);
            if (write.FlushAfter) writer.Flush();
        }
        writer.Close();
        return true;
    } catch (const Failure& failure) {
        ADD_FAILURE() << "write failed: " << failure.File << ", error " << failure.SystemError;
        return false;
    }
}

Bytes Filled(std::size_t size, std::uint8_t value) {
    return Bytes(size, value);
}

constexpr std::size_t Gap = 4095;

// Writes with gaps between them, narrow and wide, and writes over earlier ones.
struct GapCase {
    const char* Name;
    std::vector<Write> Writes;
};

const std::vector<GapCase>& GapCases() {
    static const std::vector<GapCase> cases = {
        {"one-byte blocks at every other offset", {{0, {1}}, {2, {2}}, {4, {3}}, {6, {4}}}},
        {"a gap before the first write", {{3, {1, 2}}}},
        {"a narrow gap and a wide one",
         {{0, {1}},
          {1 + static_cast<std::int64_t>(Gap), {2}},
          {3 + 2 * static_cast<std::int64_t>(Gap), {3}}}},
        {"a write below the highest end lands between", {{0, {1, 1}}, {5, {2, 2}}, {3, {3}}}},
        {"a gap below the highest end", {{5000, {9}}, {0, {1}}, {3, {2}}}},
        {"a write reaching over the highest end",
         {{0, {1}}, {4, {2, 2}}, {5, {3, 3, 3}}, {10, {4}}}},
        {"gaps after flushes", {{0, {1}, true}, {3, {2}, true}, {5, {3}}}},
        {"a large piece after a gap", {{0, {1}}, {2, Filled(5000, 7)}, {5003, {2}}}},
    };
    return cases;
}

// The file as the writes leave it: written bytes over the 0xAA, later writes
// over earlier ones.
Bytes OnlyWritten(const std::vector<Write>& writes, std::size_t size) {
    Bytes bytes(size, Untouched);
    for (const Write& write : writes)
        std::copy(write.Data.begin(), write.Data.end(),
                  bytes.begin() + static_cast<std::ptrdiff_t>(write.Offset));
    return bytes;
}

TEST(FileWriterGaps, WritesNothingButTheWrites) {
    for (const GapCase& gapCase : GapCases()) {
        SCOPED_TRACE(gapCase.Name);
        ScratchDir dir;
        // One byte past the last write, which stays as it was.
        std::size_t size = 0;
        for (const Write& write : gapCase.Writes)
            size = std::max(size, static_cast<std::size_t>(write.Offset) + write.Data.size());
        ++size;
        FileWriter writer(NewFile(dir, "image", size), "image");
        ASSERT_TRUE(WriteAll(writer, gapCase.Writes));
        EXPECT_EQ(ReadBytes(dir / "image"), OnlyWritten(gapCase.Writes, size));
    }
}

// On a file created empty the file holds what a plain array would, zeros
// where nothing was written, later writes over earlier ones, whatever the
// order, sizes and flushes.
TEST(FileWriterGaps, AnEmptyFileHoldsWhatWasWrittenAndZerosElsewhere) {
    std::mt19937 random(20261220);
    // A number from 0 up to n, n not included.
    auto below = [&](std::int64_t n) {
        return static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(n));
    };
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::vector<Write> writes;
        std::int64_t next = 0;  // the highest end written
        Bytes model;
        for (int i = 0; i < 300; ++i) {
            // Mostly rising with gaps narrow and wide; now and then back down.
            const std::int64_t kind = below(10);
            std::int64_t offset = below(next + 1);
            if (kind < 5)
                offset = next + below(8);
            else if (kind < 7)
                offset = next + static_cast<std::int64_t>(Gap) - 1 + below(3);
            else if (kind < 8)
                offset = next + below(70000);
            const auto size =
                static_cast<std::size_t>(below(16) == 0 ? 4096 + below(9000) : 1 + below(40));
            Bytes data(size);
            for (std::uint8_t& byte : data) byte = static_cast<std::uint8_t>(1 + below(255));
            const auto end = static_cast<std::size_t>(offset) + size;
            if (model.size() < end) model.resize(end, 0);
            std::copy(data.begin(), data.end(),
                      model.begin() + static_cast<std::ptrdiff_t>(offset));
            next = std::max<std::int64_t>(next, static_cast<std::int64_t>(end));
            writes.push_back({offset, std::move(data), below(50) == 0});
        }
        ScratchDir dir;
        FileWriter writer(NewFile(dir, "image", 0), "image");
        ASSERT_TRUE(WriteAll(writer, writes));
        EXPECT_EQ(ReadBytes(dir / "image"), model);
    }
}

// Pieces in every order a block file can hold them: runs from the top down,
// runs upwards, pieces landing inside the span of those held, over earlier
// ones or touching them, small (staged) and large (written where they lie).
// Whatever order Flush writes them in, the file holds what an array written
// piece by piece would, on a prefilled file and on an empty one.
TEST(FileWriterOrder, PiecesInAnyOrderLandAsAnArrayWouldHoldThem) {
    std::mt19937 random(24);
    auto below = [&](std::int64_t n) {
        return static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(n));
    };
    constexpr std::int64_t Span = 1 << 18;
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        const bool empty = round % 2 == 0;
        std::vector<Write> writes;
        Bytes model(static_cast<std::size_t>(Span) + 70000, empty ? 0 : Untouched);
        std::size_t size = empty ? 0 : model.size();
        std::int64_t offset = below(Span);
        for (int i = 0; i < 600; ++i) {
            const auto length =
                static_cast<std::size_t>(below(8) == 0 ? 4096 + below(60000) : 1 + below(300));
            switch (below(6)) {
            case 0:  // anywhere, over what came before or not
                offset = below(Span);
                break;
            case 1:  // right after the last one
                offset += static_cast<std::int64_t>(writes.empty() ? 0 : writes.back().Data.size());
                break;
            default:  // right below the last one, as in a file from the top down
                offset = std::max<std::int64_t>(0, offset - static_cast<std::int64_t>(length));
                break;
            }
            Bytes data(length);
            for (std::uint8_t& byte : data) byte = static_cast<std::uint8_t>(1 + below(255));
            std::copy(data.begin(), data.end(),
                      model.begin() + static_cast<std::ptrdiff_t>(offset));
            size = std::max(size, static_cast<std::size_t>(offset) + length);
            writes.push_back({offset, std::move(data), below(100) == 0});
        }
        model.resize(size);
        ScratchDir dir;
        FileWriter writer(NewFile(dir, "image", empty ? 0 : model.size()), "image");
        ASSERT_TRUE(WriteAll(writer, writes));
        EXPECT_EQ(ReadBytes(dir / "image"), model);
    }
}

// The last bytes go out only as the writer closes: a failure there is the
// close's, with the system's error code, the file is closed all the same, and
// every later call fails again.
TEST(FileWriterClose, AFailedLastFlushFailsTheClose) {
#ifdef _WIN32
    GTEST_SKIP() << "no full device on Windows";
#else
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0) GTEST_SKIP() << "no /dev/full here";
    FileWriter writer(File(full), "/dev/full", WritePlacement::InOrder);
    writer.Append(Filled(100, 1));  // small: staged, not yet written

    try {
        writer.Close();
        ADD_FAILURE() << "the close did not fail";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.Kind, FailureKind::WriteFailed);
        EXPECT_EQ(failure.File, "/dev/full");
        EXPECT_EQ(failure.SystemError, ENOSPC);
    }
    EXPECT_FALSE(writer.Handle().IsOpen());
    EXPECT_EQ(fcntl(full, F_GETFD), -1) << "the descriptor was left open";
    EXPECT_THROW(writer.Append(Filled(1, 2)), Failure);
    EXPECT_THROW(writer.Flush(), Failure);
    EXPECT_THROW(writer.Close(), Failure);
#endif
}

}  // namespace

// FileReader over a real file of many buffers: whatever it is asked to hold,
// what it holds from its position on is the file's bytes there, at least as
// many as asked or all that is left, across the reads of its buffer.
TEST(FileReaderReads, HoldsTheFilesBytesWhereverAndHoweverMuchIsAsked) {
    ScratchDir dir;
    // Not a whole number of pages: the last read ends inside one.
    const Bytes content = Pattern(5 * 1024 * 1024 + 1234, 9);
    WriteBytes(dir / "in.bin", content);
    std::mt19937 random(17);
    for (const std::size_t bufferSize :
         {std::size_t{4096}, std::size_t{128 * 1024}, std::size_t{1 << 20}}) {
        SCOPED_TRACE("buffer of " + std::to_string(bufferSize) + " bytes");
        FileReader reader(OpenInput(NameOf(dir / "in.bin")), bufferSize);
        ASSERT_EQ(reader.Size(), static_cast<std::int64_t>(content.size()));
        std::size_t fills = 0;
        while (reader.Position() < reader.Size()) {
            const auto position = static_cast<std::size_t>(reader.Position());
            // Mostly small asks, now and then the whole buffer.
            const std::size_t need = random() % 8 == 0
                                         ? bufferSize
                                         : 1 + random() % std::min<std::size_t>(bufferSize, 9000);
            reader.Fill(need);
            ++fills;
            const std::span<const std::uint8_t> held = reader.Buffered();
            const std::size_t left = content.size() - position;
            ASSERT_GE(held.size(), std::min(need, left)) << "at " << position;
            ASSERT_LE(held.size(), left) << "at " << position << ": bytes past the end";
            ASSERT_TRUE(std::equal(held.begin(), held.end(),
                                   content.begin() + static_cast<std::ptrdiff_t>(position)))
                << "at " << position;
            reader.Consume(std::min(held.size(), static_cast<std::size_t>(random() % (need + 1))));
        }
        EXPECT_GT(fills, 10u);
        reader.Close();
    }
}
