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
#include <random>
#include <string>
#include <vector>

#include "platform/file_layer.h"
#include "tests/support/scratch.h"

namespace {

constexpr std::uint8_t Untouched = 0xAA;

// A new file under name: empty, or filled with size bytes of 0xAA.
// Throws the Failure of a call that fails.
File NewFile(const ScratchDir& dir, const std::string& name, std::size_t prefilled) {
    FileWriter prefill(CreateNewFile(NameOf(dir / name)), name);
    const Bytes sentinels(prefilled, Untouched);
    prefill.Append(sentinels);
    prefill.Flush();
    return prefill.ReleaseFile();
}

// Pieces of every size, tiny (staged, two overlapping moves), small (staged)
// and large (written where they lie), in runs that pass the writer's limits,
// with flushes now and then: the file holds them one after another from its
// start, and nothing else, on an empty file and on one of 0xAA longer than
// them all, which shows any byte written that should not be.
TEST(FileWriterPieces, LandOneAfterAnotherAndNothingElse) {
    std::mt19937 random(24);
    auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        const bool empty = round % 2 == 0;
        std::vector<Bytes> pieces;
        std::vector<bool> flushAfter;
        Bytes model;
        for (int i = 0; i < 1500; ++i) {
            const std::size_t kind = below(10);
            const std::size_t length = kind == 0   ? 4096 + below(60000)
                                       : kind == 1 ? 17 + below(4079)
                                                   : 1 + below(16);
            Bytes& data = pieces.emplace_back(length);
            for (std::uint8_t& byte : data) byte = static_cast<std::uint8_t>(1 + below(255));
            model.insert(model.end(), data.begin(), data.end());
            flushAfter.push_back(below(100) == 0);
        }
        const std::size_t prefilled = empty ? 0 : model.size() + 5000;
        model.resize(prefilled > model.size() ? prefilled : model.size(), Untouched);
        ScratchDir dir;
        FileWriter writer(NewFile(dir, "out", prefilled), "out");
        try {
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                writer.Append(pieces[i]);
                if (flushAfter[i]) writer.Flush();
            }
            writer.Close();
        } catch (const Failure& failure) {
            FAIL() << "write failed: " << failure.File << ", error " << failure.SystemError;
        }
        EXPECT_EQ(ReadBytes(dir / "out"), model);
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
    writer.Append(Bytes(100, 1));  // small: staged, not yet written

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
    EXPECT_THROW(writer.Append(Bytes(1, 2)), Failure);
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
