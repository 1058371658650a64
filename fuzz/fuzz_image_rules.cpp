// zvinfo tells the image zv2tovrik makes: for any block file, possibly
// damaged, zvinfo's CheckBlocks with ImageLength and ComposeOutputName give
// exactly the name and size of the image AssembleImage writes, and zvinfo
// says there is none exactly when the assembly stops at a block. Its report
// says so too, alone and, with an alignator, for the pair.
//
// Input: a flags byte (bit 0: an alignator whose first address follows),
// the alignator's first address (4 bytes, little-endian, its low 24 bits)
// if flagged, then the block file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "blockfile/output_name.h"
#include "failure/failure.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/memory_stream.h"
#include "zv2tovrik/assemble_image.h"
#include "zvinfo/check.h"
#include "zvinfo/coverage.h"
#include "zvinfo/report.h"

namespace {

void Require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

const std::string InputName = "Phone.zv";
const std::string AlignatorName = "Lang.zv";

// What the assembly made of the file.
struct Assembled {
    std::optional<ImageSummary> Summary;  // none after a block error or a failed read
    std::int64_t ImageSize = 0;
};

Assembled Assemble(const std::vector<std::uint8_t>& file, std::optional<std::uint32_t> alignator) {
    static const std::vector<std::uint8_t> fill(FillPiece, 0xFF);
    MemoryInput input{file};
    SparseImage image;
    image.Uniform = fill;
    Assembled made;
    try {
        AlignatorAddressRead alignatorAddress;
        if (alignator) alignatorAddress = [&] { return *alignator; };
        made.Summary = AssembleImage(input, image, fill, alignatorAddress);
    } catch (const Failure& failure) {
        Require(failure.Kind == FailureKind::ReadFailed || failure.Kind == FailureKind::BadMarker ||
                    failure.Kind == FailureKind::BelowBase,
                "only a block error or a block cut short fails the assembly over memory doubles");
    }
    made.ImageSize = image.Size();
    return made;
}

struct Told {
    FileCheck Check;
    std::string Report;  // the summary alone
};

Told CheckFile(const std::vector<std::uint8_t>& file, const std::string& name,
               AddressCoverage& coverage) {
    MemoryInput input{file};
    std::string rows;
    ReportOut out;
    out.Write = [&](std::string_view piece) { rows += piece; };
    coverage.Clear();
    Told told{
        CheckBlocks(input, coverage,
                    [&](std::uint64_t index, const BlockRead& block, const BlockNotes& notes) {
                        WriteBlockRow(out, index, block, notes);
                    }),
        {}};
    out.Spill(SpillAmount::All);
    out.Write = [&](std::string_view piece) { told.Report += piece; };
    WriteSummary(out, told.Check, coverage,
                 ComposeOutputName(name, told.Check.Layout.Summary, LeadByteTable{}));
    out.Spill(SpillAmount::All);
    return told;
}

// The value of the summary's line with label; the last such line.
// The value of the report's last line labelled label: what follows the label's
// column up to the line labelled next. A name may hold a line feed (a PPM
// language letter 0x0A), so the value is not cut at the first one.
std::string ValueOf(const std::string& report, const std::string& label, const std::string& next) {
    const std::size_t line = report.rfind("\n" + label + ":");
    if (line == std::string::npos) return "";
    const std::size_t start = line + 1 + 22;
    const std::size_t end = report.find("\n" + next + ":", start);
    return start > report.size() ? "" : report.substr(start, end - start);
}

std::string ImageLine(const std::string& name, std::int64_t size) {
    return name + ", " + std::to_string(size) + (size == 1 ? " byte" : " bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in{{data, size}};
    const std::uint8_t flags = in.Byte();
    std::optional<std::uint32_t> alignator;
    if ((flags & 1) != 0) alignator = in.Word() & 0xFFFFFF;
    const auto rest = in.Rest();
    const std::vector<std::uint8_t> file(rest.begin(), rest.end());

    static AddressCoverage coverage;
    const Told told = CheckFile(file, InputName, coverage);
    const FileCheck& check = told.Check;
    const bool zvinfoSaysNone =
        check.Layout.FirstBelowBase.has_value() || check.Stop.Status != BlockStatus::EndOfFile;
    const std::string zvinfoName =
        ComposeOutputName(InputName, check.Layout.Summary, LeadByteTable{});
    const std::string imageLine = ValueOf(told.Report, "Image", "Result");
    Require((check.BelowBase > 0) == check.Layout.FirstBelowBase.has_value(),
            "a block below the base is counted and the first one kept");

    const Assembled alone = Assemble(file, std::nullopt);
    if (alone.Summary) {
        Require(!zvinfoSaysNone, "zvinfo tells an image where zv2tovrik makes one");
        const ImageSummary& found = check.Layout.Summary;
        Require(found.BaseAddress == alone.Summary->BaseAddress &&
                    found.IsPpm == alone.Summary->IsPpm &&
                    found.LanguageLetter == alone.Summary->LanguageLetter,
                "zvinfo finds what zv2tovrik names the image by");
        Require(ComposeOutputName(InputName, *alone.Summary, LeadByteTable{}) == zvinfoName,
                "zvinfo tells zv2tovrik's image name");
        Require(ImageLength(check.Layout) == alone.ImageSize,
                "zvinfo tells zv2tovrik's image size");
        Require(imageLine == ImageLine(zvinfoName, alone.ImageSize),
                "the report tells the image's name and size");
    } else {
        Require(zvinfoSaysNone, "zvinfo tells no image where zv2tovrik stops");
        Require(imageLine.compare(0, 6, "none: ") == 0, "the report says there is no image");
    }
    if (!alignator) return 0;

    // The pair: an alignator file of one header at its first address.
    const BlockHeader first = EncodeBlockHeader(*alignator, {});
    const Told lang = CheckFile({first.begin(), first.end()}, AlignatorName, coverage);
    Require(lang.Check.FirstAddress == alignator, "the alignator's first address");
    std::string pair;
    ReportOut out;
    out.Write = [&](std::string_view piece) { pair += piece; };
    WritePairSummary(out, CheckPair(check, lang.Check), AlignatorName, zvinfoName, 0);
    out.Spill(SpillAmount::All);
    const std::string pairImage = ValueOf(pair, "Image", "Result");

    const Assembled aligned = Assemble(file, alignator);
    Require(aligned.Summary.has_value() == alone.Summary.has_value(),
            "an alignator changes nothing of the blocks' outcome");
    if (aligned.Summary) {
        Require(ImageLength(check.Layout, alignator) == aligned.ImageSize,
                "zvinfo tells zv2tovrik's aligned image size");
        Require(pairImage == ImageLine(zvinfoName, aligned.ImageSize),
                "the pair summary tells the aligned image's name and size");
        Require(ValueOf(pair, "Alignment fill", "Overlap in flash") ==
                    ImageLine("", aligned.ImageSize - alone.ImageSize).substr(2),
                "the pair summary tells the alignment fill");
    } else {
        Require(pairImage.compare(0, 6, "none: ") == 0, "the pair summary says there is no image");
    }
    return 0;
}
