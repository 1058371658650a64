#include "report.h"

#include <cinttypes>
#include <cstdio>

#include "block_checks.h"
#include "output_name.h"

namespace {

// Values of the summary start in this column, after the label.
constexpr std::size_t LabelWidth = 22;

std::string Hex(std::int64_t value, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "%0*" PRIX64, digits, static_cast<std::uint64_t>(value));
    return text;
}

std::string Address(std::int64_t address) {
    return Hex(address, 6);
}
std::string Offset(std::int64_t offset) {
    return Hex(offset, 8);
}

std::string Range(const AddressRange& range) {
    const std::int64_t size = range.End - range.First;
    return Address(range.First) + "-" + Address(range.End - 1) + " (" + std::to_string(size) +
           (size == 1 ? " byte)" : " bytes)");
}

std::string Block(std::uint32_t index) {
    return "block " + std::to_string(index);
}

void Line(std::string& text, std::string_view label, const std::string& value) {
    text += label;
    text += ':';
    text.append(label.size() + 1 < LabelWidth ? LabelWidth - label.size() - 1 : 1, ' ');
    text += value;
    text += '\n';
}

std::string Letter(std::uint8_t letter) {
    const std::string code = "0x" + Hex(letter, 2);
    if (letter <= 0x20 || letter >= 0x7F) return code;
    return std::string(1, static_cast<char>(letter)) + " (" + code + ")";
}

}  // namespace

std::string BlockTableHeading() {
    return " Block  Offset    Address  Length  Data  Header\n";
}

std::string BlockRow(const BlockRecord& block) {
    char row[96];
    std::snprintf(row, sizeof row, "%6" PRIu32 "  %s   %s  %6" PRIu32 "  %-4s  %s\n", block.Index,
                  Offset(block.FileOffset).c_str(), Address(block.Address).c_str(), block.Length,
                  block.DataChecksumOk ? "ok" : "BAD", block.HeaderChecksumOk ? "ok" : "BAD");
    return row;
}

std::string StopLine(const ScanStop& stop) {
    const std::string at = "Problem at offset " + Offset(stop.FileOffset) + ": ";
    switch (stop.Kind) {
    case StopKind::EndOfFile:
        return {};
    case StopKind::BadMarker:
        return at + "bad marker " + Hex(stop.Header[0], 2) + ", not 0B; reading stops here.\n";
    case StopKind::EndsInHeader:
        return at + "the file ends inside a block header (" + std::to_string(stop.BytesPresent) +
               " of 9 bytes).\n";
    case StopKind::EndsInData:
        return at + "the file ends inside the data of the block at " +
               Address(BlockAddress(stop.Header)) + " (" + std::to_string(stop.BytesPresent) +
               " of " + std::to_string(BlockLength(stop.Header)) + " bytes).\n";
    }
    return {};
}

std::string SummaryLines(const FileScan& scan, const std::string& imageName) {
    const auto& blocks = scan.Blocks;
    std::string text;
    Line(text, "Blocks", std::to_string(blocks.size()));
    const ChecksumCounts bad = CountBadChecksums(blocks);
    Line(text, "Bad data checksums", std::to_string(bad.BadData));
    Line(text, "Bad header checksums", std::to_string(bad.BadHeader));

    const std::vector<AddressRange> covered = CoveredRanges(blocks);
    Line(text, "Ranges", std::to_string(covered.size()));
    for (const AddressRange& range : covered) Line(text, "Range", Range(range));
    const std::vector<AddressRange> gaps = Gaps(covered);
    Line(text, "Gaps", std::to_string(gaps.size()));
    for (const AddressRange& gap : gaps) Line(text, "Gap", Range(gap));
    const std::vector<Overlap> overlaps = Overlaps(blocks);
    Line(text, "Overlaps", std::to_string(overlaps.size()));
    for (const Overlap& overlap : overlaps)
        Line(
            text, "Overlap",
            Range(overlap.Range) + ", " + Block(overlap.Later) + " over " + Block(overlap.Earlier));
    const std::vector<std::uint32_t> unordered = OutOfOrder(blocks);
    Line(text, "Blocks out of order", std::to_string(unordered.size()));
    for (const std::uint32_t index : unordered)
        Line(text, "Out of order",
             Block(index) + " at " + Address(blocks[index].Address) + " after " + Block(index - 1) +
                 " at " + Address(blocks[index - 1].Address));
    const std::vector<std::uint32_t> below = BelowBase(blocks);
    Line(text, "Blocks below base", std::to_string(below.size()));
    for (const std::uint32_t index : below)
        Line(text, "Below base",
             Block(index) + " at " + Address(blocks[index].Address) + ", base " +
                 Address(blocks.front().Address));

    const ImageSummary summary = SummaryOf(blocks);
    Line(text, "PPM pack", summary.IsPpm ? "yes, letter " + Letter(summary.LanguageLetter) : "no");
    // zv2tovrik meets a block below the base before the end of what was read.
    if (!below.empty())
        Line(text, "Image",
             "none: zv2tovrik refuses " + Block(below.front()) + " below the base " +
                 Address(blocks.front().Address));
    else if (scan.Stop.Kind != StopKind::EndOfFile)
        Line(text, "Image", "none: zv2tovrik stops at offset " + Offset(scan.Stop.FileOffset));
    else
        Line(text, "Image", imageName + ", " + std::to_string(ImageLength(blocks)) + " bytes");

    const std::size_t problems = ProblemCount(scan);
    Line(text, "Result",
         problems == 0 ? "ok"
                       : std::to_string(problems) + (problems == 1 ? " problem" : " problems"));
    return text;
}

void WriteReport(const FileScan& scan, const std::string& inputName, const LeadByteTable& lead,
                 const std::function<void(std::string_view)>& out) {
    out(BlockTableHeading());
    for (const BlockRecord& block : scan.Blocks) out(BlockRow(block));
    out(StopLine(scan.Stop));
    out("\n");
    out(SummaryLines(scan, ComposeOutputName(inputName, SummaryOf(scan.Blocks), lead)));
    out("\n");
}
