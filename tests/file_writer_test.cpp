// FileWriter over real files: which bytes it writes, and what the file holds
// afterwards. A file filled with 0xAA beforehand shows every byte the writer
// touched; under UnwrittenBytes::ReadAsZero that file breaks the writer's
// contract on purpose, so that the gaps it fills with zeros show.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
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

// The bytes of pieces laid end to end.
Bytes Joined(const std::vector<Bytes>& pieces) {
    Bytes all;
    for (const Bytes& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
    return all;
}

constexpr auto Gap = static_cast<std::size_t>(FileWriter::MaxFilledGap);

struct GapCase {
    const char* Name;
    std::vector<Write> Writes;
    Bytes Expected;  // over 0xAA, under ReadAsZero
};

const std::vector<GapCase>& GapCases() {
    static const std::vector<GapCase> cases = {
        {"one-byte blocks at every other offset",
         {{0, {1}}, {2, {2}}, {4, {3}}, {6, {4}}},
         {1, 0, 2, 0, 3, 0, 4, Untouched}},
        {"a gap before the first write", {{3, {1, 2}}}, {0, 0, 0, 1, 2, Untouched}},
        {"the widest gap filled, one wider left",
         {{0, {1}},
          {1 + static_cast<std::int64_t>(Gap), {2}},
          {3 + 2 * static_cast<std::int64_t>(Gap), {3}}},
         Joined({{1}, Filled(Gap, 0), {2}, Filled(Gap + 1, Untouched), {3}, {Untouched}})},
        {"a write below the mark after a filled gap lands over the zeros",
         {{0, {1, 1}}, {5, {2, 2}}, {3, {3}}},
         {1, 1, 0, 3, 0, 2, 2, Untouched}},
        {"a gap below the mark is left alone",
         {{5000, {9}}, {0, {1}}, {3, {2}}},
         Joined({{1}, Filled(2, Untouched), {2}, Filled(4996, Untouched), {9}, {Untouched}})},
        {"a write reaching over the mark raises it",
         {{0, {1}}, {4, {2, 2}}, {5, {3, 3, 3}}, {10, {4}}},
         {1, 0, 0, 0, 2, 3, 3, 3, 0, 0, 4, Untouched}},
        {"a gap after a flush is filled too",
         {{0, {1}, true}, {3, {2}, true}, {5, {3}}},
         {1, 0, 0, 2, 0, 3, Untouched}},
        {"a large piece after a gap",
         {{0, {1}}, {2, Filled(5000, 7)}, {5003, {2}}},
         Joined({{1, 0}, Filled(5000, 7), {0, 2}, {Untouched}})},
    };
    return cases;
}

// The file as the writes leave it when the writer fills no gap: written bytes
// over the 0xAA, later writes over earlier ones.
Bytes OnlyWritten(const std::vector<Write>& writes, std::size_t size) {
    Bytes bytes(size, Untouched);
    for (const Write& write : writes)
        std::copy(write.Data.begin(), write.Data.end(),
                  bytes.begin() + static_cast<std::ptrdiff_t>(write.Offset));
    return bytes;
}

TEST(FileWriterGaps, ReadAsZeroFillsOnlySmallGapsAboveTheHighestEndWritten) {
    for (const GapCase& gapCase : GapCases()) {
        SCOPED_TRACE(gapCase.Name);
        ScratchDir dir;
        const std::size_t size = gapCase.Expected.size();
        FileWriter writer(NewFile(dir, "image", size), "image", UnwrittenBytes::ReadAsZero);
        ASSERT_TRUE(WriteAll(writer, gapCase.Writes));
        EXPECT_EQ(ReadBytes(dir / "image"), gapCase.Expected);
    }
}

TEST(FileWriterGaps, UnknownContentsWritesNothingButTheWrites) {
    for (const GapCase& gapCase : GapCases()) {
        SCOPED_TRACE(gapCase.Name);
        ScratchDir dir;
        const std::size_t size = gapCase.Expected.size();
        FileWriter writer(NewFile(dir, "image", size), "image");
        ASSERT_TRUE(WriteAll(writer, gapCase.Writes));
        EXPECT_EQ(ReadBytes(dir / "image"), OnlyWritten(gapCase.Writes, size));
    }
}

// On a file created empty, as the contract wants it, the filled gaps are
// invisible: the file holds what a plain array would, zeros where nothing
// was written, later writes over earlier ones, whatever the order, sizes and
// flushes.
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
                offset = next + FileWriter::MaxFilledGap - 1 + below(3);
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
        FileWriter writer(NewFile(dir, "image", 0), "image", UnwrittenBytes::ReadAsZero);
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
        FileWriter writer(NewFile(dir, "image", empty ? 0 : model.size()), "image",
                          empty ? UnwrittenBytes::ReadAsZero : UnwrittenBytes::Unknown);
        ASSERT_TRUE(WriteAll(writer, writes));
        EXPECT_EQ(ReadBytes(dir / "image"), model);
    }
}

