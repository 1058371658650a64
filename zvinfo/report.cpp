#include "zvinfo/report.h"

#include <algorithm>
#include <cstring>

#include "blockfile/block_stop.h"
#include "blockfile/numbers.h"

namespace {

// Values of the summary start in this column, after the label.
constexpr std::size_t LabelWidth = 22;

// A literal without its terminating 0, copied in one piece of known size.
template <std::size_t Size>
char* PutLiteral(char* out, const char (&text)[Size]) {
    std::memcpy(out, text, Size - 1);
    return out + Size - 1;
}

char* PutText(char* out, std::string_view text) {
    return std::copy(text.begin(), text.end(), out);
}

// "label:" and spaces up to the column of the values, or one space after a
// label too long for it.
char* PutLabel(char* out, std::string_view label) {
    out = PutText(out, label);
    *out++ = ':';
    const std::size_t spaces = label.size() + 1 < LabelWidth ? LabelWidth - label.size() - 1 : 1;
    std::memset(out, ' ', spaces);
    return out + spaces;
}

// A label as PutLabel writes it, copied in one piece of known size.
struct PaddedLabel {
    static constexpr std::size_t Room = 32;
    char Text[Room];
    std::size_t Size;
    explicit PaddedLabel(std::string_view label)
        : Size(static_cast<std::size_t>(PutLabel(Text, label.substr(0, Room - 2)) - Text)) {}
};

// The label and a range of addresses with its length: written straight into
// the report, as a row is, since a file can have a range and a gap a block.
void WriteRangeLine(ReportOut& report, const PaddedLabel& label, const AddressRange& range) {
    char* const line = report.Buffer.get() + report.Used;  // RowRoom left
    std::memcpy(line, label.Text, PaddedLabel::Room);
    char* at = line + label.Size;
    at = PutHex(at, static_cast<std::uint64_t>(range.First), AddressDigits);
    *at++ = '-';
    at = PutHex(at, static_cast<std::uint64_t>(range.End - 1), AddressDigits);
    at = PutLiteral(at, " (");
    const auto length = static_cast<std::uint64_t>(range.End - range.First);
    at = PutDecimal(at, length);
    at = length == 1 ? PutLiteral(at, " byte)\n") : PutLiteral(at, " bytes)\n");
    report.Used += static_cast<std::size_t>(at - line);
    report.Spill();
}

std::string Address(std::int64_t address) {
    return Hex(static_cast<std::uint64_t>(address), AddressDigits);
}

std::string Bytes(std::int64_t count) {
    return Decimal(static_cast<std::uint64_t>(count)) + (count == 1 ? " byte" : " bytes");
}

std::string Block(std::uint64_t index) {
    return "block " + Decimal(index);
}

std::string Letter(std::uint8_t letter) {
    const std::string code = "0x" + Hex(letter, 2);
    if (letter <= 0x20 || letter >= 0x7F) return code;
    return std::string(1, static_cast<char>(letter)) + " (" + code + ")";
}

std::string Problems(std::uint64_t problems) {
    return problems == 0 ? "ok" : Decimal(problems) + (problems == 1 ? " problem" : " problems");
}

// The count of ranges, then one line each. Returns the count.
std::uint64_t WriteRanges(ReportOut& report, const AddressCoverage& coverage, Covered covered,
                          std::string_view countLabel, std::string_view label) {
    const std::uint64_t count = coverage.CountRanges(covered);
    WriteLine(report, countLabel, Decimal(count));
    const PaddedLabel padded(label);
    coverage.ForEachRange(
        covered, [&](const AddressRange& range) { WriteRangeLine(report, padded, range); });
    return count;
}

// The holes between the ranges, of which there are one fewer.
void WriteGaps(ReportOut& report, const AddressCoverage& coverage, std::uint64_t ranges) {
    WriteLine(report, "Gaps", Decimal(ranges == 0 ? 0 : ranges - 1));
    std::int64_t end = -1;
    const PaddedLabel label("Gap");
    coverage.ForEachRange(Covered::AtLeastOnce, [&](const AddressRange& range) {
        if (end >= 0) WriteRangeLine(report, label, {end, range.First});
        end = range.End;
    });
}

}  // namespace

void ReportOut::HandOn(SpillAmount amount) {
    if (amount == SpillAmount::All) {
        if (Used > 0) Write({Buffer.get(), Used});
        Used = 0;
    } else if (Used >= PieceSize) {
        Write({Buffer.get(), PieceSize});
        Used -= PieceSize;
        std::memmove(Buffer.get(), Buffer.get() + PieceSize, Used);
    }
}

void ReportOut::Append(std::string_view text) {
    while (!text.empty()) {
        const std::size_t count = std::min(text.size(), PieceSize - Used);
        std::memcpy(Buffer.get() + Used, text.data(), count);
        Used += count;
        text.remove_prefix(count);
        Spill();
    }
}

void WriteLine(ReportOut& report, std::string_view label, std::string_view value) {
    // Labels are short words of the report, within the room for a row.
    char* const line = report.Buffer.get() + report.Used;
    report.Used += static_cast<std::size_t>(PutLabel(line, label) - line);
    report.Spill();
    report.Append(value);
    report.Append("\n");
}

void WriteTableHeading(ReportOut& report) {
    report.Append(" Block  Offset    Address  Length  Data  Header\n");
}

