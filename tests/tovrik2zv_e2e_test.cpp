#include <gtest/gtest.h>

#include "blocks.h"
#include "run_program.h"
#include "scratch.h"

namespace {

const std::string Banner = "";
const std::string Usage =
    "Usage:   tovrik2zv <start_addr> <src_file> <dst_file>\n\n"
    "Example: tovrik2zv 270000 NHM5_513_u27.fls NHM5_513_u.zv\n\n";

RunResult Tovrik2zv(const ScratchDir& dir, const std::vector<std::string>& args) {
    return RunProgram(TOVRIK2ZV_PATH, args, dir.Path());
}

TEST(Tovrik2zv, CutsAnImageIntoBlocksOf8192) {
    ScratchDir dir;
    const Bytes image = Pattern(3 * 8192);
    WriteBytes(dir / "image.fls", image);
    const RunResult run = Tovrik2zv(dir, {"27abCD", "image.fls", "out.zv"});
    EXPECT_EQ(run.Output, Banner + "Output written to \"out.zv\".\n\n");
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(ReadBytes(dir / "out.zv"),
              BlockFile({{0x27ABCD, Bytes(image.begin(), image.begin() + 8192)},
                         {0x27CBCD, Bytes(image.begin() + 8192, image.begin() + 16384)},
                         {0x27EBCD, Bytes(image.begin() + 16384, image.end())}}));
}

TEST(Tovrik2zv, WrongArgumentCountShowsUsage) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"270000", "a.fls"}, {"270000", "a.fls", "b.zv", "c"}}) {
        ScratchDir dir;
        const RunResult run = Tovrik2zv(dir, args);
        EXPECT_EQ(run.Output, Banner + Usage);
        EXPECT_EQ(run.ExitCode, 2);
        EXPECT_TRUE(Listing(dir.Path()).empty());
    }
}

}  // namespace