// Bytes filled in the room the writer hands out, among writes of every kind
// (at the top, above it by small and wide gaps, below it, small and large),
// with flushes now and then: the file holds what an array written piece by
// piece would, the room's bytes where the room was taken, on an empty file
// and on one of 0xAA, which shows any byte written that should not be.
TEST(FileWriterRoom, BytesFilledInTheRoomLandAsAnArrayWouldHoldThem) {
    std::mt19937 random(2024);
    auto below = [&](std::int64_t n) {
        return static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(n));
    };
    int roomsFilled = 0;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const bool empty = round % 2 == 0;
        std::deque<Bytes> kept;  // the writes' bytes, which must stay until a flush
        Bytes model(empty ? 0 : std::size_t{3} << 20, Untouched);
        std::int64_t top = 0;  // the highest end written
        ScratchDir dir;
        FileWriter writer(NewFile(dir, "image", model.size()), "image",
                          empty ? UnwrittenBytes::ReadAsZero : UnwrittenBytes::Unknown);
        const auto put = [&](std::int64_t offset, const Bytes& data) {
            const auto end = static_cast<std::size_t>(offset) + data.size();
            if (model.size() < end) model.resize(end, 0);
            std::copy(data.begin(), data.end(),
                      model.begin() + static_cast<std::ptrdiff_t>(offset));
            top = std::max<std::int64_t>(top, static_cast<std::int64_t>(end));
        };
        try {
            for (int i = 0; i < 400; ++i) {
                const std::int64_t kind = below(10);
                if (kind < 5) {
                    const OutputRoom room = writer.Room();
                    if (room.Size == 0) continue;
                    ASSERT_EQ(room.From, top) << "the room is not at the top";
                    // A few bytes, or the whole room now and then.
                    const auto size = static_cast<std::size_t>(
                        below(30) == 0 ? static_cast<std::int64_t>(room.Size)
                                       : below(std::min<std::int64_t>(
                                             static_cast<std::int64_t>(room.Size), 3000)));
                    Bytes data(size);
                    for (std::uint8_t& byte : data)
                        byte = static_cast<std::uint8_t>(1 + below(255));
                    std::copy(data.begin(), data.end(), room.At);
                    writer.Take(room.From + static_cast<std::int64_t>(size));
                    put(room.From, data);
                    roomsFilled += size > 0;
                } else {
                    std::int64_t offset = top + below(20);
                    if (kind == 5) offset = top + FileWriter::MaxFilledGap + below(3000);
                    if (kind == 6) offset = below(top + 1);
                    const auto size = static_cast<std::size_t>(below(10) == 0 ? 4096 + below(9000)
                                                                              : 1 + below(40));
                    Bytes& data = kept.emplace_back(size);
                    for (std::uint8_t& byte : data)
                        byte = static_cast<std::uint8_t>(1 + below(255));
                    writer.WriteAt(offset, data);
                    put(offset, data);
                }
                if (below(60) == 0) writer.Flush();
            }
            writer.Close();
        } catch (const Failure& failure) {
            FAIL() << "write failed: " << failure.File << ", error " << failure.SystemError;
        }
        EXPECT_EQ(ReadBytes(dir / "image"), model);
    }
    EXPECT_GT(roomsFilled, 500) << "the writer hardly gave room";
}

// The last bytes go out only as the writer closes: a failure there is the
// close's, with the system's error code, the file is closed all the same, and
// every later call fails again; nor does the writer give room any more, whose
// bytes would never be written.
TEST(FileWriterClose, AFailedLastFlushFailsTheClose) {
#ifdef _WIN32
    GTEST_SKIP() << "no full device on Windows";
#else
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0) GTEST_SKIP() << "no /dev/full here";
    FileWriter writer(File(full), "/dev/full", WritePlacement::InOrder);
    EXPECT_GT(writer.Room().Size, 0u);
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
    EXPECT_EQ(writer.Room().Size, 0u);
#endif
}

}  // namespace

// FileReader over a real file of a few windows: whatever it is asked to
// hold, what it holds from its position on is the file's bytes there, at
// least as many as asked or all that is left, across the windows of a
// mapping (or the reads of its buffer where the system maps no file).
TEST(FileReaderWindows, HoldsTheFilesBytesWhereverAndHoweverMuchIsAsked) {
    ScratchDir dir;
    // Not a whole number of pages: the last window ends inside one.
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