void WriteBlockRow(ReportOut& report, std::uint64_t index, const BlockRead& block,
                   const BlockNotes& notes) {
    char* const row = report.Buffer.get() + report.Used;  // RowRoom left
    // The block number: the last row's with its last digit one up where no
    // digit carries, written afresh otherwise. All of LastRowText is copied,
    // in one move of known size; what follows the number overwrites the rest.
    std::size_t& width = report.LastRowWidth;
    if (index == report.LastRow + 1 && width > 0 && report.LastRowText[width - 1] != '9')
        ++report.LastRowText[width - 1];
    else
        width =
            static_cast<std::size_t>(PutDecimal(report.LastRowText, index, 6) - report.LastRowText);
    report.LastRow = index;
    std::memcpy(row, report.LastRowText, sizeof report.LastRowText);
    char* at = row + width;
    at = PutLiteral(at, "  ");
    at = PutHex(at, static_cast<std::uint64_t>(block.FileOffset), OffsetDigits);
    at = PutLiteral(at, "   ");
    at = PutHex(at, BlockAddress(block.Header), AddressDigits);
    at = PutLiteral(at, "  ");
    const std::uint32_t length = BlockLength(block.Header);
    if (length != report.LastLength) {
        report.LastLength = length;
        PutDecimal(report.LastLengthText, length, 6);
    }
    std::memcpy(at, report.LastLengthText, 6);
    at += 6;
    at = notes.DataOk ? PutLiteral(at, "  ok    ") : PutLiteral(at, "  BAD   ");
    at = notes.HeaderOk ? PutLiteral(at, "ok") : PutLiteral(at, "BAD");
    if (notes.OutOfOrder || notes.BelowBase) {
        at = PutText(at, notes.HeaderOk ? "   " : "  ");
        at = PutText(at, notes.OutOfOrder
                             ? (notes.BelowBase ? "out of order, below base" : "out of order")
                             : "below base");
    }
    *at++ = '\n';
    report.Used += static_cast<std::size_t>(at - row);
    report.Spill();
}

void WriteStopLine(ReportOut& report, const BlockRead& stop) {
    if (stop.Status == BlockStatus::Whole || stop.Status == BlockStatus::EndOfFile) return;
    report.Append("Problem at offset " +
                  Hex(static_cast<std::uint64_t>(stop.FileOffset), OffsetDigits) + ": " +
                  DescribeStop(stop) +
                  (stop.Status == BlockStatus::BadMarker ? "; reading stops here.\n" : ".\n"));
}

void WriteSummary(ReportOut& report, const FileCheck& check, const AddressCoverage& coverage,
                  const std::string& imageName) {
    WriteLine(report, "Blocks", Decimal(check.Blocks));
    WriteLine(report, "Bad data checksums", Decimal(check.BadData));
    WriteLine(report, "Bad header checksums", Decimal(check.BadHeader));
    WriteGaps(report, coverage,
              WriteRanges(report, coverage, Covered::AtLeastOnce, "Ranges", "Range"));
    WriteRanges(report, coverage, Covered::MoreThanOnce, "Overlaps", "Overlap");
    WriteLine(report, "Blocks out of order", Decimal(check.OutOfOrder));
    WriteLine(report, "Blocks below base", Decimal(check.BelowBase));

    const ImageSummary& summary = check.Layout.Summary;
    WriteLine(report, "PPM pack",
              summary.IsPpm ? "yes, letter " + Letter(summary.LanguageLetter) : "no");
    // zv2tovrik meets a block below the base before the end of what was read.
    if (check.Layout.FirstBelowBase)
        WriteLine(report, "Image",
                  "none: zv2tovrik refuses " + Block(*check.Layout.FirstBelowBase) +
                      " below the base " + Address(summary.BaseAddress));
    else if (check.Stop.Status != BlockStatus::EndOfFile)
        WriteLine(report, "Image",
                  "none: zv2tovrik stops at offset " +
                      Hex(static_cast<std::uint64_t>(check.Stop.FileOffset), OffsetDigits));
    else
        WriteLine(report, "Image", imageName + ", " + Bytes(ImageLength(check.Layout)));
    WriteLine(
        report, "Result",
        Problems(ProblemCount(check)) + (HoldsNoBlock(check) ? ": the file holds no block" : ""));
}

void WriteFileEnd(ReportOut& report, const FileCheck& check, const AddressCoverage& coverage,
                  const std::string& imageName) {
    WriteStopLine(report, check.Stop);
    report.Append("\n");
    WriteSummary(report, check, coverage, imageName);
    report.Append("\n");
}

void WritePairSummary(ReportOut& report, const PairCheck& pair, const std::string& alignatorName,
                      const std::string& imageName, std::uint64_t problems) {
    // zv2tovrik reads the MCU file before the alignator: a refused MCU file
    // is the reason it stops, even when the alignator is short as well.
    if (!pair.AlignatorAddress) {
        WriteLine(report, "Alignator", alignatorName + ", no first block address");
        WriteLine(report, "Image",
                  pair.McuRefused ? "none: zv2tovrik refuses the MCU file"
                                  : "none: zv2tovrik cannot read the alignator's first 9 bytes");
    } else {
        const std::uint32_t address = *pair.AlignatorAddress;
        WriteLine(report, "Alignator", alignatorName + ", first block at " + Address(address));
        // No image, no fill of it.
        if (!pair.McuRefused) WriteLine(report, "Alignment fill", Bytes(pair.AlignmentFill));
        if (pair.OverlapUpTo)
            WriteLine(report, "Overlap in flash",
                      "MCU data up to " + Address(*pair.OverlapUpTo) +
                          " reaches beyond the alignator's first address " + Address(address));
        else
            WriteLine(report, "Overlap in flash", "none");
        if (pair.McuRefused)
            WriteLine(report, "Image", "none: zv2tovrik refuses the MCU file");
        else
            WriteLine(report, "Image", imageName + ", " + Bytes(pair.AlignedLength));
    }
    WriteLine(report, "Result", Problems(problems));
    report.Append("\n");
}
